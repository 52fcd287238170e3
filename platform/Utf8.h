#pragma once

// UTF-8 decoding shared by the settings store and the text conversion of the resource functions.

// Decodes the sequence at p (not beyond end) into codePoint and advances p past it. False, with p
// unchanged, for a sequence that is not well-formed UTF-8: truncated, overlong, a surrogate, beyond
// U+10FFFF or a stray continuation byte.
bool decodeUtf8(const unsigned char*& p, const unsigned char* end, char32_t& codePoint);
