#include <gtest/gtest.h>

#include <map>

#include "fileops/words/displayname.h"

using namespace zorvaku;

namespace {

struct NameCase {
    const char* title;
    std::string bytes;
    std::string shown;

    friend void PrintTo(const NameCase& row, std::ostream* out) { *out << row.title; }
};

class ShownNames : public testing::TestWithParam<NameCase> {};

TEST_P(ShownNames, ShowAsUtf8ThenCp932ThenWithEscapes)
{
    EXPECT_EQ(DisplayName(GetParam().bytes), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Names, ShownNames,
    testing::Values(
        NameCase{"ascii", "my_file_name.txt", "my_file_name.txt"},
        NameCase{"utf8_japanese", "あい.txt", "あい.txt"},
        NameCase{"utf8_with_backslash", "a\\xFF", "a\\x5CxFF"},  // its backslash is no escape
        NameCase{"shift_jis_ai", "\x82\xa0\x82\xa2.txt", "\\[CP932]あい.txt"},
        NameCase{"shift_jis_kaki", "\x82\xa9\x82\xab.txt", "\\[CP932]かき.txt"},
        // 0x5C as the second byte of a double-byte character is no backslash.
        NameCase{"shift_jis_trail_5c", "\x95\x5c\x83\x5c.txt", "\\[CP932]表ソ.txt"},
        NameCase{"half_width_katakana", "\xb6\xc5.txt", "\\[CP932]ｶﾅ.txt"},
        NameCase{"cp932_backslash", "\x82\xa0\\b", "\\[CP932]あ\\x5Cb"},
        // Neither UTF-8 nor CP932 (0xE9 leads a pair, '-' cannot follow it).
        NameCase{"latin1", "caf\xe9-\xff.bin", "caf\\xE9-\\xFF.bin"},
        NameCase{"lone_lead_byte", "\x82", "\\x82"},
        NameCase{"escaped_backslash", "a\\b\xff", "a\\x5Cb\\xFF"},
        NameCase{"utf8_run_kept", "あ\xff", "あ\\xFF"},
        // NEC's code of a character IBM's row holds too: it reads back as IBM's.
        NameCase{"cp932_duplicate_code", "\xed\x40", "\\xED@"},
        NameCase{"utf8_surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        NameCase{"utf8_past_max", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        // Each component of a path on its own: the UTF-8 directory stays readable.
        // A control byte or DEL shows as its escape: a newline would break
        // the row and the strip, and show two names alike.
        NameCase{"newline", "0a\nb", "0a\\x0Ab"},
        NameCase{"tab_and_del", "a\tb\x7f", "a\\x09b\\x7F"},
        NameCase{"cp932_newline", "\x82\xa0\n", "\\[CP932]あ\\x0A"},
        NameCase{"latin1_newline", "\xff\n", "\\xFF\\x0A"},
        NameCase{"path_components", "/home/ユーザ/\x82\xa0\x82\xa2.txt/\xff", "/home/ユーザ/\\[CP932]あい.txt/\\xFF"},
        NameCase{"empty", "", ""}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.title; });

TEST(ShownNamesApart, TwoDifferentNamesNeverShowAlike)
{
    // Every name of up to three bytes from bytes that lead, follow and break
    // UTF-8 and CP932 characters, and that look like escapes.
    const std::string alphabet = "\\xA5C@\x82\xa0\xed\xe3\x81\xff\n0";
    std::vector<std::string> names{""};
    for (std::size_t from = 0, length = 0; length < 3; ++length) {
        const std::size_t to = names.size();
        for (std::size_t i = from; i < to; ++i)
            for (const char c : alphabet)
                names.push_back(names[i] + c);
        from = to;
    }
    // "\\xA5" + a lone 0xFF against 0xA5 itself (a katakana) and "\\x5C", the
    // escape of a backslash, against a backslash.
    names.push_back(std::string("\\xA5\xff"));
    names.push_back(std::string("\xa5\xff"));
    names.push_back(std::string("\\x5C\xff"));
    names.push_back(std::string("\\\xff"));
    // "あ" in Shift-JIS then the text \xFF, against "あ" in UTF-8 then a lone 0xFF.
    names.push_back(std::string("\x82\xa0\\xFF"));
    names.push_back(std::string("\xe3\x81\x82\xff"));
    // 表 in UTF-8 against its CP932 code, whose second byte is a backslash;
    // a name spelled with the text \xFF against one holding the byte.
    names.push_back("表.bin");
    names.push_back("\x95\x5c.bin");
    names.push_back("\\xFF.bin");
    names.push_back("\xff.bin");
    names.push_back("\\[CP932]あ");
    // A newline against the text that shows it.
    names.push_back("0a\nb");
    names.push_back("0a\\x0Ab");
    // Characters that CP932 codes twice, in NEC's and in IBM's rows.
    for (const char* twice : {"\xed\x40", "\xfa\x5c", "\x87\x90", "\x81\xe0"})
        names.push_back(twice);

    std::map<std::string, std::string> byText;
    int notUtf8 = 0;
    for (const std::string& name : names) {
        const std::string text = DisplayName(name);
        notUtf8 += text != name;
        const auto [other, added] = byText.emplace(text, name);
        EXPECT_TRUE(added || other->second == name) << "\"" << text << "\" shows two names";
    }
    EXPECT_GT(notUtf8, 500);
}

}  // namespace
