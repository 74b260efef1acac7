// The run-time services: the only way the program reaches the operating
// system. One Win32 source implements them for the executable; the native
// tests link a fake of the same functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Code page 936 bytes. The program never holds any other encoding in it.
using Text = std::string;
using Routine = void (*)();
using QueryCloseHandler = bool (*)();

enum class ControlKind { GroupBox, Label };

struct ControlDescription {
    ControlKind kind;
    const char* name;
    int parent;  // index into the description's controls, or -1 for the window
    int left, top, width, height;
    Text text;
    bool waitCursor;
};

struct WindowDescription {
    int left, top, width, height;  // outer size; the frame is a thin border
    Text title;
    bool waitCursor;
    std::vector<ControlDescription> controls;  // in creation order
    Routine onCreated;                         // event 0
    QueryCloseHandler onQueryClose;            // event 1
};

struct RunResult {
    bool started = false;
    uint32_t exitCode = 0;   // only when waited for
    bool endUnseen = false;  // waited for, but its end or exit code could not be had
};

// A name or a relative path below a folder in the system's own UTF-16, so
// that names which code page 936 cannot hold stay apart. Never shown.
using NativeName = std::u16string;

struct DirectoryEntry {
    NativeName name;
    NativeName key;  // the name as the file system matches it (case folded)
    bool isDirectory = false;
    bool hiddenOrSystem = false;
    bool isLink = false;  // a reparse point: junction, symbolic link, mount
    uint64_t size = 0;
    uint64_t lastWrite = 0;
};

// Which file or folder a path reaches, however it is spelled.
struct FileIdentity {
    uint32_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity& other) const
    {
        return volume == other.volume && index == other.index;
    }
};

// A lock that both threads take: an SRWLOCK on Win32, a std::mutex in the
// native tests. Zero at start; never copied.
struct ProgramLock {
    void* state = nullptr;
};
void AcquireLock(ProgramLock& lock);
void ReleaseLock(ProgramLock& lock);

// Holds a lock for a scope.
class LockHeld {
public:
    explicit LockHeld(ProgramLock& lock) : lock_(lock) { AcquireLock(lock_); }
    ~LockHeld() { ReleaseLock(lock_); }
    LockHeld(const LockHeld&) = delete;
    LockHeld& operator=(const LockHeld&) = delete;

private:
    ProgramLock& lock_;
};

// Lifetime
void RegisterExitRoutine(Routine routine);
void ShowStartupWindow(const WindowDescription& description);
void RunMessageLoop();
[[noreturn]] void EndProgram(int exitCode);
// Owned by the progress window, which is disabled while the box is open.
int ShowMessageBox(const Text& message, unsigned style, const Text& title);
void HideStartupWindow();
// The same, without waiting for the window to be gone: Wine without a
// window manager waits 2 s for an X window to be withdrawn.
void HideStartupWindowSoon();
void StartThread(Routine routine);

// The two platform steps under EndProgram.
[[noreturn]] void WaitForever();
[[noreturn]] void EndProcess(int exitCode);

// Texts
Text GetExeFileName();
// A native name in code page 936, for the log only ("?" for what it cannot hold).
Text NativeNameText(const NativeName& name);
// The local time as "YYYY-MM-DD HH:MM:SS".
Text LocalTimeText();
Text GetExeDirectory();
int FindText(const Text& text, const Text& sought, int start = 1, bool ignoreCase = false);
Text LeftText(const Text& text, int count);

// Settings. Texts read from files or the environment end at their first NUL.
Text ReadIniValue(const Text& file, const Text& section, const Text& key, const Text& defaultValue);
bool WriteIniValue(const Text& file, const Text& section, const Text& key, const Text& value);
Text ReadEnvironmentVariable(const Text& name);

// Processes
// currentDirectory empty: the child inherits the helper's. A waited-for
// command whose interpreter starts no console program of its own (the
// removal) needs no console at all.
RunResult RunProgram(const Text& commandLine, bool wait, int windowMode,
                     const Text& currentDirectory = Text(), bool startsConsolePrograms = true);
// Ends every waited-for command still running, and what it started; none
// starts after it. They also end with the helper, however it ends.
void StopWaitedCommands();
// Whether the helper runs with an elevated token; false when it cannot tell.
bool IsElevated();
// A program started unwaited, as RunProgram starts it (the command line, the
// helper's current directory, the window), with the token of the user's
// shell (the desktop's Explorer) when that shell runs unelevated.
enum class ShellStartOutcome { Started, NoShell, ShellElevated, Failed };
struct ShellStart {
    ShellStartOutcome outcome = ShellStartOutcome::Failed;
    Text failedCall;  // Failed: the call that failed and its error code
};
ShellStart RunProgramAsShellUser(const Text& commandLine, int windowMode);
Text GetSystemDirectoryPath();
// False when another helper already holds the claim for this key (any
// text, taken as it is); a helper may hold several, until it ends.
bool ClaimSingleInstance(const Text& key);
void SleepMilliseconds(unsigned milliseconds);
uint64_t MillisecondsSinceStart();
// Since this process was created: what its start took before its first line.
uint64_t MillisecondsSinceProgramStart();

