// Processes and threads: the end of the process, the worker thread, started
// programs, the single-instance claim, time and the environment.
#include "win32.h"

#include <vector>

static_assert(sizeof(SRWLOCK) == sizeof(void*), "a ProgramLock holds an SRWLOCK");

void AcquireLock(ProgramLock& lock)
{
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock.state));
}

void ReleaseLock(ProgramLock& lock)
{
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock.state));
}

void WaitForever()
{
    for (;;)
        Sleep(INFINITE);
}

void EndProcess(int exitCode)
{
    ExitProcess(static_cast<UINT>(exitCode));
}

namespace {
// Nothing escapes a thread's entry: an exception would end the process
// with a crash code instead of through EndProgram.
DWORD WINAPI ThreadStart(LPVOID parameter)
{
    try {
        reinterpret_cast<Routine>(parameter)();
    } catch (...) {
        EndProgram(0);
    }
    return 0;
}
}  // namespace

void StartThread(Routine routine)
{
    UniqueHandle thread(CreateThread(nullptr, 0, ThreadStart, reinterpret_cast<LPVOID>(routine), 0, nullptr));
}

Text ReadEnvironmentVariable(const Text& name)
{
    const std::wstring wideName = ToWide(name);
    std::wstring value;
    DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    // The variable may change between the two calls; try again while it grows.
    while (size > 0) {
        value.assign(size, L'\0');
        const DWORD n = GetEnvironmentVariableW(wideName.c_str(), &value[0], size);
        if (n < size) {
            value.resize(n);
            return ToText(value.substr(0, value.find(L'\0')));
        }
        size = n;
    }
    return Text();
}

namespace {

// The waited-for commands run in a job that ends them when its last handle
// closes, which is when the helper ends: a confirmed close leaves no XCOPY
// running unobserved.
HANDLE CommandJob()
{
    static const UniqueHandle job([] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (created)
            SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return created;
    }());
    return job.get();
}

// Taken around the start of a waited-for command and around the stop, so
// that a command either starts before the stop, and is ended by it, or
// not at all.
SRWLOCK commandsLock = SRWLOCK_INIT;
bool commandsStopped = false;

}  // namespace

// Termination only begins when TerminateJobObject returns: wait, a little,
// until the job's processes are gone, so that none writes after this.
void StopWaitedCommands()
{
    HANDLE job = CommandJob();
    AcquireSRWLockExclusive(&commandsLock);
    commandsStopped = true;
    const bool terminated = job && TerminateJobObject(job, 1);
    ReleaseSRWLockExclusive(&commandsLock);
    if (!terminated)
        return;
    for (int tries = 0; tries < 200; ++tries) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
        if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                       sizeof accounting, nullptr) ||
            accounting.ActiveProcesses == 0)
            return;
        Sleep(10);
    }
}

namespace {

// The NUL device as the standard handles of a hidden command: its output
// then goes nowhere and needs no console host to draw it.
UniqueFile OpenNulDevice()
{
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    return UniqueFile(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, 0, nullptr));
}

#ifndef PROC_THREAD_ATTRIBUTE_JOB_LIST
#define PROC_THREAD_ATTRIBUTE_JOB_LIST 0x2000D  // Windows 10; not in every SDK's headers
#endif

// What a child is created with: inheritance limited to exactly the one
// handle, so that no other handle of the helper (its log, a job, a file)
// leaks into it; and, where the system can, the job it is created in, so
// that no instant exists at which it runs, or waits suspended, outside it.
class ChildAttributes {
public:
    ChildAttributes(HANDLE inherited, HANDLE job) : inherited_(inherited), job_(job)
    {
        const DWORD count = (inherited_ ? 1 : 0) + (job_ ? 1 : 0);
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        buffer_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
        if (count == 0 || size == 0 || !InitializeProcThreadAttributeList(list_, count, 0, &size))
            return;
        ready_ = true;
        inherits_ = inherited_ && UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                            &inherited_, sizeof inherited_, nullptr, nullptr);
        // Before Windows 10 this fails: the caller then assigns the job itself.
        inJob_ = job_ && UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_,
                                                   sizeof job_, nullptr, nullptr);
    }
    ~ChildAttributes()
    {
        if (ready_)
            DeleteProcThreadAttributeList(list_);
    }
    ChildAttributes(const ChildAttributes&) = delete;
    ChildAttributes& operator=(const ChildAttributes&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST List() const { return inherits_ || inJob_ ? list_ : nullptr; }
    bool Inherits() const { return inherits_; }
    bool CreatedInJob() const { return inJob_; }

private:
    HANDLE inherited_;
    HANDLE job_;
    std::vector<char> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool ready_ = false;
    bool inherits_ = false;
    bool inJob_ = false;
};

}  // namespace

