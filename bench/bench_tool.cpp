// Measures programs from the Windows side, where Wine's process start and
// window creation are part of what is measured:
//   bench_tool time [--cwd DIR] [--hide] (--line "COMMAND LINE" | PROGRAM [ARG...])
//       runs it, waits, prints "qpc_start=<the counter just before
//       CreateProcessW> ms=<elapsed> exit=<code>"; --line passes the command
//       line as it is, for quoting exactly as the helper quotes
//   bench_tool, no arguments (built as started_mark, a window program: the
//   main program that the helper starts)
//       writes "qpc_mark=<the counter at its first line>" to started.txt
//       beside itself; the counter is the system's, so the two subtract
//   bench_tool startup PROGRAM [ARG...]
//       prints "ms=<from just before CreateProcessW to a visible top-level window
//       of the process or one it started>", then ends that process tree
//   bench_tool memory [--kill-after MS] PROGRAM [ARG...]
//       samples GetProcessMemoryInfo until the process ends (or MS pass, then
//       ends its tree); prints peak PrivateUsage and PeakWorkingSetSize in KB
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

static double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

static LARGE_INTEGER Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

// The C runtime's quoting rules, so that the child's argv is ours.
static std::wstring Quoted(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

static std::wstring CommandLine(int first, int argc, wchar_t** argv)
{
    // The program is always quoted, as the helper quotes the interpreter.
    std::wstring line = L"\"" + std::wstring(argv[first]) + L"\"";
    for (int i = first + 1; i < argc; ++i)
        line += L" " + Quoted(argv[i]);
    return line;
}

static bool Start(std::wstring line, const wchar_t* directory, bool hide, PROCESS_INFORMATION& process)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (hide) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    line.push_back(L'\0');
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, directory, &startup,
                        &process)) {
        fwprintf(stderr, L"cannot start %ls: error %lu\n", line.c_str(), GetLastError());
        return false;
    }
    CloseHandle(process.hThread);
    return true;
}

// Starts argv[i] with the arguments after it; start is the time just before
// CreateProcessW. Returns 0, or the exit code for a failure.
static int StartProgram(int argc, wchar_t** argv, int i, PROCESS_INFORMATION& process, LARGE_INTEGER& start)
{
    if (i >= argc)
        return 2;
    const std::wstring line = CommandLine(i, argc, argv);
    start = Now();
    return Start(line, nullptr, false, process) ? 0 : 3;
}

// The process and every process it started, directly or not.
static std::set<DWORD> Tree(DWORD root)
{
    std::set<DWORD> tree = {root};
    std::vector<PROCESSENTRY32W> all;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return tree;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        all.push_back(entry);
    CloseHandle(snapshot);
    for (bool grew = true; grew;) {
        grew = false;
        for (const PROCESSENTRY32W& e : all)
            if (tree.count(e.th32ParentProcessID) && tree.insert(e.th32ProcessID).second)
                grew = true;
    }
    return tree;
}

static void EndTree(DWORD root, HANDLE rootHandle)
{
    // Children first: once the root is gone its pid could be reused.
    for (DWORD pid : Tree(root)) {
        if (pid == root)
            continue;
        if (HANDLE child = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
            TerminateProcess(child, 1);
            WaitForSingleObject(child, 5000);
            CloseHandle(child);
        }
    }
    TerminateProcess(rootHandle, 1);
    WaitForSingleObject(rootHandle, 5000);
}

struct WindowSearch {
    const std::set<DWORD>* pids;
    bool found;
};

static BOOL CALLBACK FindVisible(HWND window, LPARAM context)
{
    auto* search = reinterpret_cast<WindowSearch*>(context);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (search->pids->count(pid) && IsWindowVisible(window)) {
        search->found = true;
        return FALSE;
    }
    return TRUE;
}

