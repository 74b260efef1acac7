// Stands in for the command interpreter in the end-to-end tests, named as
// TEST_INTERPRETER (the prefix's cmd.exe runs it in its place; a COMSPEC
// naming it never runs it): logs how it was called, then holds on as long
// as the test asks.
//   FAKE_CMD_LOG       file to append the command line and the current folder to (UTF-8)
//   FAKE_CMD_SLEEP_MS  how long to stay (default 0; -1 or "forever" until killed)
//   FAKE_CMD_SLEEP_IF  stay only when the command line holds this text
//   FAKE_CMD_EXIT      exit code (default 0, or the real interpreter's)
//   FAKE_CMD_REAL      the real interpreter, run first with the same arguments
//                      and waited for (before the stay): a command that does its
//                      work and then fails, or then holds on
//   FAKE_CMD_DONE      file to create once the real interpreter has ended, when
//                      this one stays
//   FAKE_CMD_EXCLUDE   a list file handed to the real XCOPY as /EXCLUDE: what
//                      it names is left out, as Windows' XCOPY leaves out
//                      hidden files (Wine's copies them)
#include <windows.h>

#include <cwchar>
#include <string>

static std::wstring Variable(const wchar_t* name)
{
    wchar_t value[512];
    const DWORD n = GetEnvironmentVariableW(name, value, 512);
    return n > 0 && n < 512 ? std::wstring(value, n) : std::wstring();
}

static std::string Utf8(const std::wstring& wide)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string bytes(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &bytes[0], n, nullptr,
                            nullptr);
    return bytes;
}

int wmain()
{
    const std::wstring log = Variable(L"FAKE_CMD_LOG");
    if (!log.empty()) {
        wchar_t directory[MAX_PATH * 2] = L"";
        GetCurrentDirectoryW(MAX_PATH * 2, directory);
        const std::string line =
            "cmdline: " + Utf8(GetCommandLineW()) + "\r\ncwd: " + Utf8(directory) + "\r\n";
        // Shared, append-only: parallel helpers may log to the same file.
        HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            CloseHandle(file);
        }
    }
    DWORD realCode = 0;
    const std::wstring real = Variable(L"FAKE_CMD_REAL");
    if (!real.empty()) {
        // The arguments: what follows this program's own (quoted) path.
        const std::wstring own = GetCommandLineW();
        size_t rest = own[0] == L'"' ? own.find(L'"', 1) + 1 : own.find(L' ');
        std::wstring commandLine = L"\"" + real + L"\"" + (rest < own.size() ? own.substr(rest) : L"");
        const std::wstring exclude = Variable(L"FAKE_CMD_EXCLUDE");
        if (!exclude.empty() && commandLine.find(L" XCOPY ") != std::wstring::npos)
            commandLine += L" /EXCLUDE:" + exclude;
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &process)) {
            WaitForSingleObject(process.hProcess, INFINITE);
            GetExitCodeProcess(process.hProcess, &realCode);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    const std::wstring only = Variable(L"FAKE_CMD_SLEEP_IF");
    const bool stays = only.empty() || std::wstring(GetCommandLineW()).find(only) != std::wstring::npos;
    const std::wstring sleep = stays ? Variable(L"FAKE_CMD_SLEEP_MS") : std::wstring();
    const std::wstring done = Variable(L"FAKE_CMD_DONE");
    if (stays && !done.empty())
        CloseHandle(CreateFileW(done.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    if (sleep == L"forever" || sleep == L"-1")
        Sleep(INFINITE);
    else if (!sleep.empty())
        Sleep(static_cast<DWORD>(wcstoul(sleep.c_str(), nullptr, 10)));
    const std::wstring code = Variable(L"FAKE_CMD_EXIT");
    return code.empty() ? static_cast<int>(realCode) : static_cast<int>(wcstol(code.c_str(), nullptr, 10));
}
