// The helper's own file services on real files, one check per sub-command;
// each prints "ok - ..." or "not ok - ..." lines and exits with the number
// of failures. The script prepares the files and checks what Linux sees.
//   services_check snapshot <file> <snapshot> <max MB of memory>
//   services_check cross <from root> <to root> <name>
//   services_check move <a> <b> <c>
//   services_check remove <root> <relative> whole|links
//   services_check hold <from root> <to root> <held name> <xcopy output>
//   services_check flush <root> <name>
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

#include "frame/services.h"

static int failures = 0;

// Prints one result line and adds a failure to the count that wmain returns. It does not stop the
// run, so later checks still execute after a failed one and may report failures that follow from
// it.
static void Check(bool good, const char* what)
{
    std::printf("%s - %s\n", good ? "ok" : "not ok", what);
    failures += good ? 0 : 1;
}

static Text Narrow(const std::wstring& wide)
{
    // The length -1 makes the count include the terminating null: L"ab" gives n = 3 and a string
    // of 2 bytes. The second call then writes 3 bytes, the last one onto the string's own
    // terminator. An empty name gives n = 1 and skips that call.
    const int n = WideCharToMultiByte(936, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(936, 0, wide.c_str(), -1, &text[0], n, nullptr, nullptr);
    return text;
}

// Passes the wide units on one by one, without the trip through code page 936 that Narrow makes.
static NativeName Native(const std::wstring& wide)
{
    return NativeName(wide.begin(), wide.end());
}

static DWORD Attributes(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str());
}

static bool Exists(const std::wstring& path)
{
    // Folders count as existing too, and so does nothing whose attributes cannot be read, whatever
    // the reason.
    return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

static bool ReadOnly(const std::wstring& path)
{
    // Exists has to come first: INVALID_FILE_ATTRIBUTES has all bits set, so a missing file would
    // otherwise pass as read-only.
    return Exists(path) && (Attributes(path) & FILE_ATTRIBUTE_READONLY);
}

static void SetReadOnly(const std::wstring& path)
{
    // The other attributes are kept. On a path that is not there the call fails and the result is
    // dropped, so callers that depend on the flag check it themselves.
    SetFileAttributesW(path.c_str(), Attributes(path) | FILE_ATTRIBUTE_READONLY);
}

// What a copy must preserve about a file. Two stamps are equal only if both files were found, so
// two missing files never match and cannot make a check pass. The creation time is recorded for
// Describe but left out of the comparison.
struct Stamp {
    bool found = false;
    DWORD attributes = 0;
    uint64_t size = 0, created = 0, lastWrite = 0;
    bool operator==(const Stamp& other) const
    {
        return found && other.found && attributes == other.attributes && size == other.size &&
               lastWrite == other.lastWrite;
    }
};

static uint64_t Ticks(const FILETIME& time)
{
    // The widening cast must come before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

static Stamp StampOf(const std::wstring& path)
{
    Stamp stamp;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return stamp;
    stamp.found = true;
    // Only these four bits are compared. Others, such as the archive bit, can change when a file
    // is written and would make a faithful copy look different.
    stamp.attributes = data.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY);
    stamp.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stamp.created = Ticks(data.ftCreationTime);
    stamp.lastWrite = Ticks(data.ftLastWriteTime);
    return stamp;
}

static void Describe(const char* what, const Stamp& stamp)
{
    // Lines that start with "# " are information beside the results and do not touch the failure
    // count.
    std::printf("# %s: attributes %lx, %llu bytes, created %llu, written %llu\n", what,
                static_cast<unsigned long>(stamp.attributes), static_cast<unsigned long long>(stamp.size),
                static_cast<unsigned long long>(stamp.created),
                static_cast<unsigned long long>(stamp.lastWrite));
}

// 2001-02-03 04:05:06.7 UTC: a time no copy would stamp by itself.
static bool SetOldTime(const std::wstring& path)
{
    // The attributes are saved, reduced to normal while the time is changed, and put back at the
    // end, so a read-only or hidden file leaves here with the same flags.
    const DWORD attributes = Attributes(path);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    bool set = false;
    {
        HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            // Counted in units of 100 nanoseconds, so the last seven digits, 7000000, are 0.7 s. A
            // copy that kept whole seconds only would fail the stamp comparison.
            const uint64_t ticks = 126254559067000000ull;
            FILETIME time = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
            // The null in the middle leaves the last-access time alone; creation and last write
            // both get the old time.
            set = SetFileTime(file, &time, nullptr, &time) != 0;
            CloseHandle(file);
        }
    }
    SetFileAttributesW(path.c_str(), attributes);
    return set;
}

