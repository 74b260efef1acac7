// The INI engine against the private-profile rules. Narrow literals are code
// page 936 (the build passes -fexec-charset=GBK); byte pairs that matter for
// the double-byte rules are spelt in hex, with the character in a comment.
#include "frame/ini.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Hand-built code page 936 characters. Each pair shares a lead byte and its
// trail bytes differ only by ASCII case, so a fold that ignores the pair
// structure would make them equal.
const std::string kLao = "\xB0\x41";    // 癆 U+7646, trail 'A'
const std::string kYin = "\xB0\x61";    // 癮 U+766E, trail 'a'
const std::string kShang = "\x81\x41";  // 丄 U+4E04, trail 'A'
const std::string kZha = "\x81\x61";    // 乤 U+4E64, trail 'a'
const std::string kPeng = "\xC4\x5A";   // 腪 U+816A, trail 'Z'
const std::string kJiao = "\xC4\x7A";   // 膠 U+81A0, trail 'z'
// The trail byte 0x5D is the ASCII ']', so a byte-wise search for the closing bracket would stop
// inside this character.
const std::string kYi = "\x81\x5D";     // 乚 U+4E5A, trail ']'
// This pair also differs by 0x20 in the trail byte, 0xC1 against 0xE1, but neither is an ASCII
// letter, and the two names have to stay distinct.
const std::string kFullA = "\xA3\xC1";  // Ａ U+FF21
const std::string kFulla = "\xA3\xE1";  // ａ U+FF41

struct ReadCase {
    const char* what;
    std::string content;
    std::string section;
    std::string key;
    // nullopt means there is no value to return, an empty string that the key is there with an
    // empty value. The comparison keeps the two apart.
    std::optional<std::string> want;
};

// GoogleTest prints a failing parameter through this operator and finds it because it shares the
// type's namespace.
std::ostream& operator<<(std::ostream& os, const ReadCase& c)
{
    return os << c.what;
}

const std::optional<std::string> kMissing = std::nullopt;

// A line is tested for a section before it is split at '=', so [a=b] names a section, and the
// first '=' splits, so k=a=b gives a=b. The last ']' closes the name: [a]b] is section a]b.
// Without a ']' the line [s is a bare key, which leaves the k=v after it outside any section.
std::vector<ReadCase> SyntaxCases()
{
    return {
        {"plain entry", "[s]\r\nk=v\r\n", "s", "k", "v"},
        {"second key", "[s]\r\na=1\r\nb=2\r\n", "s", "b", "2"},
        {"missing section", "[s]\r\nk=v\r\n", "t", "k", kMissing},
        {"missing key", "[s]\r\nk=v\r\n", "s", "x", kMissing},
        {"key of another section", "[s]\r\n[t]\r\nk=v\r\n", "s", "k", kMissing},
        {"key before any section", "k=v\r\n[s]\r\n", "s", "k", kMissing},
        {"line without '=' has no value", "[s]\r\nk\r\n", "s", "k", kMissing},
        {"empty value", "[s]\r\nk=\r\n", "s", "k", ""},
        {"blank value", "[s]\r\nk=   \r\n", "s", "k", ""},
        {"value holding '='", "[s]\r\nk=a=b\r\n", "s", "k", "a=b"},
        {"no comment syntax in values", "[s]\r\nk=1 ;c\r\n", "s", "k", "1 ;c"},
        {"comment line is a key of its own", "[s]\r\n;k=1\r\n", "s", "k", kMissing},
        {"comment key read by its name", "[s]\r\n;k=1\r\n", "s", ";k", "1"},
        {"key with inner blank", "[s]\r\nmy key=1\r\n", "s", "my key", "1"},
        {"'[' without ']' is a key line", "[s\r\nk=v\r\n", "s", "k", kMissing},
        {"'[' key line read as a key", "[t]\r\n[s=v\r\n", "t", "[s", "v"},
        {"text after ']' ignored", "[s] junk\r\nk=v\r\n", "s", "k", "v"},
        {"last ']' ends the name", "[a]b]\r\nk=v\r\n", "a]b", "k", "v"},
        {"section line may hold '='", "[a=b]\r\nk=v\r\n", "a=b", "k", "v"},
        {"Chinese names", "[更新]\r\n路径=D:\\新版\r\n", "更新", "路径", "D:\\新版"},
        {"Chinese value untouched", "[s]\r\nk=中文 设置\r\n", "s", "k", "中文 设置"},
    };
}

