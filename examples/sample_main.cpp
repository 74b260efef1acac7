// A sample main program that updates itself through the helper.
//
// Version 1 hands an update over: it puts the prepared update folder in
// place, fills in the helper's settings file, starts the helper and exits.
// Version 2 records the version that the helper wrote into its config file.
//
// Layout, beside this program (Sample.exe):
//   updater\Sample.exe   the helper, renamed after the main program
//   package\             the prepared update (here shipped, not downloaded)
//   Config.ini           this program's configuration
#include <windows.h>

#include <string>

#include "frame/ini.h"

#ifndef SAMPLE_VERSION
#define SAMPLE_VERSION 1
#endif

namespace {

std::wstring Directory()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L'\\'));
}

std::string ToCodePage(UINT codePage, const std::wstring& wide)
{
    const int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), &text[0], n, nullptr,
                            nullptr);
    return text;
}

std::wstring FromCodePage936(const std::string& text)
{
    const int n = MultiByteToWideChar(936, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(936, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

std::string ReadAll(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

void WriteAll(const std::wstring& path, const std::string& bytes, DWORD disposition)
{
    HANDLE file = CreateFileW(path.c_str(), disposition == OPEN_ALWAYS ? FILE_APPEND_DATA : GENERIC_WRITE, 0,
                              nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

void Log(const std::wstring& dir, const std::wstring& line)
{
    WriteAll(dir + L"\\sample.log", ToCodePage(CP_UTF8, line) + "\r\n", OPEN_ALWAYS);
}

// The helper reads code page 936 whatever the system's code page is, so the
// settings are written with the project's INI code, not the platform's
// WritePrivateProfileStringA (which writes the system's ANSI code page).
void WriteHelperSettings(const std::wstring& file, const std::wstring& dir)
{
    std::string ini;
    const std::pair<const char*, std::string> entries[] = {
        {"安装目录", ToCodePage(936, dir)}, {"升级文件夹", ToCodePage(936, dir + L"\\Updata")},
        {"配置文件名", "Config.ini"},       {"新版本号", "2.0"},
        {"是否运行主程序", "真"},           {"日志文件", ToCodePage(936, dir + L"\\updater\\update.log")},
    };
    for (const auto& [key, value] : entries)
        ini = IniWrite(ini, "目录", key, value);
    WriteAll(file, ini, CREATE_ALWAYS);
}

void CopyFolder(const std::wstring& from, const std::wstring& to)
{
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((from + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            CopyFolder(from + L"\\" + name, to + L"\\" + name);
        else
            CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE);
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const std::wstring dir = Directory();
#if SAMPLE_VERSION == 1
    CopyFolder(dir + L"\\package", dir + L"\\Updata");
    WriteHelperSettings(dir + L"\\updater\\Sample.ini", dir);
    std::wstring commandLine = L"\"" + dir + L"\\updater\\Sample.exe\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        Log(dir, L"version 1: started the helper");
    }
    // To show a main program that is slow to exit; the helper waits for it.
    wchar_t delay[16] = L"";
    if (GetEnvironmentVariableW(L"SAMPLE_EXIT_DELAY_MS", delay, 16) > 0)
        Sleep(static_cast<DWORD>(_wtoi(delay)));
#else
    const auto version = IniRead(ReadAll(dir + L"\\Config.ini"), "版本", "版本号");
    Log(dir, L"version 2: running, Config.ini says " +
                 (version ? FromCodePage936(*version) : std::wstring(L"nothing")));
#endif
    return 0;
}
