// The UTF-8 form of marked INI files: well-formed text as the compiler
// spells it, and any other bytes given back exactly. u8"" literals are UTF-8
// and u"" literals UTF-16 whatever -fexec-charset says.
#include "frame/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "frame/ini.h"

namespace {

std::string Hex(const std::string& bytes)
{
    // The table is indexed by half a byte, so 0xE4 gives "E4 ". A space follows the last byte as
    // well.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Taking each byte as unsigned char matters: where char is signed, 0x80 and above would be
    // negative and shift to an index before the table.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
        out += ' ';
    }
    return out;
}

// True for the 128 units that the decoder uses for bytes 0x80 to 0xFF it can't read as UTF-8. They
// are low surrogates, which well-formed UTF-16 has only after a high one, so decoded text can't be
// mistaken for them.
bool StandsForAByte(char16_t unit)
{
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

struct Pair {
    std::string utf8;
    std::u16string utf16;
};

// The boundaries of each sequence length, and text the settings hold.
std::vector<Pair> WellFormed()
{
    // U+D7FF and U+E000 lie on either side of the surrogates. U+10080 is D800 DC80 in UTF-16: its
    // second unit is in the range of StandsForAByte, so the encoder must take the pair as one
    // character before it looks for single bytes.
    return {
        {u8"", u""},
        {u8"[s]\r\nk=v\r\n", u"[s]\r\nk=v\r\n"},
        {u8"\u007F\u0080", u"\u007F\u0080"},
        {u8"\u07FF\u0800", u"\u07FF\u0800"},
        {u8"\uD7FF\uE000", u"\uD7FF\uE000"},
        {u8"\uFFFD\uFFFF", u"\uFFFD\uFFFF"},
        {u8"\U00010000\U00010080", u"\U00010000\U00010080"},
        {u8"\U0010FFFF", u"\U0010FFFF"},
        {u8"[更新]\r\n路径=D:\\新版 😀\r\n", u"[更新]\r\n路径=D:\\新版 😀\r\n"},
    };
}

// Each starts no well-formed sequence at any of its bytes.
std::vector<std::string> IllFormed()
{
    // Lone continuation bytes, overlong forms, encoded surrogates (ED A0 80 would be D800), values
    // above U+10FFFF (F4 90 80 80 would be 110000), bytes that can't lead a sequence, and
    // sequences cut short.
    return {
        "\x80",
        "\xBF",
        "\xC0\xAF",
        "\xC1\xBF",
        "\xE0\x80\xAF",
        "\xE0\x9F\xBF",
        "\xF0\x80\x80\xAF",
        "\xF0\x8F\xBF\xBF",
        "\xED\xA0\x80",
        "\xED\xBF\xBF",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xF8\x88\x80\x80\x80",
        "\xFE",
        "\xFF",
        "\xC3",
        "\xE4\xB8",
        "\xF0\x9F\x98",
    };
}

TEST(Utf8, WellFormedDecodesAsTheCompilerSpellsIt)
{
    for (const Pair& p : WellFormed()) {
        EXPECT_EQ(DecodeUtf8(p.utf8), p.utf16) << Hex(p.utf8);
        EXPECT_EQ(EncodeUtf8(p.utf16), p.utf8) << Hex(p.utf8);
    }
}

TEST(Utf8, EveryScalarValueRoundTrips)
{
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are no scalar values, and one standing alone doesn't encode to a sequence of
        // its own.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        std::u16string units;
        if (c < 0x10000) {
            units.push_back(static_cast<char16_t>(c));
        } else {
            // U+1F600 less 0x10000 is 0xF600: the upper ten bits, 0x3D, give D83D and the lower
            // ten, 0x200, give DE00.
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        const std::string bytes = EncodeUtf8(units);
        const std::size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        // ASSERT ends the test at the first wrong value, where EXPECT could report over a million
        // of them.
        ASSERT_EQ(bytes.size(), length) << std::hex << static_cast<unsigned long>(c);
        ASSERT_EQ(DecodeUtf8(bytes), units) << std::hex << static_cast<unsigned long>(c);
    }
}

TEST(Utf8, IllFormedBytesStandForThemselves)
{
    for (const std::string& bad : IllFormed()) {
        // Bare first, then between ASCII text: a sequence cut short, such as C3, must not swallow
        // the k that follows it.
        for (const std::string& around : {std::string(), std::string("k=")}) {
            const std::string bytes = around + bad + around;
            const std::u16string units = DecodeUtf8(bytes);
            // One unit for each byte. The indexing below relies on equal sizes, so a mismatch has
            // to stop the test here.
            ASSERT_EQ(units.size(), bytes.size()) << Hex(bytes);
            for (std::size_t i = 0; i < around.size(); ++i) {
                EXPECT_EQ(units[i], static_cast<char16_t>(around[i])) << Hex(bytes);
                // Counts from the end: "k=", C3, "k=" is five units, so the second "k=" starts at
                // 5 - 2 = 3.
                EXPECT_EQ(units[units.size() - around.size() + i], static_cast<char16_t>(around[i]))
                    << Hex(bytes);
            }
            for (std::size_t i = around.size(); i < around.size() + bad.size(); ++i)
                EXPECT_TRUE(StandsForAByte(units[i])) << Hex(bytes) << " at " << i;
            EXPECT_EQ(EncodeUtf8(units), bytes) << Hex(bytes);
        }
    }
}

// An overlong form of a byte that shapes the lines must not become it.
TEST(Utf8, OverlongFormsAreNoAscii)
{
    // The NUL is added as a char because a string built from the literal would end before it.
    for (char c : std::string("[]=\r\n\"' \t") + '\0') {
        const unsigned u = static_cast<unsigned char>(c);
        // The same value padded to two, three and four bytes: '=' (0x3D) gives C0 BD, E0 80 BD and
        // F0 80 80 BD, while '[' (0x5B) has bit 6 set and gives C1 9B and so on.
        const std::string forms[] = {
            {static_cast<char>(0xC0 | u >> 6), static_cast<char>(0x80 | (u & 0x3F))},
            {'\xE0', static_cast<char>(0x80 | u >> 6), static_cast<char>(0x80 | (u & 0x3F))},
            {'\xF0', '\x80', static_cast<char>(0x80 | u >> 6), static_cast<char>(0x80 | (u & 0x3F))},
        };
        for (const std::string& form : forms) {
            const std::u16string units = DecodeUtf8(form);
            ASSERT_EQ(units.size(), form.size()) << Hex(form);
            for (char16_t unit : units)
                EXPECT_TRUE(StandsForAByte(unit)) << Hex(form);
            EXPECT_EQ(EncodeUtf8(units), form);
        }
    }
}

TEST(Utf8, LoneSurrogatesOfNoByteBecomeReplacement)
{
    // DC7F and DD00 lie just outside the range that stands for bytes, and DBFF is followed by a
    // unit that can't complete its pair.
    const std::u16string lone[] = {
        std::u16string(1, u'\xD800'), std::u16string(1, u'\xDBFF') + u"a", std::u16string(1, u'\xDC00'),
        std::u16string(1, u'\xDC7F'), std::u16string(1, u'\xDD00'),        std::u16string(1, u'\xDFFF'),
    };
    for (const std::u16string& units : lone) {
        const std::string bytes = EncodeUtf8(units);
        // U+FFFD takes three bytes, EF BF BD. Only these are compared, since one of the strings
        // goes on with "a".
        EXPECT_EQ(bytes.substr(0, 3), u8"\uFFFD") << Hex(bytes);
        EXPECT_EQ(DecodeUtf8(bytes).substr(0, 1), u"\uFFFD");
    }
}

// Whole characters, single bytes and the pieces of characters, mixed.
std::string RandomBytes(std::mt19937& random)
{
    // Neighbours can join by chance: C3 followed by 80 becomes the well-formed U+00C0, while C3
    // before "a" stays a single byte. The NUL needs the counted constructor, as a literal would
    // give an empty string.
    const std::vector<std::string> pieces = {
        "a",        "[",    "]",    "=",
        "\r",       "\n",   " ",    std::string(1, '\0'),
        u8"é",      u8"中", u8"😀",  u8"\U00010080",
        "\x80",     "\xBF", "\xC3", "\xE4",
        "\xE4\xB8", "\xED", "\xF0", "\xF4",
        "\xFF",
    };
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> count(0, 24);
    std::string bytes;
    for (int n = count(random); n > 0; --n) {
        // One step in four on average adds an arbitrary byte, so values outside the list turn up
        // too.
        if (byte(random) < 64)
            bytes.push_back(static_cast<char>(byte(random)));
        else
            bytes += pieces[piece(random)];
    }
    return bytes;
}

TEST(Utf8, RandomBytesRoundTrip)
{
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random(20240606);
    for (int i = 0; i < 200000; ++i) {
        const std::string bytes = RandomBytes(random);
        ASSERT_EQ(EncodeUtf8(DecodeUtf8(bytes)), bytes) << Hex(bytes);
    }
}

// What the file layer relies on: an engine edit on the decoded text changes
// the bytes of the edit and no others.
TEST(Utf8, EngineEditKeepsOtherBytes)
{
    // Unreadable bytes stand before the edited key, among them C0 BD, an overlong '=' that must
    // not split the line.
    const std::string head = "[a]\r\nx=\xFF\xC3(\xED\xA0\x80\xC0\xBD\r\n[s]\r\nk=";
    const std::string middle = "\r\ny=\xF0\x9F\x98\r\n";
    const std::string tail = "[t]\r\nz=\xE4\xB8";
    const std::u16string units = DecodeUtf8(head + "old" + middle + tail);
    const std::u16string value = u"新 😀";
    const std::string written = u8"新 😀";

    EXPECT_EQ(EncodeUtf8(IniWrite(units, u"s", u"k", value)), head + written + middle + tail);
    // A new key goes at the end of its own section, before [t], and not at the end of the file.
    EXPECT_EQ(EncodeUtf8(IniWrite(units, u"s", u"n", value)),
              head + "old" + middle + "n=" + written + "\r\n" + tail);
    // The tail has no final line break, so one is added before the new section; otherwise [u]
    // would join the line of z.
    EXPECT_EQ(EncodeUtf8(IniWrite(units, u"u", u"n", value)),
              head + "old" + middle + tail + "\r\n[u]\r\nn=" + written + "\r\n");
}

}  // namespace