// One matching outer pair is removed, after trimming: "a"b" gives a"b, and blanks inside the
// quotes stay. A lone quote cannot be both ends of a pair, so it is kept, while two quotes with
// nothing between them give an empty value.
std::vector<ReadCase> QuoteCases()
{
    return {
        {"double quotes", "[s]\r\nk=\"a b\"\r\n", "s", "k", "a b"},
        {"single quotes", "[s]\r\nk='a b'\r\n", "s", "k", "a b"},
        {"blanks inside quotes kept", "[s]\r\nk=\" a \"\r\n", "s", "k", " a "},
        {"quotes after trimming", "[s]\r\nk=  \"x\"  \r\n", "s", "k", "x"},
        {"mismatched quotes kept", "[s]\r\nk=\"a'\r\n", "s", "k", "\"a'"},
        {"lone quote kept", "[s]\r\nk=\"\r\n", "s", "k", "\""},
        {"empty quotes", "[s]\r\nk=\"\"\r\n", "s", "k", ""},
        {"only the outer pair goes", "[s]\r\nk=\"a\"b\"\r\n", "s", "k", "a\"b"},
        {"opening quote only", "[s]\r\nk=\"abc\r\n", "s", "k", "\"abc"},
        {"closing quote only", "[s]\r\nk=abc\"\r\n", "s", "k", "abc\""},
        {"quotes around Chinese", "[s]\r\nk=\"中文\"\r\n", "s", "k", "中文"},
    };
}

// Space, tab, VT, FF and 0x1A are trimmed from keys, values, section names and the names asked
// for. The double-byte space 0xA1 0xA1 is ordinary text. A name that is blank after trimming finds
// nothing, even where the file holds a line =v or a section [].
std::vector<ReadCase> TrimCases()
{
    return {
        {"blanks around key and value", "[s]\r\n  k  =  v  \r\n", "s", "k", "v"},
        {"tabs", "[s]\r\n\tk\t=\tv\t\r\n", "s", "k", "v"},
        {"VT, FF and ^Z are blanks", "[s]\r\n\v\fk\x1A=\x1A v\f\v\r\n", "s", "k", "v"},
        {"blanks inside the value kept", "[s]\r\nk=a  b\r\n", "s", "k", "a  b"},
        {"blanks inside brackets", "[  s  ]\r\nk=v\r\n", "s", "k", "v"},
        {"indented section line", "   [s]\r\nk=v\r\n", "s", "k", "v"},
        {"query names trimmed", "[s]\r\nk=v\r\n", " s\t", "\tk ", "v"},
        {"ideographic space is not a blank", "[s]\r\nk=\xA1\xA1v\r\n", "s", "k", "\xA1\xA1v"},
        {"blank query key", "[s]\r\n=v\r\n", "s", "  ", kMissing},
        {"empty query section", "k=v\r\n[]\r\nk=v\r\n", "", "k", kMissing},
    };
}

// CR and LF each end a line, even mixed within one file. In k=a, CR, b=2 the value is therefore a,
// and b is a key of its own. The extra CR in CR CR LF does no more than add an empty line.
std::vector<ReadCase> LineEndCases()
{
    return {
        {"LF", "[s]\na=1\nk=v\n", "s", "k", "v"},
        {"CR", "[s]\ra=1\rk=v\r", "s", "k", "v"},
        {"CR LF", "[s]\r\na=1\r\nk=v\r\n", "s", "k", "v"},
        {"mixed", "[s]\ra=1\nk=v\r\n", "s", "k", "v"},
        {"CR CR LF", "[s]\r\r\nk=v\r\r\n", "s", "k", "v"},
        {"last line without line end", "[s]\r\nk=v", "s", "k", "v"},
        {"value ends at CR", "[s]\r\nk=a\rb=2\r\n", "s", "k", "a"},
        {"key after a CR-only line end", "[s]\r\nk=a\rb=2\r\n", "s", "b", "2"},
    };
}