// Files
const uint64_t MaxFileBytes = 16 * 1024 * 1024;  // a larger file counts as unreadable
bool PathOperation(const Text& path);
bool PathExists(const Text& path);
// The size of an existing file, of any size; false for a folder.
bool GetFileSize(const Text& path, uint64_t& bytes);
bool IsDirectory(const Text& path);
bool IsLink(const Text& path);
// Full, upper-cased path without a trailing backslash (a root keeps its own);
// empty when it cannot be formed.
Text NormalisePath(const Text& path);
bool GetFileIdentity(const Text& path, FileIdentity& identity);
// The folder and every folder above it up to its root, as the file system
// resolves them (through links); false when the folder cannot be opened.
bool GetFolderChain(const Text& path, std::vector<FileIdentity>& chain);
// A file over limit counts as unreadable.
bool ReadWholeFile(const Text& path, std::string& bytes, uint64_t limit = MaxFileBytes);
// Up to size bytes from offset (fewer at the end of the file).
bool ReadFileRange(const Text& path, uint64_t offset, size_t size, std::string& bytes);
bool WriteWholeFileAtomically(const Text& path, const std::string& bytes);
// A read-only file too.
bool DeleteOneFile(const Text& path);
// The log's file, only ever as the helper's own: opened at its path as
// spelled, never through a link (the file or a folder above it), a file of
// one name only; false when it cannot be had so.
// True with no bytes when there is no file yet.
bool ReadLogFile(const Text& path, std::string& bytes);
// Appends in one write, so that a kill loses whole lines at most; creates
// the file when there is none.
bool AppendToLogFile(const Text& path, const std::string& bytes);
// The log replaced by bytes in one rename, from a file created new under a
// name of its own beside it; nothing of another file is carried over.
bool ReplaceLogFile(const Text& path, const std::string& bytes);
// A durable copy of the file beside it, of any size, with its attributes
// (read-only too), times and security, so that putting it back needs no
// room: one rename.
bool SnapshotFile(const Text& path, const Text& snapshot);
// One rename, over a file that is there (a read-only one too); a running
// program's file may be renamed, never overwritten.
bool MoveReplacing(const Text& from, const Text& to);
// One rename of a folder, on its volume; false when "to" exists.
bool RenameFolder(const Text& from, const Text& to);
// The entries of root\relative (relative empty: root itself); false when the
// folder cannot be listed.
bool ListDirectory(const Text& root, const NativeName& relative, std::vector<DirectoryEntry>& entries);
bool FilesHaveSameBytes(const Text& rootA, const Text& rootB, const NativeName& relative);
// Files and folders below a root, by the system's own names.
bool ExistsBelow(const Text& root, const NativeName& relative);
// True when a folder stands there afterwards.
bool MakeFolderBelow(const Text& root, const NativeName& relative);
bool RemoveEmptyFolderBelow(const Text& root, const NativeName& relative);
// A read-only file too; true when no file is there afterwards.
bool DeleteFileBelow(const Text& root, const NativeName& relative);
// One rename of fromRoot\relative to toRoot\relative on one volume, over a
// file there (a read-only one too) only when replace is set.
bool MoveBelow(const Text& fromRoot, const Text& toRoot, const NativeName& relative, bool replace);
// A durable copy of fromRoot\relative at toRoot\relative, of any size, with
// the source's attributes, times and security: written under a temporary
// name beside it, flushed, then one rename over what is there (a read-only
// file too), so that the name holds the old file or the whole new one at
// every instant. Works across volumes. The folder must exist.
bool CopyBelow(const Text& fromRoot, const Text& toRoot, const NativeName& relative);
// What was written to root\relative is on the disk.
bool FlushFileBelow(const Text& root, const NativeName& relative);
// Opens root\relative so that nobody may write it (reading and deleting
// shared) until ReleaseHeldFiles; false when it cannot.
bool HoldFileBelow(const Text& root, const NativeName& relative);
void ReleaseHeldFiles();
// root\relative with everything below it, never through a link (a link is
// removed, not its target); true when nothing is left there.
bool RemoveTreeBelow(const Text& root, const NativeName& relative);
// The key of path relative to folder, as ListDirectory's keys join with "\";
// empty when path does not lie below folder.
NativeName KeyBelow(const Text& folder, const Text& path);
// A name, or names joined with "\", as the file system matches it: what
// ListDirectory gives as keys.
NativeName KeyOf(const NativeName& name);
// True while the file exists and another process holds it so that it
// cannot be opened for writing (a read-only file is not held).
bool IsHeldByAnotherProcess(const Text& path);
// Whether an existing file could be written now: free (a read-only file
// whose attribute may be cleared is free), held by another process (it may
// be let go), or denied to this user (it will not be).
enum class WriteAccess { Free, Held, Denied };
WriteAccess GetWriteAccess(const Text& root, const NativeName& relative);
// The bytes that the user may still write on the path's volume.
bool GetFreeBytes(const Text& path, uint64_t& bytes);

// Security: who may change a file or folder.
// One entry of a DACL; an object ACE's SID is not read (sid empty).
struct AccessEntry {
    bool allow = true;
    Text sid;  // "S-1-5-18"
    uint32_t mask = 0;
    uint8_t flags = 0;  // the ACE's own: inheritance, inherit-only
};
struct PathSecurity {
    Text owner;
    bool nullDacl = false;  // everyone holds every right
    std::vector<AccessEntry> dacl;
};
// The owner and DACL of root\relative itself (relative empty: root), a link
// as itself where the system can (Wine opens its target); false when they
// cannot be had.
bool GetSecurityBelow(const Text& root, const NativeName& relative, PathSecurity& security);
// The SID of the user the helper runs as; empty when it cannot be had.
Text GetUserSid();
// The path that the file system resolves it to, links followed, in
// NormalisePath's form; empty when it cannot be formed.
Text ResolvedPath(const Text& path);
