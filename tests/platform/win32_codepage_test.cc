// The code-page tables against the system's own conversions (MultiByteToWideChar and
// WideCharToMultiByte), which the tables stand in for on other systems.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/codepage.h"

namespace atualiza::platform {
namespace {

struct SystemCodePage {
  CodePage ours;
  UINT windows;
};

class SystemCodePageTest : public ::testing::TestWithParam<SystemCodePage> {};

std::u16string SystemDecode(UINT code_page, std::string_view bytes) {
  std::wstring wide(bytes.size() * 2 + 2, L'\0');
  const int n = ::MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()),
                                      wide.data(), static_cast<int>(wide.size()));
  return std::u16string(wide.begin(), wide.begin() + (n > 0 ? n : 0));
}

TEST_P(SystemCodePageTest, EveryByteDecodesAsTheSystemDecodesIt) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    EXPECT_EQ(Utf8ToUtf16(ToUtf8(byte, GetParam().ours)), SystemDecode(GetParam().windows, byte))
        << "byte 0x" << std::hex << b;
  }
}

TEST_P(SystemCodePageTest, CharactersOutsideTheCodePageBecomeQuestionMarksAsWithoutBestFit) {
  // U+0101 and U+0141 have best-fit stand-ins ("a", "L") that the system uses unless told not to;
  // the updater never writes a different letter in place of one it cannot represent. (Outside
  // the Basic Multilingual Plane the system writes a "?" for each half of a surrogate pair.)
  for (const char* utf8 : {"\u0101", "\u0141", "\u4E2D", "a\u0101\u00E7\u20AC"}) {
    const std::u16string utf16 = Utf8ToUtf16(utf8);
    const std::wstring wide(utf16.begin(), utf16.end());
    std::string system(wide.size() * 4 + 4, '\0');
    BOOL defaulted = FALSE;
    const int n = ::WideCharToMultiByte(GetParam().windows, WC_NO_BEST_FIT_CHARS, wide.data(),
                                        static_cast<int>(wide.size()), system.data(),
                                        static_cast<int>(system.size()), "?", &defaulted);
    ASSERT_GT(n, 0) << utf8;
    system.resize(static_cast<std::size_t>(n));
    bool lossy = false;
    EXPECT_EQ(FromUtf8(utf8, GetParam().ours, &lossy), system) << utf8;
    EXPECT_EQ(lossy, static_cast<bool>(defaulted)) << utf8;
  }
}

INSTANTIATE_TEST_SUITE_P(AnsiAndOem, SystemCodePageTest,
                         ::testing::Values(SystemCodePage{CodePage::kAnsi, 1252},
                                           SystemCodePage{CodePage::kOem, 850}),
                         [](const auto& info) {
                           return std::string(info.param.windows == 1252 ? "Cp1252" : "Cp850");
                         });

TEST(SystemUtf8, ConversionsAgreeWithTheSystem) {
  for (const char* utf8 : {"", "plain", "a\u00E7\u00E3o.txt", "\u20AC 100", "\U0001F600 x",
                           "\u4E2D\u6587", "\U00010348\U0010FFFF"}) {
    const std::string text(utf8);
    const std::u16string ours = Utf8ToUtf16(text);
    EXPECT_EQ(ours, SystemDecode(CP_UTF8, text)) << text;
    const std::wstring wide(ours.begin(), ours.end());
    std::string back(wide.size() * 4 + 1, '\0');
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), back.data(),
                              static_cast<int>(back.size()), nullptr, nullptr);
    back.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    EXPECT_EQ(Utf16ToUtf8(ours), back) << text;
    EXPECT_EQ(back, text);
  }
}

}  // namespace
}  // namespace atualiza::platform
