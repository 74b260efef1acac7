// UTF-8 with invalid bytes kept (see utf8.h). Well-formed means Unicode's
// table 3-7: shortest form only, no surrogates, nothing above U+10FFFF.
#include "frame/utf8.h"

#include <cstddef>

namespace {

const char32_t FirstByteUnit = 0xDC80;  // stands for the byte 0x80
const char32_t LastByteUnit = 0xDCFF;   // stands for the byte 0xFF

// The cast matters where char is signed: 0xE4 would otherwise widen to a huge value and miss every
// range test below.
unsigned ByteAt(const std::string& bytes, std::size_t i)
{
    return static_cast<unsigned char>(bytes[i]);
}

bool IsHighSurrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The length of the well-formed sequence at i, or 0 when there is none.
std::size_t SequenceLength(const std::string& bytes, std::size_t i)
{
    // The caller keeps i below bytes.size(); nothing here checks it.
    const unsigned lead = ByteAt(bytes, i);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned low = 0x80;  // the range of the second byte
    unsigned high = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to 0 along with
    // stray continuation bytes and 0xF5 upwards.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;    // no overlong form
        high = lead == 0xED ? 0x9F : high;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;    // no overlong form
        high = lead == 0xF4 ? 0x8F : high;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed, and this test keeps the reads
    // below in bounds.
    if (bytes.size() - i < length)
        return 0;
    const unsigned second = ByteAt(bytes, i + 1);
    if (second < low || second > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if ((ByteAt(bytes, i + k) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

// Needs a length from SequenceLength, 1 to 4, as it indexes leadBits and checks no byte. E4 B8 AD
// gives 0x4, then 0x138, then U+4E2D.
char32_t CodePointAt(const std::string& bytes, std::size_t i, std::size_t length)
{
    static const unsigned leadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = ByteAt(bytes, i) & leadBits[length];
    for (std::size_t k = 1; k < length; ++k)
        c = c << 6 | (ByteAt(bytes, i + k) & 0x3F);
    return c;
}

// Above U+FFFF the offset is split into two ten-bit halves: U+1F600 leaves 0xF600, which gives
// D83D DE00.
void AppendUtf16(std::u16string& units, char32_t c)
{
    if (c < 0x10000) {
        units.push_back(static_cast<char16_t>(c));
        return;
    }
    c -= 0x10000;
    units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

// Surrogates are not refused here; EncodeUtf8 has to sort them out first.
void AppendUtf8(std::string& bytes, char32_t c)
{
    if (c < 0x80) {
        bytes.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        bytes.push_back(static_cast<char>(0xC0 | c >> 6));
        bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        bytes.push_back(static_cast<char>(0xE0 | c >> 12));
        bytes.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        bytes.push_back(static_cast<char>(0xF0 | c >> 18));
        bytes.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        bytes.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::u16string DecodeUtf8(const std::string& bytes)
{
    std::u16string units;
    // Enough for any input, since no sequence yields more units than it has bytes.
    units.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = SequenceLength(bytes, i);
        if (length == 0) {
            // Only one byte is consumed, so decoding resumes at the very next one: E4 B8 41
            // becomes DCE4, DCB8 and "A".
            units.push_back(static_cast<char16_t>(FirstByteUnit + (ByteAt(bytes, i) - 0x80)));
            ++i;
        } else {
            AppendUtf16(units, CodePointAt(bytes, i, length));
            i += length;
        }
    }
    return units;
}

std::string EncodeUtf8(const std::u16string& units)
{
    std::string bytes;
    bytes.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        // Pairs must be tested before lone units, because a low half may lie in the byte range:
        // D83D DC80 is U+1F480, not a stray byte 0x80. An edit that puts a lone high surrogate
        // before a byte's unit would therefore fuse the two.
        if (IsHighSurrogate(unit) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
            AppendUtf8(bytes, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= FirstByteUnit && unit <= LastByteUnit) {
            bytes.push_back(static_cast<char>(0x80 + (unit - FirstByteUnit)));
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            // Encoding the surrogate itself would give bytes that SequenceLength rejects.
            AppendUtf8(bytes, 0xFFFD);
        } else {
            AppendUtf8(bytes, unit);
        }
    }
    return bytes;
}
