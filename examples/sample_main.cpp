// A sample main program that updates itself through the helper.
//
// At every start, as a main program should: it puts a new helper that an
// update had to keep aside (updater\Sample.exe.new) in place, and reads how
// the helper's last run ended (its log's last line) and whether the update
// folder is still there; an update left over is handed to the helper again,
// but not for ever.
// Version 1 then hands an update over: it puts the prepared update folder in
// place, fills in the helper's settings file (once it knows that every path
// fits code page 936), starts the helper (elevated when it cannot write its
// own folder) and exits. Version 2 records the version that the helper wrote
// into its config file and how the last update ended.
//
// Layout, beside this program (Sample.exe):
//   updater\Sample.exe   the helper, renamed after the main program
//   package\             the prepared update (here shipped, not downloaded)
//   Config.ini           this program's configuration
#include <windows.h>
#include <shellapi.h>

#include <cstring>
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
[[maybe_unused]] void WriteHelperSettings(const std::wstring& file, const std::wstring& dir)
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

// The helper reads and writes code page 936 only: a path that it cannot
// spell would name another file. WC_NO_BEST_FIT_CHARS keeps a look-alike
// from passing for the character.
[[maybe_unused]] bool FitsCodePage936(const std::wstring& text)
{
    BOOL usedDefault = FALSE;
    WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0,
                        nullptr, &usedDefault);
    return !usedDefault;
}

bool StartsWith(const std::string& line, const char* start)
{
    return line.compare(0, strlen(start), start) == 0;
}

// How the helper's last run ended, from its log: its "结果=" line, or empty
// when it was cut off (or there is no log); and how many runs were tried
// since the last one that succeeded.
std::string LastResult(const std::wstring& dir, int& runsSinceSuccess)
{
    const std::string log = ReadAll(dir + L"\\updater\\update.log");
    std::string result;
    runsSinceSuccess = 0;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find("\r\n", at);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(at, end - at);
        if (StartsWith(line, "开始=")) {
            result.clear();
            ++runsSinceSuccess;
        } else if (StartsWith(line, "结果=")) {
            result = line;
            if (line == "结果=成功")
                runsSinceSuccess = 0;
        }
        at = end + 2;
    }
    return result;
}

// An update that the helper could not replace itself with waits beside it.
void PutKeptHelperInPlace(const std::wstring& dir)
{
    const std::wstring helper = dir + L"\\updater\\Sample.exe";
    if (GetFileAttributesW((helper + L".new").c_str()) != INVALID_FILE_ATTRIBUTES &&
        MoveFileExW((helper + L".new").c_str(), helper.c_str(), MOVEFILE_REPLACE_EXISTING))
        Log(dir, L"put the kept new helper in place");
}

bool CanWriteIn(const std::wstring& dir)
{
    HANDLE probe = CreateFileW((dir + L"\\~write-test").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return GetLastError() != ERROR_ACCESS_DENIED;
    CloseHandle(probe);
    return true;
}

// The helper runs with the install directory as its current directory: the
// main program it starts afterwards inherits it. Where this user may not
// write the install (Program Files), the helper is started elevated: it asks
// for no elevation itself.
bool StartHelper(const std::wstring& dir)
{
    const std::wstring helper = dir + L"\\updater\\Sample.exe";
    if (!CanWriteIn(dir)) {
        SHELLEXECUTEINFOW execute = {};
        execute.cbSize = sizeof execute;
        execute.lpVerb = L"runas";
        execute.lpFile = helper.c_str();
        execute.lpDirectory = dir.c_str();
        execute.nShow = SW_SHOWNORMAL;
        return ShellExecuteExW(&execute) != FALSE;
    }
    std::wstring commandLine = L"\"" + helper + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &startup,
                        &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// Tries of one update before the program gives up on it and tells its user:
// a file that stays held fails every try the same way.
const int MaxTries = 3;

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
    PutKeptHelperInPlace(dir);
    int tries = 0;
    const std::string last = LastResult(dir, tries);
    const bool updatePending = GetFileAttributesW((dir + L"\\Updata").c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!last.empty())
        Log(dir, L"the last update ended " + FromCodePage936(last));
    if (updatePending) {
        // The last run failed or was cut off: the helper puts back or
        // finishes what it left, then tries the update again.
        if (tries < MaxTries && StartHelper(dir)) {
            Log(dir, L"an update was left over: started the helper again");
            return 0;
        }
        // A real program tells its user here (the log says why), and does
        // not hand a new update over on top of it.
        Log(dir, L"an update was left over: given up after " + std::to_wstring(tries) + L" tries");
        return 0;
    }
#if SAMPLE_VERSION == 1
    if (!FitsCodePage936(dir)) {
        Log(dir, L"version 1: the install path does not fit code page 936; no update");
        return 0;
    }
    CopyFolder(dir + L"\\package", dir + L"\\Updata");
    WriteHelperSettings(dir + L"\\updater\\Sample.ini", dir);
    if (StartHelper(dir))
        Log(dir, L"version 1: started the helper");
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