static int Time(int argc, wchar_t** argv, int i)
{
    const wchar_t* directory = nullptr;
    bool hide = false;
    std::wstring line;
    for (; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--cwd" && i + 1 < argc)
            directory = argv[++i];
        else if (arg == L"--hide")
            hide = true;
        else if (arg == L"--line" && i + 1 < argc) {
            line = argv[++i];
            break;
        } else {
            line = CommandLine(i, argc, argv);
            break;
        }
    }
    if (line.empty())
        return 2;
    PROCESS_INFORMATION process = {};
    const LARGE_INTEGER start = Now();
    if (!Start(line, directory, hide, process))
        return 3;
    WaitForSingleObject(process.hProcess, INFINITE);
    const LARGE_INTEGER end = Now();
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    wprintf(L"qpc_start=%.3f ms=%.3f exit=%lu\n", Milliseconds({}, start), Milliseconds(start, end), code);
    return 0;
}

static int Startup(int argc, wchar_t** argv, int i)
{
    PROCESS_INFORMATION process = {};
    LARGE_INTEGER start;
    if (const int failed = StartProgram(argc, argv, i, process, start))
        return failed;
    bool found = false;
    LARGE_INTEGER seen = start;
    // 30 s is far beyond any start-up; past it something is broken.
    while (!found && Milliseconds(start, Now()) < 30000) {
        const std::set<DWORD> pids = Tree(process.dwProcessId);
        WindowSearch search = {&pids, false};
        EnumWindows(FindVisible, reinterpret_cast<LPARAM>(&search));
        seen = Now();
        found = search.found;
        if (!found && WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0)
            break;
    }
    EndTree(process.dwProcessId, process.hProcess);
    CloseHandle(process.hProcess);
    if (!found) {
        fwprintf(stderr, L"no visible window\n");
        return 1;
    }
    wprintf(L"ms=%.3f\n", Milliseconds(start, seen));
    return 0;
}

static int Memory(int argc, wchar_t** argv, int i)
{
    double killAfter = -1;
    if (i + 1 < argc && std::wstring(argv[i]) == L"--kill-after") {
        killAfter = wcstod(argv[i + 1], nullptr);
        i += 2;
    }
    PROCESS_INFORMATION process = {};
    LARGE_INTEGER start;
    if (const int failed = StartProgram(argc, argv, i, process, start))
        return failed;
    SIZE_T peakPrivate = 0, peakWorkingSet = 0;
    unsigned samples = 0, answered = 0;
    bool exited = false;
    for (;;) {
        PROCESS_MEMORY_COUNTERS_EX counters = {};
        counters.cb = sizeof counters;
        ++samples;
        if (GetProcessMemoryInfo(process.hProcess, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                 sizeof counters)) {
            ++answered;
            if (counters.PrivateUsage > peakPrivate)
                peakPrivate = counters.PrivateUsage;
            if (counters.PeakWorkingSetSize > peakWorkingSet)
                peakWorkingSet = counters.PeakWorkingSetSize;
        }
        if (WaitForSingleObject(process.hProcess, 2) == WAIT_OBJECT_0) {
            exited = true;
            break;
        }
        if (killAfter >= 0 && Milliseconds(start, Now()) >= killAfter)
            break;
    }
    if (!exited)
        EndTree(process.dwProcessId, process.hProcess);
    CloseHandle(process.hProcess);
    wprintf(L"private_kb=%lu peak_ws_kb=%lu samples=%u answered=%u %ls\n",
            static_cast<unsigned long>(peakPrivate / 1024), static_cast<unsigned long>(peakWorkingSet / 1024),
            samples, answered, exited ? L"exited" : L"killed");
    return answered ? 0 : 1;
}

// The main program's start, as the counter saw it.
static int MarkStart()
{
    const LARGE_INTEGER now = Now();
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    path = path.substr(0, path.find_last_of(L'\\') + 1) + L"started.txt";
    char text[64];
    const int length = snprintf(text, sizeof text, "qpc_mark=%.3f\n", Milliseconds({}, now));
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
    return 0;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc == 1)
        return MarkStart();
    if (argc < 3) {
        fwprintf(stderr, L"usage: bench_tool time|startup|memory ...\n");
        return 2;
    }
    const std::wstring command = argv[1];
    if (command == L"time")
        return Time(argc, argv, 2);
    if (command == L"startup")
        return Startup(argc, argv, 2);
    if (command == L"memory")
        return Memory(argc, argv, 2);
    fwprintf(stderr, L"unknown command %ls\n", argv[1]);
    return 2;
}
