// The INI files on disk: their encodings around the portable engine. As the
// platform's profile functions do (Wine's, at least), a byte order mark
// decides: UTF-8 (EF BB BF), UTF-16LE (FF FE) or UTF-16BE (FE FF) text goes
// through the engine's UTF-16 form and is written back in its own encoding
// with its mark; a file without one is code page 936. Windows' documentation
// names no mark; Windows 10 is reported to honour only FF FE.
#include "../ini.h"
#include "../utf8.h"
#include "win32.h"

namespace {

enum class Encoding { Cp936, Utf8, Utf16Le, Utf16Be };

std::string MarkOf(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
        return "\xEF\xBB\xBF";
    case Encoding::Utf16Le:
        return "\xFF\xFE";
    case Encoding::Utf16Be:
        return "\xFE\xFF";
    default:
        return std::string();
    }
}

Encoding EncodingOf(const std::string& bytes)
{
    for (Encoding encoding : {Encoding::Utf8, Encoding::Utf16Le, Encoding::Utf16Be}) {
        const std::string mark = MarkOf(encoding);
        if (bytes.compare(0, mark.size(), mark) == 0)
            return encoding;
    }
    return Encoding::Cp936;
}

// An odd last byte is no code unit: it is left out here and put back by
// EncodeText.
std::u16string DecodeUtf16(const std::string& bytes, bool bigEndian)
{
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        const unsigned first = static_cast<unsigned char>(bytes[2 * i]);
        const unsigned second = static_cast<unsigned char>(bytes[2 * i + 1]);
        units[i] = static_cast<char16_t>(bigEndian ? first << 8 | second : second << 8 | first);
    }
    return units;
}

std::string EncodeUtf16(const std::u16string& units, bool bigEndian)
{
    std::string bytes;
    bytes.reserve(2 * units.size());
    for (char16_t unit : units) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        bytes.push_back(bigEndian ? high : low);
        bytes.push_back(bigEndian ? low : high);
    }
    return bytes;
}

// A marked file's text, without its mark. UTF-8 goes through DecodeUtf8,
// not the platform's converter, so that invalid bytes come back as they were.
std::u16string DecodeText(const std::string& bytes, Encoding encoding)
{
    const std::string text = bytes.substr(MarkOf(encoding).size());
    if (encoding == Encoding::Utf8)
        return DecodeUtf8(text);
    return DecodeUtf16(text, encoding == Encoding::Utf16Be);
}

// The file's bytes again: the mark, the text, and the odd last byte of a
// UTF-16 file, still last.
std::string EncodeText(const std::u16string& units, Encoding encoding, const std::string& original)
{
    if (encoding == Encoding::Utf8)
        return MarkOf(encoding) + EncodeUtf8(units);
    std::string bytes = MarkOf(encoding) + EncodeUtf16(units, encoding == Encoding::Utf16Be);
    if (original.size() % 2 != 0)
        bytes.push_back(original.back());
    return bytes;
}

// A value ends at its first NUL, as the platform's profile functions and
// every later Win32 call would read it.
template <typename String>
String ToFirstNul(const String& value)
{
    return value.substr(0, value.find(typename String::value_type(0)));
}

}  // namespace

Text ReadIniValue(const Text& file, const Text& section, const Text& key, const Text& defaultValue)
{
    std::string bytes;
    if (!ReadFileBytes(FilePath(file), bytes))
        return defaultValue;
    const Encoding encoding = EncodingOf(bytes);
    if (encoding != Encoding::Cp936) {
        const std::u16string units = DecodeText(bytes, encoding);
        const auto value = IniRead(units, ToUtf16(section), ToUtf16(key));
        return value ? FromUtf16(ToFirstNul(*value)) : defaultValue;
    }
    const auto value = IniRead(bytes, section, key);
    return value ? ToFirstNul(*value) : defaultValue;
}

bool WriteIniValue(const Text& file, const Text& section, const Text& key, const Text& value)
{
    const std::wstring path = FilePath(file);
    std::string bytes;
    if (!ReadFileBytes(path, bytes)) {
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            return false;  // there, but unreadable: never overwrite it blind
        bytes.clear();
    }
    const Encoding encoding = EncodingOf(bytes);
    std::string updated;
    if (encoding != Encoding::Cp936) {
        const std::u16string units = DecodeText(bytes, encoding);
        const std::u16string result = IniWrite(units, ToUtf16(section), ToUtf16(key), ToUtf16(value));
        updated = EncodeText(result, encoding, bytes);
    } else {
        updated = IniWrite(bytes, section, key, value);
    }
    return ReplaceAtomically(path, updated);
}
