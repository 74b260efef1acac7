// Code page 936 <-> UTF-16, the one place where the program's texts meet the
// system's; and the executable's own path.
#include "win32.h"

namespace {
const UINT ProgramCodePage = 936;
}  // namespace

// Strict: a lone lead byte would take the next byte (a closing quote, say)
// into its character, so a text that is not code page 936 converts to
// nothing at all.
std::wstring ToWide(const Text& text)
{
    if (text.empty())
        return std::wstring();
    const int size = static_cast<int>(text.size());
    const DWORD strict = MB_ERR_INVALID_CHARS;
    const int count = MultiByteToWideChar(ProgramCodePage, strict, text.data(), size, nullptr, 0);
    if (count <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(count), L'\0');
    if (MultiByteToWideChar(ProgramCodePage, strict, text.data(), size, &wide[0], count) != count)
        return std::wstring();
    return wide;
}

// No best fit: a character that code page 936 cannot hold becomes "?", which
// no file name can hold, so a converted path never names a different file.
Text ToText(const std::wstring& wide)
{
    if (wide.empty())
        return Text();
    const int size = static_cast<int>(wide.size());
    const int count = WideCharToMultiByte(ProgramCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr,
                                          0, "?", nullptr);
    if (count <= 0)
        return Text();
    Text text(static_cast<size_t>(count), '\0');
    if (WideCharToMultiByte(ProgramCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, &text[0], count, "?",
                            nullptr) != count)
        return Text();
    return text;
}

std::u16string ToUtf16(const Text& text)
{
    const std::wstring wide = ToWide(text);
    return std::u16string(wide.begin(), wide.end());
}

Text FromUtf16(const std::u16string& units)
{
    return ToText(std::wstring(units.begin(), units.end()));
}

std::wstring ModulePath()
{
    // GetModuleFileNameW truncates silently and returns the buffer size when
    // the buffer is too small; grow until the answer is shorter.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0)
            return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

Text GetExeFileName()
{
    const std::wstring path = ModulePath();
    return ToText(path.substr(path.find_last_of(L"\\/") + 1));
}

Text GetExeDirectory()
{
    const std::wstring path = ModulePath();
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? Text() : ToText(path.substr(0, slash));
}

Text NativeNameText(const NativeName& name)
{
    return ToText(std::wstring(name.begin(), name.end()));
}

Text LocalTimeText()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[32];
    wsprintfA(text, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
              now.wSecond);
    return text;
}
