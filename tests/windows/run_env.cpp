// Starts a program with some environment variables set and waits for it:
// "run_env NAME=VALUE ... -- program". Wine sets COMSPEC from its registry,
// so a test cannot hand it over from the Unix side.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv)
{
    int i = 1;
    for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
        std::wstring entry = argv[i];
        const size_t equals = entry.find(L'=');
        if (equals == std::wstring::npos)
            return 2;
        SetEnvironmentVariableW(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str());
    }
    if (i + 1 >= argc)
        return 2;
    std::wstring commandLine = L"\"" + std::wstring(argv[i + 1]) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return 3;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