// The search stops at the first section and the first key line of the name. A bare k therefore
// hides a later k=2, and a key that stands only in a second [S] is missing. '[' and '{' differ by
// 0x20 just as 'A' and 'a' do, so a fold that sets that bit blindly would confuse them.
std::vector<ReadCase> FirstMatchCases()
{
    return {
        {"first of two keys", "[s]\r\nk=1\r\nk=2\r\n", "s", "k", "1"},
        {"first key, case folded", "[s]\r\nK=1\r\nk=2\r\n", "s", "k", "1"},
        {"bare key line shadows a later one", "[s]\r\nk\r\nk=2\r\n", "s", "k", kMissing},
        {"first of two sections", "[s]\r\nk=1\r\n[s]\r\nk=2\r\n", "s", "k", "1"},
        {"key only in second same-named section", "[s]\r\na=1\r\n[S]\r\nk=2\r\n", "s", "k", kMissing},
        {"section name folded", "[SeCtIoN]\r\nk=v\r\n", "section", "k", "v"},
        {"key name folded", "[s]\r\nKeY=v\r\n", "s", "kEy", "v"},
        {"no fold beyond letters", "[s]\r\n[=1\r\n", "s", "{", kMissing},
    };
}

// Names are compared character by character, so a trail byte is neither folded nor taken for a
// bracket, while ASCII next to a pair still folds. A lone 0x81 before ']' pairs with it, so that
// line is no section. Before '=' it takes nothing, as 0x3D is below the lowest trail byte, 0x40.
std::vector<ReadCase> DoubleByteCases()
{
    return {
        {"sections differing in trail case", "[" + kLao + "]\r\nk=v\r\n", kYin, "k", kMissing},
        {"same section", "[" + kLao + "]\r\nk=v\r\n", kLao, "k", "v"},
        {"keys differing in trail case", "[s]\r\n" + kShang + "=1\r\n", "s", kZha, kMissing},
        {"second of two look-alike keys", "[s]\r\n" + kPeng + "=1\r\n" + kJiao + "=2\r\n", "s", kJiao, "2"},
        {"first of two look-alike sections", "[" + kZha + "]\r\nk=1\r\n[" + kShang + "]\r\nk=2\r\n", kShang,
         "k", "2"},
        {"ASCII after a double-byte char still folds", "[中A]\r\nk=v\r\n", "中a", "k", "v"},
        {"ASCII before a double-byte char still folds", "[s]\r\nK" + kLao + "=v\r\n", "s", "k" + kLao, "v"},
        {"']' as trail byte ends no section", "[s]\r\n[" + kYi + "=v\r\n", "s", "[" + kYi, "v"},
        {"']' as trail byte inside a name", "[" + kYi + "]\r\nk=v\r\n", kYi, "k", "v"},
        {"lone lead byte before ']' hides it", "[a\x81]\r\nk=v\r\n", "a\x81", "k", kMissing},
        {"lone lead byte before '='", "[s]\r\nk\x81=v\r\n", "s", "k\x81", "v"},
        {"non-ASCII letters are not folded", "[" + kFullA + "]\r\nk=v\r\n", kFulla, "k", kMissing},
    };
}

