// The INI files on disk: their encodings (code page 936, or UTF-16LE with its
// byte order mark) around the portable engine.
#include "../ini.h"
#include "win32.h"

namespace {

// A file that starts with the UTF-16LE byte order mark is read and written
// in UTF-16, as the platform's profile functions do.
bool IsUtf16(const std::string& bytes)
{
    return bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
}

std::u16string DecodeUtf16(const std::string& bytes)
{
    std::u16string units((bytes.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                         static_cast<unsigned char>(bytes[3 + 2 * i]) << 8);
    return units;
}

std::string EncodeUtf16(const std::u16string& units)
{
    std::string bytes("\xFF\xFE", 2);
    for (char16_t unit : units) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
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
    if (IsUtf16(bytes)) {
        const std::u16string units = DecodeUtf16(bytes);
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
    std::string updated;
    if (IsUtf16(bytes)) {
        const std::u16string units = DecodeUtf16(bytes);
        const std::u16string result = IniWrite(units, ToUtf16(section), ToUtf16(key), ToUtf16(value));
        updated = EncodeUtf16(result);
    } else {
        updated = IniWrite(bytes, section, key, value);
    }
    return ReplaceAtomically(path, updated);
}
