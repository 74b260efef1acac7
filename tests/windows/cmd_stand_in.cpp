// The test prefix's C:\windows\system32\cmd.exe. The helper only ever starts
// the system's own interpreter, so a test chooses here what runs in its
// place: this program starts it with its own arguments, unchanged, waits for
// it and ends with its exit code.
//   TEST_INTERPRETER      the program to run (default: Wine's cmd, beside
//                         this one as wine_cmd.exe)
//   TEST_INTERPRETER_LOG  file to append this program's command line to (UTF-8)
#include <windows.h>
#include <winternl.h>

#include <string>

static std::wstring Variable(const wchar_t* name)
{
    wchar_t value[1024];
    const DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

static void Record(const std::wstring& log, const std::wstring& line)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string bytes(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), &bytes[0], n, nullptr,
                            nullptr);
    bytes = "cmdline: " + bytes + "\r\n";
    // Shared, append-only: parallel helpers may log to the same file.
    HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// The standard handles as inheritable copies: whoever started this program
// reads the interpreter's output from them (a test's "wine cmd /c").
static HANDLE Inheritable(DWORD which)
{
    HANDLE own = GetStdHandle(which), copy = nullptr;
    if (own && own != INVALID_HANDLE_VALUE)
        DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
    return copy;
}

int wmain()
{
    const std::wstring own = GetCommandLineW();
    const std::wstring log = Variable(L"TEST_INTERPRETER_LOG");
    if (!log.empty())
        Record(log, own);
    std::wstring target = Variable(L"TEST_INTERPRETER");
    if (target.empty()) {
        wchar_t path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        target = std::wstring(path, n);
        target = target.substr(0, target.find_last_of(L'\\') + 1) + L"wine_cmd.exe";
    }
    // The arguments: what follows this program's own name, quoted or not.
    size_t rest = 0;
    if (!own.empty() && own[0] == L'"') {
        rest = own.find(L'"', 1);
        rest = rest == std::wstring::npos ? own.size() : rest + 1;
    } else {
        rest = own.find_first_of(L" \t");
        rest = rest == std::wstring::npos ? own.size() : rest;
    }
    std::wstring commandLine = L"\"" + target + L"\"" + own.substr(rest);
    // What the interpreter starts (a test's FAKE_CMD_REAL, say) is the
    // real cmd again, never this choice once more.
    SetEnvironmentVariableW(L"TEST_INTERPRETER", nullptr);
    SetEnvironmentVariableW(L"TEST_INTERPRETER_LOG", nullptr);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = Inheritable(STD_INPUT_HANDLE);
    startup.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
    startup.hStdError = Inheritable(STD_ERROR_HANDLE);
    // Detached as this program is (the helper's removal): else Wine would
    // open a console window for the interpreter. A program that a test
    // starts from the shell has Wine's console of the shell instead (no
    // console the API can see), which its children must share to write to
    // the test's pipe: only the process parameters tell the two apart.
    PROCESS_BASIC_INFORMATION basic = {};
    const bool detached =
        NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic,
                                  nullptr) == 0 &&
        basic.PebBaseAddress->ProcessParameters->Reserved2[0] == nullptr;  // its console handle
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, detached ? DETACHED_PROCESS : 0,
                        nullptr, nullptr, &startup, &process))
        return 9009;  // the interpreter's own code for a command it cannot find
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