// The s suffix keeps the bytes after an embedded NUL, which a plain literal would lose. A NUL is
// part of a name, so k followed by NUL is not k. 0x80 and 0xFF are not lead bytes in code page
// 936, so the ']' after 0xFF still closes the section.
std::vector<ReadCase> HostileCases()
{
    return {
        {"NUL in a value kept", "[s]\r\nk=a\0b\r\n"s, "s", "k", "a\0b"s},
        {"NUL in a key name", "[s]\r\nk\0=1\r\nk=2\r\n"s, "s", "k", "2"},
        {"NUL query key", "[s]\r\nk\0=1\r\n"s, "s", "k\0"s, "1"},
        {"lone lead byte at the end", "[s]\r\nk=v\x81", "s", "k", "v\x81"},
        {"bytes 0x80 and 0xFF", "[\x80\xFF]\r\nk=\xFF\r\n", "\x80\xFF", "k", "\xFF"},
        {"only a section opener", "[", "[", "k", kMissing},
        {"only line ends", "\r\n\n\r\r", "s", "k", kMissing},
        {"empty file", "", "s", "k", kMissing},
    };
}

class IniReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(IniReadTest, Reads)
{
    const ReadCase& c = GetParam();
    EXPECT_EQ(IniRead(c.content, c.section, c.key), c.want);
}

INSTANTIATE_TEST_SUITE_P(Syntax, IniReadTest, testing::ValuesIn(SyntaxCases()));
INSTANTIATE_TEST_SUITE_P(Quotes, IniReadTest, testing::ValuesIn(QuoteCases()));
INSTANTIATE_TEST_SUITE_P(Trimming, IniReadTest, testing::ValuesIn(TrimCases()));
INSTANTIATE_TEST_SUITE_P(LineEnds, IniReadTest, testing::ValuesIn(LineEndCases()));
INSTANTIATE_TEST_SUITE_P(FirstMatch, IniReadTest, testing::ValuesIn(FirstMatchCases()));
INSTANTIATE_TEST_SUITE_P(DoubleByte, IniReadTest, testing::ValuesIn(DoubleByteCases()));
INSTANTIATE_TEST_SUITE_P(Hostile, IniReadTest, testing::ValuesIn(HostileCases()));

struct WriteCase {
    const char* what;
    std::string before;
    std::string section;
    std::string key;
    std::string value;
    // The whole file as it has to be after the write, byte for byte.
    std::string after;
};

std::ostream& operator<<(std::ostream& os, const WriteCase& c)
{
    return os << c.what;
}

