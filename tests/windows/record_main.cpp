// Stands in for the main program: records how it was started in
// "launched.txt" beside itself (UTF-8), then exits.
//   RECORD_MAIN_PAD_BYTES  that many bytes of data inside the image, so that
//                          a file cut short past its headers cannot start
//   RECORD_MAIN_EXTRA      more text to record (dll_main.cpp)
#include <windows.h>

#include <string>

#ifdef RECORD_MAIN_PAD_BYTES
extern "C" const char recordMainPad[RECORD_MAIN_PAD_BYTES] = {1};
#endif
#ifndef RECORD_MAIN_EXTRA
#define RECORD_MAIN_EXTRA ""
#endif

static std::string Utf8(const std::wstring& w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
    return s;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    wchar_t self[4096];
    const DWORD n = GetModuleFileNameW(nullptr, self, 4096);
    std::wstring log(self, n);
    log = log.substr(0, log.find_last_of(L'\\') + 1) + L"launched.txt";
    wchar_t cwd[4096];
    GetCurrentDirectoryW(4096, cwd);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    const std::string text = "cmdline=" + Utf8(GetCommandLineW()) + "\ncwd=" + Utf8(cwd) +
                             "\nshow=" + std::to_string(startup.wShowWindow) +
                             "\nflags=" + std::to_string(startup.dwFlags) + "\n" + RECORD_MAIN_EXTRA;
    HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}
