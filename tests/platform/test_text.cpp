// UTF-8 to UTF-16 conversion and the clipboard text of the resource functions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Resources.h"

namespace {

// Checks UTF8toUTF16 against a table of texts and getClipboardText against installed provider
// functions. Each conversion case fills a buffer with kUnused, converts into it and compares the
// whole buffer with an expected copy, so a refused text must leave no trace and a good one must
// stop after its zero. An installed provider stays in place between calls, so the clipboard test
// starts and ends without one.
constexpr unsigned short kUnused = 0xAAAA;

struct ConversionCase {
  const char* name;
  std::string text;
  // Counts 16-bit units and must include the terminating zero: "abc" needs 4, one surrogate pair
  // needs 3.
  unsigned int capacity;
  bool converted;
  std::vector<unsigned short> units;  // without the terminating zero; unused when not converted
};

class Utf16ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Utf16ConversionTest, ConvertsOrLeavesTheBufferUntouched) {
  const ConversionCase& c = GetParam();
  // Four units past the capacity reveal a write beyond it: with capacity 3 the buffer has 7 units
  // and the last four must stay kUnused.
  std::vector<unsigned short> buffer(c.capacity + 4, kUnused);
  EXPECT_EQ(UTF8toUTF16(c.text.c_str(), buffer.data(), c.capacity), c.converted);

  // Starts as the untouched buffer, so "ab" followed by a cut sequence must not leave 'a' and 'b'
  // behind.
  std::vector<unsigned short> expected(c.capacity + 4, kUnused);
  if (c.converted) {
    std::copy(c.units.begin(), c.units.end(), expected.begin());
    expected[c.units.size()] = 0;
  }
  EXPECT_EQ(buffer, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf16ConversionTest,
    ::testing::Values(
        ConversionCase{"empty", "", 1, true, {}},
        ConversionCase{"empty_without_room", "", 0, false, {}},
        ConversionCase{"ascii", "abc", 4, true, {'a', 'b', 'c'}},
        ConversionCase{"ascii_one_short", "abc", 3, false, {}},
        ConversionCase{"two_bytes", "\xc3\xa9t\xc3\xa9", 4, true, {0xE9, 't', 0xE9}},
        ConversionCase{"three_bytes", "\xe2\x82\xac", 2, true, {0x20AC}},
        ConversionCase{"largest_bmp", "\xef\xbf\xbf", 2, true, {0xFFFF}},
        ConversionCase{"surrogate_pair", "\xf0\x9f\x93\xb7", 3, true, {0xD83D, 0xDCF7}},
        ConversionCase{"largest_code_point", "\xf4\x8f\xbf\xbf", 3, true, {0xDBFF, 0xDFFF}},
        ConversionCase{"pair_without_room_for_zero", "\xf0\x9f\x93\xb7", 2, false, {}},
        ConversionCase{"truncated_sequence", "ab\xc3", 10, false, {}},
        ConversionCase{"stray_continuation", "\x80", 10, false, {}},
        ConversionCase{"overlong_slash", "\xc0\xaf", 10, false, {}},
        ConversionCase{"overlong_three_bytes", "\xe0\x80\xaf", 10, false, {}},
        ConversionCase{"encoded_surrogate", "\xed\xa0\x80", 10, false, {}},
        ConversionCase{"beyond_unicode", "\xf4\x90\x80\x80", 10, false, {}},
        ConversionCase{"invalid_lead", "ok\xff", 10, false, {}},
        ConversionCase{"sequence_cut_by_next_char", "\xe2\x82z", 10, false, {}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(Utf16Conversion, NullTextOrBufferIsRefused) {
  unsigned short buffer[4] = {kUnused, kUnused, kUnused, kUnused};
  EXPECT_FALSE(UTF8toUTF16(nullptr, buffer, 4));
  EXPECT_EQ(buffer[0], kUnused);
  EXPECT_FALSE(UTF8toUTF16("a", nullptr, 4));
}

std::string clipboardWithText() { return "copied \xc3\xa9"; }
std::string emptyClipboard() { return ""; }

TEST(ClipboardText, ComesFromTheInstalledProviderAndIsEmptyWithoutOne) {
  EXPECT_EQ(getClipboardText(), "");
  setClipboardTextProvider(&clipboardWithText);
  EXPECT_EQ(getClipboardText(), "copied \xc3\xa9");
  setClipboardTextProvider(&emptyClipboard);
  EXPECT_EQ(getClipboardText(), "");
  // Null removes the provider, which also keeps it from reaching later tests.
  setClipboardTextProvider(nullptr);
  EXPECT_EQ(getClipboardText(), "");
}

}  // namespace
