#include "platform/Utf8.h"

bool decodeUtf8(const unsigned char*& p, const unsigned char* end, char32_t& codePoint) {
  if (p >= end) return false;
  const unsigned char lead = *p;
  if (lead < 0x80) {
    codePoint = lead;
    ++p;
    return true;
  }
  int length;
  char32_t value;
  // The second byte's range excludes overlong forms, surrogates and values beyond U+10FFFF.
  unsigned char secondMin = 0x80, secondMax = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) secondMin = 0xA0;
    if (lead == 0xED) secondMax = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) secondMin = 0x90;
    if (lead == 0xF4) secondMax = 0x8F;
  } else {
    return false;
  }
  if (end - p < length) return false;
  for (int i = 1; i < length; ++i) {
    const unsigned char next = p[i];
    const unsigned char low = i == 1 ? secondMin : 0x80;
    const unsigned char high = i == 1 ? secondMax : 0xBF;
    if (next < low || next > high) return false;
    value = (value << 6) | (next & 0x3F);
  }
  codePoint = value;
  p += length;
  return true;
}
