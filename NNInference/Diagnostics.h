#pragma once
#include <string>

// Diagnostic log and the engine's process-wide error texts.
//
// Diagnostic lines go, one file open per line, to the temporary folder (see platform/Paths.h).
// Errors accumulate as text while the engine works; the backend's getErrorText joins and clears
// them (joinAndClearErrorTexts). The state is unguarded: the engine is driven by one thread at a
// time.

extern std::string oclErrorLog;             // OpenCL error log, shared by every engine instance
extern std::string oclErrorPrefix;          // heading naming model and device; initially "GPU "
extern std::string currentPrefix;           // the heading last written into oclErrorLog
extern std::string modelLogicErrorMessage;  // messages collected through zvlErrorCallback
extern bool globalLogging;                  // set by the first context started with logging on

using ErrorCallback = void (*)(std::string);
extern ErrorCallback zvlErrorCallback;  // starts as OCLConsoleMessage

// The diagnostic log file every writer of the engine uses.
inline constexpr const char* kVarneticLogFile = "varnetic.log";

// Appends "<Y-M-D h:m:s> <text>\n\n" to <temporary folder>/<fileName>; failures are silent.
void addLineToTempLog(std::string fileName, std::string text);

// The OpenCL 1.0 name of a return code: "" for the unassigned codes -13..-29,
// "Unspecified Error" outside 0..-63.
const char* oclErrorString(int code);

// Checks an OpenCL return code and appends a report to oclErrorLog when it is not `expected`.
void oclCheckErrorEX(int error, int expected, void (*cleanup)(int), const char* file, int line,
                     std::string extra);

// Checks a return code against CL_SUCCESS at the calling source location.
#define ZV_CL_CHECK(code, file) oclCheckErrorEX((code), 0, nullptr, (file), __LINE__, std::string())

// Error sink of layers and image buffers: writes a newly set prefix once, then the message.
void NNreportErrorOCL(std::string message);

// The sink the backend installs as zvlErrorCallback.
void collectErrorMessage(std::string message);

// The initial zvlErrorCallback, for console programs that use the engine without the backend:
// prints the message and the OpenCL log, waits for one integer on standard input, clears the log.
void OCLConsoleMessage(std::string message);

// A third sink offered to callers: the message and a newline on standard error.
void errorCallbackConsole(std::string message);

// Joins modelLogicErrorMessage, a context's error text and oclErrorLog in that order, clears the
// three and returns the result. The prefixes keep their values.
std::string joinAndClearErrorTexts(std::string& contextErrorText);

// Appends a message to a context's error text, one message per line; empty messages are ignored.
void appendContextError(std::string& contextErrorText, const std::string& message);
