#include "NNInference/Diagnostics.h"

#include <ctime>
#include <fstream>
#include <iostream>

#include "platform/Console.h"
#include "platform/Paths.h"

std::string oclErrorLog;
std::string oclErrorPrefix = "GPU ";
std::string currentPrefix;
std::string modelLogicErrorMessage;
bool globalLogging = false;
ErrorCallback zvlErrorCallback = OCLConsoleMessage;

namespace {

// Indexed by the negated code. Codes -13..-29 are unassigned in OpenCL 1.0.
const char* const kOpenCLErrorNames[64] = {
    "CL_SUCCESS",
    "CL_DEVICE_NOT_FOUND",
    "CL_DEVICE_NOT_AVAILABLE",
    "CL_COMPILER_NOT_AVAILABLE",
    "CL_MEM_OBJECT_ALLOCATION_FAILURE",
    "CL_OUT_OF_RESOURCES",
    "CL_OUT_OF_HOST_MEMORY",
    "CL_PROFILING_INFO_NOT_AVAILABLE",
    "CL_MEM_COPY_OVERLAP",
    "CL_IMAGE_FORMAT_MISMATCH",
    "CL_IMAGE_FORMAT_NOT_SUPPORTED",
    "CL_BUILD_PROGRAM_FAILURE",
    "CL_MAP_FAILURE",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "CL_INVALID_VALUE",
    "CL_INVALID_DEVICE_TYPE",
    "CL_INVALID_PLATFORM",
    "CL_INVALID_DEVICE",
    "CL_INVALID_CONTEXT",
    "CL_INVALID_QUEUE_PROPERTIES",
    "CL_INVALID_COMMAND_QUEUE",
    "CL_INVALID_HOST_PTR",
    "CL_INVALID_MEM_OBJECT",
    "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR",
    "CL_INVALID_IMAGE_SIZE",
    "CL_INVALID_SAMPLER",
    "CL_INVALID_BINARY",
    "CL_INVALID_BUILD_OPTIONS",
    "CL_INVALID_PROGRAM",
    "CL_INVALID_PROGRAM_EXECUTABLE",
    "CL_INVALID_KERNEL_NAME",
    "CL_INVALID_KERNEL_DEFINITION",
    "CL_INVALID_KERNEL",
    "CL_INVALID_ARG_INDEX",
    "CL_INVALID_ARG_VALUE",
    "CL_INVALID_ARG_SIZE",
    "CL_INVALID_KERNEL_ARGS",
    "CL_INVALID_WORK_DIMENSION",
    "CL_INVALID_WORK_GROUP_SIZE",
    "CL_INVALID_WORK_ITEM_SIZE",
    "CL_INVALID_GLOBAL_OFFSET",
    "CL_INVALID_EVENT_WAIT_LIST",
    "CL_INVALID_EVENT",
    "CL_INVALID_OPERATION",
    "CL_INVALID_GL_OBJECT",
    "CL_INVALID_BUFFER_SIZE",
    "CL_INVALID_MIP_LEVEL",
    "CL_INVALID_GLOBAL_WORK_SIZE",
};

}  // namespace

void addLineToTempLog(std::string fileName, std::string text) {
  std::ofstream file(temporaryFolder() + fileName, std::ios::app | std::ios::binary);
  if (!file) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  file << (local.tm_year + 1900) << '-' << (local.tm_mon + 1) << '-' << local.tm_mday << ' '
       << local.tm_hour << ':' << local.tm_min << ':' << local.tm_sec << ' ' << text << "\n\n";
}

const char* oclErrorString(int code) {
  if (code > 0 || code < -63) return "Unspecified Error";
  return kOpenCLErrorNames[-code];
}

void oclCheckErrorEX(int error, int expected, void (*cleanup)(int), const char* file, int line,
                     std::string extra) {
  if (error == expected) return;
  const int shown = error == 0 ? -9999 : error;
  if (oclErrorLog.empty()) {
    oclErrorLog = oclErrorPrefix;
    currentPrefix = oclErrorPrefix;
  }
  const std::string report = "!!! Error # " + std::to_string(shown) + " (" + oclErrorString(shown) +
                             ") at line " + std::to_string(line) + " , in file " +
                             (file ? file : "") + " !!!\n\n" + extra + "\n\n";
  if (globalLogging) addLineToTempLog(kVarneticLogFile, report);
  oclErrorLog += report;
  if (cleanup) cleanup(shown);
}

void NNreportErrorOCL(std::string message) {
  if (currentPrefix == oclErrorPrefix) oclErrorPrefix.clear();
  if (!oclErrorPrefix.empty()) oclErrorLog += oclErrorPrefix + "\n";
  oclErrorLog += message + "\n";
  currentPrefix = oclErrorPrefix;
}

void collectErrorMessage(std::string message) {
  if (!message.empty() && message.back() == '\n') message += "\n";
  modelLogicErrorMessage += message;
}

void OCLConsoleMessage(std::string message) {
  std::cout << message << std::endl;
  std::cout << oclErrorLog << std::endl;
  int pause = 0;
  // Lets a console user read the message; the value is discarded. Without a terminal nobody
  // could answer, so the pause is skipped.
  if (interactiveConsole()) std::cin >> pause;
  std::cin.clear();
  oclErrorLog.clear();
}

void errorCallbackConsole(std::string message) { std::cerr << message << std::endl; }

std::string joinAndClearErrorTexts(std::string& contextErrorText) {
  std::string result = modelLogicErrorMessage;
  if (!contextErrorText.empty()) {
    if (!result.empty()) result += "\n";
    result += contextErrorText;
  }
  if (!oclErrorLog.empty()) result += "\n" + oclErrorLog;
  contextErrorText.clear();
  modelLogicErrorMessage.clear();
  oclErrorLog.clear();
  return result;
}

void appendContextError(std::string& contextErrorText, const std::string& message) {
  if (message.empty()) return;
  if (!contextErrorText.empty()) contextErrorText += "\n";
  contextErrorText += message;
}