// An existing key has just its value replaced, quotes included, so blanks and the key's spelling
// stay. A bare key gets its value on the spot, because a new line after it would stay hidden from
// the reader. A new key goes after the last entry of the first section of that name, the one the
// reader searches, and ahead of trailing blank lines. An unterminated last line is closed before
// anything is appended.
std::vector<WriteCase> PlacementCases()
{
    return {
        {"replace in place", "[s]\r\nk=old\r\no=1\r\n", "s", "k", "new", "[s]\r\nk=new\r\no=1\r\n"},
        {"spelling and blanks kept", "[S]\r\n  Key = old  \r\n", "s", "KEY", "new",
         "[S]\r\n  Key = new  \r\n"},
        {"quoted value replaced", "[s]\r\nk=\"a b\"\r\n", "s", "k", "c", "[s]\r\nk=c\r\n"},
        {"empty value filled", "[s]\r\nk=\r\n", "s", "k", "v", "[s]\r\nk=v\r\n"},
        {"blank value filled", "[s]\r\nk=  \r\n", "s", "k", "v", "[s]\r\nk=v  \r\n"},
        {"bare key gets its value", "[s]\r\nk\r\nk=2\r\n", "s", "k", "v", "[s]\r\nk=v\r\nk=2\r\n"},
        {"first key of two", "[s]\r\nk=1\r\nK=2\r\n", "s", "k", "v", "[s]\r\nk=v\r\nK=2\r\n"},
        {"key of the named section only", "[a]\r\nk=1\r\n[b]\r\nk=2\r\n", "b", "k", "v",
         "[a]\r\nk=1\r\n[b]\r\nk=v\r\n"},
        {"new key after the last entry, before blank lines", "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n", "a", "k",
         "v", "[a]\r\nx=1\r\nk=v\r\n\r\n[b]\r\ny=2\r\n"},
        {"comment lines count as entries", "[a]\r\nx=1\r\n;note\r\n\r\n", "a", "k", "v",
         "[a]\r\nx=1\r\n;note\r\nk=v\r\n\r\n"},
        {"new key in an empty section", "[a]\r\n[b]\r\n", "a", "k", "v", "[a]\r\nk=v\r\n[b]\r\n"},
        {"new key in the first same-named section", "[a]\r\nx=1\r\n[b]\r\n[A]\r\nk=old\r\n", "a", "k", "v",
         "[a]\r\nx=1\r\nk=v\r\n[b]\r\n[A]\r\nk=old\r\n"},
        {"new key in last section without line end", "[a]\r\nx=1", "a", "k", "v", "[a]\r\nx=1\r\nk=v\r\n"},
        {"new key right after a header without line end", "[a]", "a", "k", "v", "[a]\r\nk=v\r\n"},
        {"new section at the end", "[a]\r\nx=1\r\n", "b", "k", "v", "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
        {"new section after trailing blank lines", "[a]\r\nx=1\r\n\r\n", "b", "k", "v",
         "[a]\r\nx=1\r\n\r\n[b]\r\nk=v\r\n"},
        {"new section, last line without line end", "x=1", "b", "k", "v", "x=1\r\n[b]\r\nk=v\r\n"},
        {"key before any section is not the section's", "k=1\r\n[a]\r\n", "a", "k", "2",
         "k=1\r\n[a]\r\nk=2\r\n"},
        {"names trimmed", "", " s\t", " k ", "v", "[s]\r\nk=v\r\n"},
        {"leading blanks of the value dropped", "", "s", "k", " \t v ", "[s]\r\nk=v \r\n"},
        {"empty value written", "[s]\r\nk=1\r\n", "s", "k", "", "[s]\r\nk=\r\n"},
        {"Chinese names", "[更新]\r\n版本=1\r\n", "更新", "路径", "D:\\新版",
         "[更新]\r\n版本=1\r\n路径=D:\\新版\r\n"},
        {"look-alike section is another section", "[" + kLao + "]\r\nk=1\r\n", kYin, "k", "2",
         "[" + kLao + "]\r\nk=1\r\n[" + kYin + "]\r\nk=2\r\n"},
        {"look-alike key is another key", "[s]\r\n" + kShang + "=1\r\n", "s", kZha, "2",
         "[s]\r\n" + kShang + "=1\r\n" + kZha + "=2\r\n"},
        {"empty section name: no change", "[s]\r\n", "", "k", "v", "[s]\r\n"},
        {"blank key name: no change", "[s]\r\n", "s", " ", "v", "[s]\r\n"},
    };
}

// The first line end of the file sets the style for added lines: a file that starts with LF gets
// k=v with LF even after a CR LF line. Without any line end the style is CR LF. Replacing a value
// leaves the line's own end alone.
std::vector<WriteCase> StyleCases()
{
    return {
        {"new file gets CR LF", "", "s", "k", "v", "[s]\r\nk=v\r\n"},
        {"LF kept for a new key", "[a]\nx=1\n", "a", "k", "v", "[a]\nx=1\nk=v\n"},
        {"LF kept for a new section", "[a]\nx=1", "b", "k", "v", "[a]\nx=1\n[b]\nk=v\n"},
        {"CR kept", "[a]\rx=1\r", "a", "k", "v", "[a]\rx=1\rk=v\r"},
        {"first line end decides", "[a]\nx=1\r\n", "a", "k", "v", "[a]\nx=1\r\nk=v\n"},
        {"CR LF first, LF later", "[a]\r\nx=1\n", "b", "k", "v", "[a]\r\nx=1\n[b]\r\nk=v\r\n"},
        {"no line end at all gets CR LF", "[a]", "b", "k", "v", "[a]\r\n[b]\r\nk=v\r\n"},
        {"in-place edit keeps the line's own end", "[a]\nk=1\r\nx=2\r", "a", "k", "v", "[a]\nk=v\r\nx=2\r"},
    };
}

// In the first case "old ; c" is replaced as a whole, since there is no comment syntax after a
// value. In the last, the CR added behind a lone 0x81 still ends the line, because 0x0D is no
// trail byte.
std::vector<WriteCase> PreservationCases()
{
    return {
        {"other bytes kept", "; head\r\n\r\n[a]\r\n x = 1 \r\n\r\n[s]\r\n k = old ; c\r\n\t[t]\r\n", "s", "k",
         "new", "; head\r\n\r\n[a]\r\n x = 1 \r\n\r\n[s]\r\n k = new\r\n\t[t]\r\n"},
        {"NUL and high bytes kept", "\0\xFF\r\n[s]\r\nk=\x80\r\n"s, "s", "k", "v",
         "\0\xFF\r\n[s]\r\nk=v\r\n"s},
        {"lone lead byte at the end kept", "[a]\r\nx=\x81", "s", "k", "v", "[a]\r\nx=\x81\r\n[s]\r\nk=v\r\n"},
    };
}

// Both tests below run on each row of the three tables, so a new row has to hold for the exact
// bytes and for reading back.
class IniWriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(IniWriteTest, Writes)
{
    const WriteCase& c = GetParam();
    const std::string out = IniWrite(c.before, c.section, c.key, c.value);
    EXPECT_EQ(out, c.after);
}

// Whatever was written reads back, trimmed as the reader trims.
TEST_P(IniWriteTest, ReadsBack)
{
    const WriteCase& c = GetParam();
    const std::string out = IniWrite(c.before, c.section, c.key, c.value);
    const auto got = IniRead(out, c.section, c.key);
    // An unchanged file alone could mean that the same value was written again; together with a
    // key that had no value before, it means the write was refused.
    if (IniRead(c.before, c.section, c.key) == std::nullopt && out == c.before) {
        EXPECT_EQ(got, std::nullopt);  // names the engine refuses
        return;
    }
    // " \t v " is written as "v " and read as "v". Space and tab are enough for the values in the
    // tables; a value in quotes or with other outer blanks would need more handling here.
    std::string want = c.value;
    while (!want.empty() && (want.front() == ' ' || want.front() == '\t'))
        want.erase(0, 1);
    while (!want.empty() && (want.back() == ' ' || want.back() == '\t'))
        want.pop_back();
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Placement, IniWriteTest, testing::ValuesIn(PlacementCases()));
INSTANTIATE_TEST_SUITE_P(LineEndStyle, IniWriteTest, testing::ValuesIn(StyleCases()));
INSTANTIATE_TEST_SUITE_P(Preservation, IniWriteTest, testing::ValuesIn(PreservationCases()));

// A write touches its own key only: every other key of a mixed file reads
// the same afterwards.
TEST(IniWrite, OtherKeysUnaffected)
{
    // Section s appears twice, the second time as [S], so s/k has to read 2 and not 5. The two
    // double-byte sections differ only in the case of the trail byte.
    const std::string file = "[a]\r\nk=1\r\nx=\"q\"\r\n\r\n[s]\r\nk=2\r\n[" + kLao + "]\r\nk=3\r\n[" + kYin +
                             "]\r\nk=4\r\n[S]\r\nk=5\r\n";
    // Five of these exist. s/n needs a new key in an existing section and t/k a new section, so
    // replacing, inserting and appending are covered.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"a", "k"}, {"a", "x"}, {"s", "k"}, {kLao, "k"}, {kYin, "k"}, {"s", "n"}, {"t", "k"}};
    for (const auto& target : names) {
        SCOPED_TRACE(target.first + "/" + target.second);
        const std::string out = IniWrite(file, target.first, target.second, "new");
        EXPECT_EQ(IniRead(out, target.first, target.second), "new");
        for (const auto& other : names) {
            if (other == target)
                continue;
            // A missing name has to stay missing too: writing s/n must not make t/k appear.
            EXPECT_EQ(IniRead(out, other.first, other.second), IniRead(file, other.first, other.second))
                << other.first << "/" << other.second;
        }
    }
}

// UTF-16 files: the same rules on code units; only ASCII letters fold.
struct Utf16ReadCase {
    const char* what;
    std::u16string content;
    std::u16string section;
    std::u16string key;
    std::optional<std::u16string> want;
};

std::ostream& operator<<(std::ostream& os, const Utf16ReadCase& c)
{
    return os << c.what;
}

// With code units there are no byte pairs to respect. U+00C4 and U+00E4 differ by 0x20 yet stay
// distinct. A lone surrogate has to come through, which rules out a detour through a strict
// conversion. The lengths 12 and 3 keep the units after the NUL, where the plain constructor would
// stop.
std::vector<Utf16ReadCase> Utf16ReadCases()
{
    return {
        {"plain", u"[s]\r\nk=v\r\n", u"s", u"k", u"v"},
        {"Chinese", u"[更新]\r\n路径 = \"D:\\新版\" \r\n", u"更新", u"路径", u"D:\\新版"},
        {"ASCII folds", u"[Sec]\nKEY=v\n", u"sEC", u"key", u"v"},
        {"Latin letters do not fold", u"[\u00C4]\r\nk=v\r\n", u"\u00E4", u"k", std::nullopt},
        {"CR line ends", u"[s]\ra=1\rk=v", u"s", u"k", u"v"},
        {"first key wins", u"[s]\r\nk=1\r\nK=2\r\n", u"s", u"k", u"1"},
        {"missing key", u"[s]\r\nk=v\r\n", u"s", u"x", std::nullopt},
        {"ideographic space not trimmed", u"[s]\r\nk=\u3000v\r\n", u"s", u"k", u"\u3000v"},
        {"lone surrogate kept", u"[s]\r\nk=\xD800\r\n", u"s", u"k", u"\xD800"},
        {"NUL unit kept", std::u16string(u"[s]\r\nk=a\0b\r\n", 12), u"s", u"k", std::u16string(u"a\0b", 3)},
    };
}

class IniUtf16ReadTest : public testing::TestWithParam<Utf16ReadCase> {};

TEST_P(IniUtf16ReadTest, Reads)
{
    const Utf16ReadCase& c = GetParam();
    EXPECT_EQ(IniRead(c.content, c.section, c.key), c.want);
}

INSTANTIATE_TEST_SUITE_P(Utf16, IniUtf16ReadTest, testing::ValuesIn(Utf16ReadCases()));

struct Utf16WriteCase {
    const char* what;
    std::u16string before;
    std::u16string section;
    std::u16string key;
    std::u16string value;
    std::u16string after;
};

std::ostream& operator<<(std::ostream& os, const Utf16WriteCase& c)
{
    return os << c.what;
}

// Writing K=22 over "k = 1 " keeps the key's spelling and both blanks. A new key goes before the
// blank line, and the CR file gets CR in all the lines added.
std::vector<Utf16WriteCase> Utf16WriteCases()
{
    return {
        {"new file gets CR LF", u"", u"更新", u"路径", u"D:\\新版", u"[更新]\r\n路径=D:\\新版\r\n"},
        {"in place", u"[s]\nk = 1 \nx=2\n", u"s", u"K", u"22", u"[s]\nk = 22 \nx=2\n"},
        {"new key keeps LF", u"[s]\nx=2\n\n[t]\n", u"s", u"k", u"v", u"[s]\nx=2\nk=v\n\n[t]\n"},
        {"new section after unterminated line", u"[s]\rx=2", u"t", u"k", u"v", u"[s]\rx=2\r[t]\rk=v\r"},
        {"Latin look-alike is another section", u"[\u00C4]\r\nk=1\r\n", u"\u00E4", u"k", u"2",
         u"[\u00C4]\r\nk=1\r\n[\u00E4]\r\nk=2\r\n"},
    };
}

class IniUtf16WriteTest : public testing::TestWithParam<Utf16WriteCase> {};

TEST_P(IniUtf16WriteTest, Writes)
{
    const Utf16WriteCase& c = GetParam();
    const std::u16string out = IniWrite(c.before, c.section, c.key, c.value);
    EXPECT_EQ(out, c.after);
    // Compared without trimming, so values in the table must have no outer blanks or quotes.
    EXPECT_EQ(IniRead(out, c.section, c.key), c.value);
}

INSTANTIATE_TEST_SUITE_P(Utf16, IniUtf16WriteTest, testing::ValuesIn(Utf16WriteCases()));

// Hostile input: garbage must neither crash nor stop a write from taking.
TEST(IniHostile, RandomBytesRoundTrip)
{
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 rng(20240601);
    // Structural characters, bytes at the edges of the lead and trail ranges, and the letters of
    // the names used below, so that sections and keys do turn up by chance. The s suffix keeps
    // what follows the NUL.
    const std::string alphabet = "[]=\r\n \t\"'\x81\x40\x5D\x7F\xFE\xFF\0ks"s;
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 199, so empty files are included.
        std::string content(rng() % 200, '\0');
        for (char& ch : content) {
            ch = (rng() % 2) ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng());
        }
        SCOPED_TRACE(round);
        // The result is arbitrary here; the call just has to return.
        IniRead(content, "s", "k");
        const std::string out = IniWrite(content, "s", "k", "value");
        // Holds wherever the write landed: in an existing k, in an existing section s or in a new
        // section at the end.
        ASSERT_EQ(IniRead(out, "s", "k"), "value");
        ASSERT_EQ(IniWrite(out, "s", "k", "value"), out);  // the same write changes nothing
    }
}