static std::string Contents(const std::wstring& path)
{
    std::string bytes;
    // Sharing everything lets this open succeed beside a handle that is already writing or
    // deleting, provided that handle shares reading.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    // A marker instead of an empty string, so that a missing file differs from an empty one.
    if (file == INVALID_HANDLE_VALUE)
        return "(none)";
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

// The peak is a high-water mark for the whole life of the process and never falls. A difference of
// two readings therefore cannot be negative, and it shows only growth beyond the earlier peak.
static size_t PeakMemory()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakWorkingSetSize;
}

// The snapshot of a large read-only, hidden file with an old time, over a
// read-only leftover snapshot and its leftover temporary.
static void Snapshot(const std::wstring& file, const std::wstring& snapshot, long maxMegabytes)
{
    SetReadOnly(snapshot);
    SetReadOnly(snapshot + L".~copy");
    Check(SetOldTime(file), "the file's time set");
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    // Taken after the time and attributes are set, so this is the state that both the snapshot and
    // the untouched file are held to.
    const Stamp before = StampOf(file);
    Describe("file", before);
    const size_t peakBefore = PeakMemory();
    Check(SnapshotFile(Narrow(file), Narrow(snapshot)), "SnapshotFile succeeds");
    const size_t growth = PeakMemory() - peakBefore;
    std::printf("# peak working set grew by %lu KB\n", static_cast<unsigned long>(growth / 1024));
    const Stamp after = StampOf(snapshot);
    Describe("snapshot", after);
    Check(after == before, "the snapshot has the file's size, attributes and last-write time");
    Check((after.attributes & FILE_ATTRIBUTE_READONLY) != 0, "the snapshot is read-only");
    Check((after.attributes & FILE_ATTRIBUTE_HIDDEN) != 0, "the snapshot is hidden");
    Check(StampOf(file) == before, "the file is as it was");
    Check(!Exists(snapshot + L".~copy"), "no temporary is left");
    // The shift turns megabytes into bytes: a limit of 8 becomes 8388608. It binds tighter than
    // the comparison, so growth is compared with the shifted value.
    Check(growth < static_cast<size_t>(maxMegabytes) << 20,
          "the copy streams: the peak memory grew by little");
}

// to root is on another volume: a rename cannot get there, a copy can,
// over a read-only file too, and not into a folder that is not there.
static void Cross(const std::wstring& fromRoot, const std::wstring& toRoot, const std::wstring& name)
{
    const std::wstring from = fromRoot + L"\\" + name, to = toRoot + L"\\" + name;
    SetOldTime(from);
    SetReadOnly(from);
    // Set before either service runs: the failed move must leave this flag alone, and the copy
    // must get past it.
    SetReadOnly(to);
    const Stamp before = StampOf(from);
    const bool moved = MoveBelow(Narrow(fromRoot), Narrow(toRoot), Native(name), true);
    // Read before Exists makes further system calls, which could replace the error.
    std::printf("# MoveBelow's error: %lu\n", static_cast<unsigned long>(GetLastError()));
    Check(!moved && Exists(from), "MoveBelow to the other volume fails and leaves the file");
    Check(ReadOnly(to), "the file in the way stays read-only");
    Check(CopyBelow(Narrow(fromRoot), Narrow(toRoot), Native(name)),
          "CopyBelow to the other volume succeeds");
    Check(StampOf(to) == before, "the copy has the file's size, attributes and last-write time");
    Check(StampOf(from) == before, "the original is as it was");
    Check(!Exists(to + L".~copy"), "no temporary is left");
    Check(!CopyBelow(Narrow(fromRoot), Narrow(toRoot + L"\\absent"), Native(name)),
          "CopyBelow into a folder that is not there fails");
    Check(!Exists(toRoot + L"\\absent"), "and makes no folder");
}

