// The helper's elevation: whether it has it, the main program started
// without it, and a place for the single-instance claims that only the
// Administrators can reach.
#include "win32.h"

#include <sddl.h>

#include <vector>

namespace {

bool TokenIsElevated(HANDLE token, bool& elevated)
{
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
        return false;
    elevated = elevation.TokenIsElevated != 0;
    return true;
}

ShellStart Failed(const char* call)
{
    return ShellStart{ShellStartOutcome::Failed, Text(call) + "失败:" + std::to_string(GetLastError())};
}

}  // namespace

bool IsElevated()
{
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return false;
    const UniqueHandle token(raw);
    bool elevated = false;
    return TokenIsElevated(token.get(), elevated) && elevated;
}

// The shell's token, as installers start a program after an install: the
// desktop belongs to the user's Explorer, which runs with the user's
// filtered token even when the user is an administrator.
ShellStart RunProgramAsShellUser(const Text& commandLine, int windowMode)
{
    std::wstring buffer = ToWide(commandLine);  // the call may write into it
    if (buffer.empty())
        return ShellStart{ShellStartOutcome::Failed, "命令行不是代码页936"};
    buffer.push_back(L'\0');
    const HWND shell = GetShellWindow();
    if (!shell)
        return ShellStart{ShellStartOutcome::NoShell, Text()};
    DWORD processId = 0;
    GetWindowThreadProcessId(shell, &processId);
    if (processId == 0)
        return Failed("GetWindowThreadProcessId");
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process)
        return Failed("OpenProcess");
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process.get(), TOKEN_DUPLICATE | TOKEN_QUERY, &raw))
        return Failed("OpenProcessToken");
    const UniqueHandle shellToken(raw);
    bool elevated = false;
    if (!TokenIsElevated(shellToken.get(), elevated))
        return Failed("GetTokenInformation");
    if (elevated)
        return ShellStart{ShellStartOutcome::ShellElevated, Text()};
    raw = nullptr;
    if (!DuplicateTokenEx(shellToken.get(),
                          TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT |
                              TOKEN_ADJUST_SESSIONID,
                          nullptr, SecurityImpersonation, TokenPrimary, &raw))
        return Failed("DuplicateTokenEx");
    const UniqueHandle token(raw);
    // The helper's current directory, as RunProgram leaves it to the child;
    // the environment is the user's own, built from the token's profile.
    std::wstring directory(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), &directory[0]);
        if (n == 0)
            return Failed("GetCurrentDirectoryW");
        if (n < directory.size()) {
            directory.resize(n);
            break;
        }
        directory.assign(n, L'\0');
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(windowMode == 1 ? SW_HIDE : SW_SHOWNORMAL);
    PROCESS_INFORMATION started = {};
    if (!CreateProcessWithTokenW(token.get(), 0, nullptr, &buffer[0], CREATE_NEW_CONSOLE, nullptr,
                                 directory.c_str(), &startup, &started))
        return Failed("CreateProcessWithTokenW");
    const UniqueHandle thread(started.hThread), child(started.hProcess);
    return ShellStart{ShellStartOutcome::Started, Text()};
}

namespace {

// Looked up: Wine 8 exports none of them but CreateBoundaryDescriptorW, a
// stub; an import would keep the helper from loading there.
struct NamespaceCalls {
    using CreateBoundary = HANDLE(WINAPI*)(LPCWSTR, ULONG);
    using AddSid = BOOL(WINAPI*)(HANDLE*, PSID);
    using DeleteBoundary = VOID(WINAPI*)(HANDLE);
    using CreateNamespace = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPVOID, LPCWSTR);
    using OpenNamespace = HANDLE(WINAPI*)(LPVOID, LPCWSTR);
    CreateBoundary createBoundary = nullptr;
    AddSid addSid = nullptr;
    DeleteBoundary deleteBoundary = nullptr;
    CreateNamespace createNamespace = nullptr;
    OpenNamespace openNamespace = nullptr;

    NamespaceCalls()
    {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        Find(kernel, "CreateBoundaryDescriptorW", createBoundary);
        Find(kernel, "AddSIDToBoundaryDescriptor", addSid);
        Find(kernel, "DeleteBoundaryDescriptor", deleteBoundary);
        Find(kernel, "CreatePrivateNamespaceW", createNamespace);
        Find(kernel, "OpenPrivateNamespaceW", openNamespace);
    }
    bool Complete() const
    {
        return createBoundary && addSid && deleteBoundary && createNamespace && openNamespace;
    }
    template <typename F>
    static void Find(HMODULE module, const char* name, F& call)
    {
        call = module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
    }
};

const NamespaceCalls& Calls()
{
    static const NamespaceCalls calls;
    return calls;
}

class Boundary {
public:
    explicit Boundary(const std::wstring& name) : handle_(Calls().createBoundary(name.c_str(), 0)) {}
    ~Boundary()
    {
        if (handle_)
            Calls().deleteBoundary(handle_);
    }
    Boundary(const Boundary&) = delete;
    Boundary& operator=(const Boundary&) = delete;
    HANDLE* Address() { return &handle_; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

struct LocalMemory {
    using Type = PSECURITY_DESCRIPTOR;
    static PSECURITY_DESCRIPTOR None() { return nullptr; }
    static void Close(PSECURITY_DESCRIPTOR memory) { LocalFree(memory); }
};

}  // namespace

// Only the Administrators and SYSTEM, whatever the token's default DACL.
SECURITY_ATTRIBUTES* AdministratorsOnly()
{
    static const Owned<LocalMemory> descriptor([] {
        PSECURITY_DESCRIPTOR made = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;BA)(A;;GA;;;SY)",
                                                                  SDDL_REVISION_1, &made, nullptr))
            made = nullptr;
        return made;
    }());
    static SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.get(), FALSE};
    return descriptor ? &attributes : nullptr;
}

// Each claim has a namespace of its own: a boundary named after it and
// bound to the Administrators, which a program without their rights can
// neither create nor open, and the claim's name as its prefix too, since a
// prefix is resolved among the process's own namespaces and two alike could
// send a name into the other one. Kept open until the helper ends: a
// namespace whose last handle closes is gone, and with it the claim.
ClaimPlace AdministratorsNamespace(const std::wstring& claimName)
{
    const NamespaceCalls& calls = Calls();
    if (!calls.Complete())
        return ClaimPlace::NoNamespaces;
    static std::vector<HANDLE> held;
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sidSize))
        return ClaimPlace::NoNamespaces;
    Boundary boundary(claimName);
    if (!boundary.get() || !calls.addSid(boundary.Address(), sid))
        return ClaimPlace::NoNamespaces;
    SECURITY_ATTRIBUTES* attributes = AdministratorsOnly();
    // Another helper's namespace may close between the two calls: a few tries.
    for (int tries = 0; tries < 3; ++tries) {
        HANDLE space = calls.createNamespace(attributes, boundary.get(), claimName.c_str());
        if (!space && GetLastError() == ERROR_ALREADY_EXISTS)
            space = calls.openNamespace(boundary.get(), claimName.c_str());
        else if (!space)
            return ClaimPlace::NoNamespaces;  // this token is outside the boundary
        if (space) {
            held.push_back(space);
            return ClaimPlace::Namespace;
        }
    }
    // There and not to be opened: its creator is gone while another process
    // still holds it. Taken, as far as this helper can tell.
    return ClaimPlace::Unreachable;
}
