#pragma once
#include <string>

// UTF-8 decoding shared by the settings store and the text conversion of the resource functions.

// Decodes the sequence at p (not beyond end) into codePoint and advances p past it. False, with p
// unchanged, for a sequence that is not well-formed UTF-8: truncated, overlong, a surrogate, beyond
// U+10FFFF or a stray continuation byte.
bool decodeUtf8(const unsigned char*& p, const unsigned char* end, char32_t& codePoint);

// Appends the UTF-8 form of codePoint to out; false (out unchanged) for a surrogate or a value
// beyond U+10FFFF.
bool encodeUtf8(char32_t codePoint, std::string& out);

// A wide text (UTF-32 on this platform) as UTF-8, whole; false for text that is not valid
// Unicode. Paths handed over as wide characters become the platform's file names this way.
bool wideToUtf8(const wchar_t* wide, std::string& out);

// UTF-8 as a wide text; false for bytes that are not well-formed UTF-8.
bool utf8ToWide(const std::string& text, std::wstring& out);