// a over a read-only b; then b over c, which another handle holds
// without delete sharing: that fails, and c stays read-only.
static void Move(const std::wstring& a, const std::wstring& b, const std::wstring& c)
{
    const std::string bytesOfA = Contents(a), bytesOfC = Contents(c);
    SetReadOnly(b);
    SetReadOnly(c);
    const Stamp stampOfA = StampOf(a);
    Check(MoveReplacing(Narrow(a), Narrow(b)), "MoveReplacing over a read-only file succeeds");
    Check(!Exists(a) && Contents(b) == bytesOfA, "the file is at its new name");
    // The stamp was taken from a before the move, so the read-only flag set on b must not carry
    // over unless a had it as well.
    Check(StampOf(b) == stampOfA, "with its own attributes and time");
    HANDLE holder = CreateFileW(c.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    Check(holder != INVALID_HANDLE_VALUE, "the last file held without delete sharing");
    Check(!MoveReplacing(Narrow(b), Narrow(c)), "MoveReplacing over it fails");
    CloseHandle(holder);
    Check(ReadOnly(c) && Contents(c) == bytesOfC, "the held file is still read-only and whole");
    Check(Contents(b) == bytesOfA, "the moved file is still there");
}

// A tree with a read-only file and folder and a hidden system Thumbs.db;
// "links" when it holds links too, which may stay where the platform
// cannot remove a link by itself (the script checks their targets).
static void Remove(const std::wstring& root, const std::wstring& relative, const std::wstring& kind)
{
    const std::wstring top = root + L"\\" + relative;
    SetReadOnly(top + L"\\ro.txt");
    SetReadOnly(top + L"\\sub");
    SetFileAttributesW((top + L"\\sub\\Thumbs.db").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    Check(ReadOnly(top + L"\\ro.txt"), "a read-only file in the tree");
    std::printf("# the folder's attributes: %lx\n", static_cast<unsigned long>(Attributes(top + L"\\sub")));
    const bool removed = RemoveTreeBelow(Narrow(root), Native(relative));
    std::printf("# RemoveTreeBelow: %s\n", removed ? "true" : "false");
    // Fails in both directions: for true with something left, and for false with nothing left.
    // With links, either outcome is accepted as long as the answer is honest.
    Check(removed == !Exists(top), "RemoveTreeBelow is true exactly when nothing is left");
    if (kind == L"links")
        return;
    Check(removed, "RemoveTreeBelow succeeds");
    // A missing tree counts as removed, so repeating the call must succeed.
    Check(RemoveTreeBelow(Narrow(root), Native(relative)), "and again, with nothing there");
}

static DWORD RunXcopy(const std::wstring& from, const std::wstring& to, const std::wstring& output)
{
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    // cmd.exe is needed for the redirection of the output. /R lets XCOPY overwrite read-only
    // files, and /C makes it carry on after the held file refuses.
    std::wstring line = L"\"" + std::wstring(system) + L"\\cmd.exe\" /C XCOPY \"" + from + L"\" \"" + to +
                        L"\" /Y /R /C /E > \"" + output + L"\" 2>&1";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    // CreateProcessW may write into its command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process))
        return 9999;
    // After two minutes the wait gives up and the code read below is STILL_ACTIVE, 259. 9999
    // stands for a process that could not be started.
    WaitForSingleObject(process.hProcess, 120000);
    DWORD code = 9999;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return code;
}

// XCOPY over a folder where the helper holds one read-only file.
static void Hold(const std::wstring& fromRoot, const std::wstring& toRoot, const std::wstring& name,
                 const std::wstring& output)
{
    const std::wstring held = toRoot + L"\\" + name;
    const std::string bytes = Contents(held);
    SetReadOnly(held);
    Check(HoldFileBelow(Narrow(toRoot), Native(name)), "HoldFileBelow succeeds");
    Check(!HoldFileBelow(Narrow(toRoot), Native(L"absent")), "HoldFileBelow of no file fails");
    // This open shares everything, so a sharing violation can only come from what the existing
    // hold refuses. The error is read at once, before Check prints.
    HANDLE writer =
        CreateFileW(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    const DWORD error = GetLastError();
    Check(writer == INVALID_HANDLE_VALUE && error == ERROR_SHARING_VIOLATION,
          "while held, an open for writing meets a sharing violation");
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    Check(Contents(held) == bytes, "while held, the file can be read");
    // The answer is expected to be true although the holder is this very process.
    Check(IsHeldByAnotherProcess(Narrow(held)), "IsHeldByAnotherProcess cannot tell the helper's own hold");
    const std::wstring aside = held + L".aside";
    // The second rename runs only if the first worked, and it restores the name that XCOPY is to
    // meet next.
    Check(MoveReplacing(Narrow(held), Narrow(aside)) && MoveReplacing(Narrow(aside), Narrow(held)),
          "while held, the file can be renamed away and back");
    const DWORD code = RunXcopy(fromRoot, toRoot, output);
    std::printf("# XCOPY's exit code: %lu\n", static_cast<unsigned long>(code));
    std::printf("# the held read-only file's attributes after XCOPY /R: %lx\n",
                static_cast<unsigned long>(Attributes(held)));
    Check(Contents(held) == bytes, "XCOPY left the held file's bytes");
    ReleaseHeldFiles();
    // The same open as before, now expected to work. It also needs the read-only flag to be gone
    // by now, since that flag alone refuses write access.
    writer = CreateFileW(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
    Check(writer != INVALID_HANDLE_VALUE, "after ReleaseHeldFiles it opens for writing");
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    ReleaseHeldFiles();
}

static void Flush(const std::wstring& root, const std::wstring& name)
{
    const std::wstring path = root + L"\\" + name;
    SetReadOnly(path);
    const Stamp before = StampOf(path);
    const std::string bytes = Contents(path);
    // Windows flushes only through a handle with write access, which a read-only file refuses. The
    // next check makes sure that the flag, time and bytes are the same afterwards.
    Check(FlushFileBelow(Narrow(root), Native(name)), "FlushFileBelow of a read-only file succeeds");
    Check(StampOf(path) == before && Contents(path) == bytes, "the file is as it was, read-only too");
    Check(!FlushFileBelow(Narrow(root), Native(L"absent")), "FlushFileBelow of no file fails");
    // An empty name leaves the root folder itself as the target.
    Check(!FlushFileBelow(Narrow(root), NativeName()), "FlushFileBelow of a folder fails");
}

int wmain(int argc, wchar_t** argv)
{
    const std::wstring command = argc > 1 ? argv[1] : L"";
    // A limit that is not a number reads as 0, and no growth is below 0, so the memory check then
    // fails. Here argc counts the program and the sub-command too.
    if (command == L"snapshot" && argc == 5)
        Snapshot(argv[2], argv[3], _wtol(argv[4]));
    else if (command == L"cross" && argc == 5)
        Cross(argv[2], argv[3], argv[4]);
    else if (command == L"move" && argc == 5)
        Move(argv[2], argv[3], argv[4]);
    else if (command == L"remove" && argc == 5)
        Remove(argv[2], argv[3], argv[4]);
    else if (command == L"hold" && argc == 6)
        Hold(argv[2], argv[3], argv[4], argv[5]);
    else if (command == L"flush" && argc == 4)
        Flush(argv[2], argv[3]);
    else
        return 100;
    // No sub-command makes anywhere near 100 checks, so the 100 for wrong arguments cannot be
    // mistaken for a count of failures.
    return failures;
}
