#pragma once
#include <string>
#include <vector>

// Resources of the deliverable that holds the calling code. The code image (the executable or the
// plug-in's shared object) is found through the address of testfn; its bundle is laid out as
//   <bundle>/Contents/MacOS/<image>
//   <bundle>/Contents/Resources/<name>.<type>
// so the application and the plug-in each find their own resources, whatever process they run in.
// Names and types are given separately, without the dot ("Quicksand-Regular", "ttf").

// Reads a resource whole. On success data points to a new unsigned char array (the caller
// releases it with delete[]) and size is its length; a resource of length 0 gives a non-null empty
// array. When the resource cannot be read both out-arguments are left as they were.
void loadResource(const char* name, const char* type, unsigned char*& data, unsigned long& size);

// Reads a resource whole; empty when it cannot be read.
std::vector<unsigned char> loadResource(const char* name, const char* type);

// The full path of a resource as UTF-8 text; null when the resource does not exist, an empty
// text when the code image cannot be found. The text stays valid until the next call of
// getLibPath on the same thread.
const char* getLibPath(const char* name, const char* type);

// The file path of the code image (absolute, links resolved); an empty text when it cannot be
// found. Valid for the life of the process.
const char* getExecPath();

// Converts zero-terminated UTF-8 into UTF-16 in the machine's byte order, without a byte-order
// mark, followed by a zero unit. False, with the buffer untouched, when the text is not valid
// UTF-8 or needs capacity units or more (one unit is kept for the terminating zero).
bool UTF8toUTF16(const char* text, unsigned short* buffer, unsigned int capacity);

// The text on the clipboard as UTF-8; empty when there is none or no clipboard provider is set.
std::string getClipboardText();

// The window layer supplies the clipboard: it installs a function returning the clipboard's
// plain text as UTF-8 (null removes it). Each code image keeps its own provider.
using ClipboardTextProvider = std::string (*)();
void setClipboardTextProvider(ClipboardTextProvider provider);

// Does nothing; its address locates the code image.
void testfn();
