// BSTRs and code-page conversion as callers observe them.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "platform/kernel32.h"
#include "platform/oleauto.h"

namespace {

TEST(Bstr, NullEmptyAndEmbeddedNulKeepTheirMeaning) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);  // must do nothing

  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], 0);
  SysFreeString(empty);

  const char16_t units[] = {u'a', 0, u'b'};
  BSTR inner = SysAllocStringLen(units, 3);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(SysStringLen(inner), 3u);
  EXPECT_EQ(SysStringByteLen(inner), 6u);
  EXPECT_EQ(inner[2], u'b');
  EXPECT_EQ(inner[3], 0) << "a NUL unit follows the text";
  uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<char*>(inner) - 4, 4);
  EXPECT_EQ(prefix, 6u) << "the 4 bytes before the text hold its byte count";
  SysFreeString(inner);
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::u16string units;
};

class ToUtf16 : public testing::TestWithParam<Utf8Case> {
 protected:
  void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr); }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(ToUtf16, ConvertsWholeTextWithReplacements) {
  const Utf8Case& c = GetParam();
  const int needed = MultiByteToWideChar(CP_ACP, 0, c.bytes.c_str(), -1, nullptr, 0);
  ASSERT_EQ(needed, static_cast<int>(c.units.size()) + 1) << "the count includes the terminator";
  std::u16string out(static_cast<size_t>(needed), u'#');
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, c.bytes.c_str(), -1, out.data(), needed), needed);
  EXPECT_EQ(out, c.units + u'\0');
  if (needed > 1) {
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, c.bytes.c_str(), -1, out.data(), needed - 1), 0)
        << "a buffer one unit short fails";
  }
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, ToUtf16,
    testing::Values(Utf8Case{"Ascii", "alice@example.com", u"alice@example.com"},
                    Utf8Case{"Empty", "", u""},
                    Utf8Case{"TwoThreeFourBytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", u"\u00e9\u20ac\U0001F600"},
                    Utf8Case{"StrayContinuation", "a\x80z", u"a\ufffdz"},
                    Utf8Case{"TruncatedSequenceKeepsNext", "\xe2\x82z", u"\ufffdz"},
                    Utf8Case{"Overlong", "\xc0\xaf", u"\ufffd\ufffd"},
                    Utf8Case{"EncodedSurrogate", "\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},
                    Utf8Case{"BeyondUnicode", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
                    Utf8Case{"InvalidByteAtEnd", "ok\xff", u"ok\ufffd"}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

struct ToConsoleCase {
  const char* name;
  const char* locale;
  std::u16string units;
  std::string bytes;
  bool used_default;
};

class ToConsole : public testing::TestWithParam<ToConsoleCase> {
 protected:
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(ToConsole, NeverStopsEarlyNorSplitsACharacter) {
  const ToConsoleCase& c = GetParam();
  ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr);
  const int length = static_cast<int>(c.units.size());
  const int needed = WideCharToMultiByte(CP_OEMCP, 0, c.units.data(), length, nullptr, 0, nullptr, nullptr);
  ASSERT_EQ(needed, static_cast<int>(c.bytes.size()));
  std::string out(c.bytes.size(), '#');
  BOOL used_default = FALSE;
  ASSERT_EQ(WideCharToMultiByte(CP_OEMCP, 0, c.units.data(), length, out.data(), needed, nullptr, &used_default),
            needed);
  EXPECT_EQ(out, c.bytes);
  EXPECT_EQ(used_default != FALSE, c.used_default);
  if (needed > 0) {
    EXPECT_EQ(WideCharToMultiByte(CP_OEMCP, 0, c.units.data(), length, out.data(), needed - 1, nullptr, nullptr), 0)
        << "a buffer one byte short fails rather than cutting a character";
  }
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, ToConsole,
    testing::Values(
        ToConsoleCase{"Utf8Widens", "C.UTF-8", u"caf\u00e9 \u20ac", "caf\xc3\xa9 \xe2\x82\xac", false},
        ToConsoleCase{"Utf8SurrogatePair", "C.UTF-8", u"\U0001F600", "\xf0\x9f\x98\x80", false},
        ToConsoleCase{"Utf8LoneSurrogate", "C.UTF-8", u"a\xdc00" u"b", "a\xef\xbf\xbd" "b", false},
        ToConsoleCase{"AsciiReplacesAndGoesOn", "C", u"caf\u00e9 \u0142\u20ac!", "caf? ?" "?!", true},
        ToConsoleCase{"AsciiPairIsOneCharacter", "C", u"x\U0001F600y", "x?y", true},
        ToConsoleCase{"AsciiPlain", "C", u"plain", "plain", false}),
    [](const testing::TestParamInfo<ToConsoleCase>& info) { return info.param.name; });

TEST(CodePages, BadArgumentsFail) {
  char16_t out[4];
  char bytes[4];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, -1, out, 4), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", 0, out, 4), 0);
  EXPECT_EQ(MultiByteToWideChar(12345, 0, "a", -1, out, 4), 0);
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", -1, bytes, 4, nullptr, &used), 0)
      << "UTF-8 takes no default character, as on Windows";
}

}  // namespace