RunResult RunProgram(const Text& commandLine, bool wait, int windowMode, const Text& currentDirectory,
                     bool startsConsolePrograms)
{
    RunResult result;
    std::wstring buffer = ToWide(commandLine);  // CreateProcessW may write into it
    if (buffer.empty())
        return result;  // nothing, or not code page 936: never a different command
    buffer.push_back(L'\0');
    const std::wstring directory = ToWide(currentDirectory);
    const bool hidden = windowMode == 1;
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = static_cast<WORD>(hidden ? SW_HIDE : SW_SHOWNORMAL);
    // Never the console of whoever started the helper: under Wine the
    // interpreter would write into its output, and a pipe that nobody drains
    // stops XCOPY for good. A hidden child writes to NUL; one that starts
    // console programs (XCOPY) keeps a console without a window, since a
    // detached interpreter would make the system open a visible one for
    // them; the removal, the interpreter's own, gets no console at all.
    const DWORD flags =
        hidden ? (startsConsolePrograms ? CREATE_NO_WINDOW : DETACHED_PROCESS) : CREATE_NEW_CONSOLE;
    const UniqueFile nul = hidden ? OpenNulDevice() : UniqueFile();
    HANDLE job = wait ? CommandJob() : nullptr;
    if (wait)
        AcquireSRWLockExclusive(&commandsLock);
    const bool stopped = wait && commandsStopped;
    PROCESS_INFORMATION process = {};
    bool created = false, assignLater = false;
    // In the job from its creation where the system can; else created
    // suspended and put in the job before it runs (a kill in between would
    // leave it suspended outside the job), before Windows 10 or where the
    // system will not create it in this job.
    for (HANDLE inList : {job, static_cast<HANDLE>(nullptr)}) {
        if (stopped)
            break;
        const ChildAttributes attributes(nul.get(), inList);
        const bool inherit = attributes.Inherits();
        if (inherit) {
            startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
            startup.StartupInfo.hStdInput = startup.StartupInfo.hStdOutput = startup.StartupInfo.hStdError =
                nul.get();
        }
        startup.lpAttributeList = attributes.List();
        assignLater = job && !attributes.CreatedInJob();
        const DWORD creation = flags | (attributes.List() ? EXTENDED_STARTUPINFO_PRESENT : 0) |
                               (assignLater ? CREATE_SUSPENDED : 0);
        created =
            CreateProcessW(nullptr, &buffer[0], nullptr, nullptr, inherit, creation, nullptr,
                           directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &process);
        if (created || !attributes.CreatedInJob())
            break;
    }
    UniqueHandle thread(created ? process.hThread : nullptr);
    UniqueHandle child(created ? process.hProcess : nullptr);
    if (created && assignLater) {
        // Where the helper itself is in a job that allows no other (before
        // Windows 8), the command runs outside one.
        AssignProcessToJobObject(job, child.get());
        ResumeThread(thread.get());
    }
    if (wait)
        ReleaseSRWLockExclusive(&commandsLock);
    if (!created)
        return result;
    result.started = true;
    if (wait) {
        DWORD code = 0;
        result.endUnseen = WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0 ||
                           !GetExitCodeProcess(child.get(), &code);
        result.exitCode = code;
    }
    return result;
}

Text GetSystemDirectoryPath()
{
    const UINT size = GetSystemDirectoryW(nullptr, 0);
    if (size == 0)
        return Text();
    std::wstring path(size, L'\0');
    const UINT n = GetSystemDirectoryW(&path[0], size);
    path.resize(n < size ? n : 0);
    return ToText(path);
}

bool ClaimSingleInstance(const Text& key)
{
    // Held until the process ends; the system releases them then.
    static std::vector<UniqueHandle> claims;
    // FNV-1a over the key: a mutex name cannot hold "\". A key that is no
    // code page 936 text (an install directory of stray bytes) by its bytes,
    // so that two of them stay apart.
    std::wstring units = ToWide(key);
    if (units.empty())
        for (unsigned char byte : key)
            units.push_back(static_cast<wchar_t>(0xF000 | byte));
    uint64_t hash = 1469598103934665603ull;
    for (wchar_t c : units) {
        hash ^= static_cast<uint16_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t name[64];
    wsprintfW(name, L"UpdateHelper-%08lx%08lx", static_cast<unsigned long>(hash >> 32),
              static_cast<unsigned long>(hash & 0xFFFFFFFFu));
    const std::wstring local = std::wstring(L"Local\\") + name;
    // Elevated, the claim is where only an administrator's program can take
    // it first; the name in Local\ is held as well, so that an unelevated
    // helper started later still finds it taken.
    const ClaimPlace place = IsElevated() ? AdministratorsNamespace(name) : ClaimPlace::NoNamespaces;
    if (place == ClaimPlace::Unreachable)
        return false;
    if (place == ClaimPlace::Namespace) {
        const std::wstring inNamespace = std::wstring(name) + L"\\" + name;
        UniqueHandle claim(CreateMutexW(AdministratorsOnly(), FALSE, inNamespace.c_str()));
        const bool first = claim && GetLastError() != ERROR_ALREADY_EXISTS;
        claims.push_back(std::move(claim));
        if (first)
            claims.push_back(UniqueHandle(CreateMutexW(nullptr, FALSE, local.c_str())));
        return first;
    }
    UniqueHandle claim(CreateMutexW(nullptr, FALSE, local.c_str()));
    const bool first = claim && GetLastError() != ERROR_ALREADY_EXISTS;
    claims.push_back(std::move(claim));
    return first;
}

void SleepMilliseconds(unsigned milliseconds)
{
    Sleep(milliseconds);
}

uint64_t MillisecondsSinceStart()
{
    return GetTickCount64();
}

uint64_t MillisecondsSinceProgramStart()
{
    FILETIME created, exited, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
        return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
    };
    return ticks(now) > ticks(created) ? (ticks(now) - ticks(created)) / 10000 : 0;
}