TEST(IniHostile, TenMegabytesWithoutLineEnds)
{
    // 10485760 bytes, an even count, so the runs of 0x81 split into complete pairs. No time is
    // asserted, but work that grows with the square of the length would show at this size.
    const std::size_t size = 10u << 20;
    const std::vector<std::string> fills = {
        std::string(size, 'x'),                  // one long key line
        "[" + std::string(size, 'x'),            // a section opener without ']'
        std::string(size, '\x81'),               // an unbroken run of double-byte characters
        "[s]\r\nk=" + std::string(size, '\x81')  // and as a value
    };
    for (const std::string& content : fills) {
        const auto before = IniRead(content, "s", "k");
        const std::string out = IniWrite(content, "s", "k", "v");
        EXPECT_EQ(IniRead(out, "s", "k"), "v");
        if (!before) {
            // The first three fills hold no section s. They have no line end either, so the last
            // line is closed with CR LF before the section is added.
            EXPECT_EQ(out, content + "\r\n[s]\r\nk=v\r\n");
        } else {
            EXPECT_EQ(before->size(), size);
            // In the fourth fill the value is replaced in place, and the unterminated line stays
            // unterminated.
            EXPECT_EQ(out, "[s]\r\nk=v");
        }
    }
}

TEST(IniHostile, ManyShortLines)
{
    std::string content;
    // The section asked for comes last, after 499999 others, and some of their names, such as
    // s49999, are prefixes of it, so whole names have to be compared.
    for (int i = 0; i < 500000; ++i)
        content += "[s" + std::to_string(i) + "]\nk=1\n";
    const std::string out = IniWrite(content, "s499999", "n", "2");
    // The new key lands at the very end, with the LF of the first line.
    EXPECT_EQ(out, content + "n=2\n");
    EXPECT_EQ(IniRead(out, "s499999", "n"), "2");
    // Each CR ends a line, which makes over ten million empty ones.
    EXPECT_EQ(IniRead(std::string(size_t{10} << 20, '\r'), "s", "k"), std::nullopt);
}

}  // namespace
