/*
 * Converts single code points to and from UTF-8, and builds the two whole-text conversions by
 * looping over them. The decoder moves its pointer only after a complete valid sequence, which
 * lets the loop in utf8ToWide advance without counting bytes itself. Both text conversions clear
 * their output first and stop at the first invalid element, so after a false result the output
 * holds the part converted up to there.
 */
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
  // Leads 0xC0 and 0xC1 could only begin overlong forms of values below 0x80, so they end in the
  // false branch together with continuation bytes and 0xF5 upwards.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    // E0 A0 80 is U+0800, the first value that needs three bytes; ED 9F BF is U+D7FF, the last
    // before the surrogates.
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
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  codePoint = value;
  p += length;
  return true;
}

bool encodeUtf8(char32_t codePoint, std::string& out) {
  if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) return false;
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return true;
}

bool wideToUtf8(const wchar_t* wide, std::string& out) {
  static_assert(sizeof(wchar_t) == 4, "wide texts are UTF-32 on this platform");
  out.clear();
  // A null pointer counts as an empty text and succeeds.
  if (!wide) return true;
  for (const wchar_t* c = wide; *c; ++c)
    if (!encodeUtf8(static_cast<char32_t>(*c), out)) return false;
  return true;
}

bool utf8ToWide(const std::string& text, std::wstring& out) {
  out.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    char32_t codePoint = 0;
    if (!decodeUtf8(p, end, codePoint)) return false;
    out += static_cast<wchar_t>(codePoint);
  }
  return true;
}
