// Files: attributes, full paths, whole-file reads, atomic writes, deletion
// and the test for a file that another process holds.
#include "win32.h"

#include <algorithm>
#include <string>

namespace {

DWORD Attributes(const Text& path)
{
    return GetFileAttributesW(FilePath(path).c_str());
}

// The original's owner and permissions go to the file that replaces it, so
// that a per-file entry (say "Users: Modify" under Program Files) survives.
// Best effort: taking the owner needs a privilege that users rarely hold.
void CopySecurity(const std::wstring& from, const std::wstring& to)
{
    const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    GetFileSecurityW(from.c_str(), wanted, nullptr, 0, &needed);
    if (needed == 0)
        return;
    std::vector<unsigned char> descriptor(needed);
    if (!GetFileSecurityW(from.c_str(), wanted, descriptor.data(), needed, &needed))
        return;
    if (!SetFileSecurityW(to.c_str(), wanted, descriptor.data()))
        SetFileSecurityW(to.c_str(), DACL_SECURITY_INFORMATION, descriptor.data());
}

}  // namespace

std::wstring FullPath(const std::wstring& path)
{
    if (path.empty())
        return std::wstring();
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return std::wstring();
    std::wstring full(size, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
    if (n == 0 || n >= size)
        return std::wstring();
    full.resize(n);
    return full;
}

std::wstring FilePath(const Text& path)
{
    const std::wstring wide = ToWide(path);
    const std::wstring full = FullPath(wide);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\')
        return L"\\\\?\\" + full;
    if (full.size() >= 3 && full.compare(0, 2, L"\\\\") == 0 && full[2] != L'?' && full[2] != L'.')
        return L"\\\\?\\UNC\\" + full.substr(2);
    return wide;
}

// The whole of an open file, at most limit bytes; a file that shrinks while
// it is read gives what it still had.
static bool ReadOpenFile(HANDLE file, std::string& bytes, uint64_t limit)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || static_cast<uint64_t>(size.QuadPart) > limit)
        return false;
    bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(bytes.size() - done);
        if (!ReadFile(file, &bytes[done], want, &got, nullptr))
            return false;
        if (got == 0)
            break;
        done += got;
    }
    bytes.resize(done);
    return true;
}

bool ReadFileBytes(const std::wstring& path, std::string& bytes, uint64_t limit)
{
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    return ReadOpenFile(file.get(), bytes, limit);
}

// The new content goes to a temporary file beside the original, is flushed,
// and then takes the original's place in one rename, so a kill at any moment
// leaves the old file or the new one. Not ReplaceFileW: Wine's moves the
// original out of the way first, and a kill there leaves no file at all.
// The rename drops the original's hard links and alternate streams. The
// temporary name is fixed, so a leftover from a killed run is overwritten;
// it never turns hidden or system, which would make CREATE_ALWAYS fail.
bool ReplaceAtomically(const std::wstring& path, const std::string& bytes)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return false;
    const DWORD hiddenOrSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const std::wstring temporary = path + L".~new";
    SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);  // a leftover of an older helper
    {
        UniqueFile file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return false;
        size_t done = 0;
        bool written = true;
        while (written && done < bytes.size()) {
            DWORD put = 0;
            const DWORD want = static_cast<DWORD>(bytes.size() - done);
            written = WriteFile(file.get(), bytes.data() + done, want, &put, nullptr) && put > 0;
            done += put;
        }
        if (!written || !FlushFileBuffers(file.get())) {
            file = UniqueFile();
            DeleteFileW(temporary.c_str());
            return false;
        }
    }
    if (exists) {
        CopySecurity(path, temporary);
        SetFileAttributesW(temporary.c_str(), attributes & ~hiddenOrSystem);
    }
    // A file held open without delete sharing makes the rename fail: the
    // original stays as it was.
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    if (exists && (attributes & hiddenOrSystem))
        SetFileAttributesW(path.c_str(), attributes);
    return true;
}

// Makes the file at the path writable: clears the read-only attribute of an
// existing file, and never creates, deletes or moves anything. True when the
// path names an existing file or folder that is not read-only afterwards.
bool PathOperation(const Text& path)
{
    const std::wstring wide = FilePath(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        attributes = GetFileAttributesW(wide.c_str());
    }
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_READONLY);
}

bool PathExists(const Text& path)
{
    return Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

bool GetFileSize(const Text& path, uint64_t& bytes)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(FilePath(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    bytes = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

bool IsDirectory(const Text& path)
{
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsLink(const Text& path)
{
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

Text NormalisePath(const Text& path)
{
    std::wstring full = FullPath(ToWide(path));
    if (full.empty())
        return Text();
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    CharUpperBuffW(&full[0], static_cast<DWORD>(full.size()));
    return ToText(full);
}

bool ReadWholeFile(const Text& path, std::string& bytes, uint64_t limit)
{
    return ReadFileBytes(FilePath(path), bytes, limit);
}

bool ReadFileRange(const Text& path, uint64_t offset, size_t size, std::string& bytes)
{
    UniqueFile file(CreateFileW(FilePath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!file || offset > static_cast<uint64_t>(INT64_MAX) ||
        !SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN))
        return false;
    bytes.assign(size, '\0');
    size_t done = 0;
    while (done < size) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
        if (!ReadFile(file.get(), &bytes[done], want, &got, nullptr))
            return false;
        if (got == 0)
            break;  // the end of the file
        done += got;
    }
    bytes.resize(done);
    return true;
}

bool WriteWholeFileAtomically(const Text& path, const std::string& bytes)
{
    return ReplaceAtomically(FilePath(path), bytes);
}

bool DeleteOneFile(const Text& path)
{
    const std::wstring wide = FilePath(path);
    if (DeleteFileW(wide.c_str()))
        return true;
    // The copies aside keep their original's read-only attribute.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
        return false;
    if (DeleteFileW(wide.c_str()))
        return true;
    SetFileAttributesW(wide.c_str(), attributes);
    return false;
}

namespace {

// The final path of what was opened against the path as spelled: a link
// anywhere on the way (the file, a folder above it) makes them differ.
// A short name in the spelling does too, which only costs the log.
bool IsAtSpelledPath(HANDLE file, const std::wstring& path)
{
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(file, &final[0], static_cast<DWORD>(final.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return false;
        if (n < final.size()) {
            final.resize(n);
            break;
        }
        final.resize(n + 1);
    }
    return CompareStringOrdinal(final.c_str(), static_cast<int>(final.size()), path.c_str(),
                                static_cast<int>(path.size()), TRUE) == CSTR_EQUAL;
}

// Never through a link: FILE_FLAG_OPEN_REPARSE_POINT opens a link itself,
// which is then refused, and the final path catches a system that follows
// it anyway (Wine) and a link among the folders. A second name (a hard
// link) would make the log another file's too.
UniqueFile OpenLogHandle(const std::wstring& path, DWORD access, DWORD creation)
{
    const bool creates = creation == CREATE_NEW;
    UniqueFile file(CreateFileW(path.c_str(), access | (creates ? DELETE : 0),
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, creation,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return file;
    BY_HANDLE_FILE_INFORMATION information;
    const DWORD refused = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    if (!GetFileInformationByHandle(file.get(), &information) || (information.dwFileAttributes & refused) ||
        information.nNumberOfLinks != 1 || !IsAtSpelledPath(file.get(), path)) {
        if (creates) {  // made through a link in a folder: gone again with the handle
            FILE_DISPOSITION_INFO gone = {TRUE};
            SetFileInformationByHandle(file.get(), FileDispositionInfo, &gone, sizeof gone);
        }
        SetLastError(ERROR_ACCESS_DENIED);
        return UniqueFile();
    }
    return file;
}

bool WriteAll(HANDLE file, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD put = 0;
        const DWORD want = static_cast<DWORD>(bytes.size() - done);
        if (!WriteFile(file, bytes.data() + done, want, &put, nullptr) || put == 0)
            return false;
        done += put;
    }
    return true;
}

}  // namespace

bool ReadLogFile(const Text& path, std::string& bytes)
{
    bytes.clear();
    const std::wstring wide = FilePath(path);
    UniqueFile file = OpenLogHandle(wide, GENERIC_READ, OPEN_EXISTING);
    if (!file)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    return ReadOpenFile(file.get(), bytes, MaxFileBytes);
}

// CREATE_NEW, never OPEN_ALWAYS: a link whose target is missing is a name
// that exists, so the create fails instead of making the target.
bool AppendToLogFile(const Text& path, const std::string& bytes)
{
    const std::wstring wide = FilePath(path);
    UniqueFile file = OpenLogHandle(wide, FILE_APPEND_DATA, OPEN_EXISTING);
    if (!file && GetLastError() == ERROR_FILE_NOT_FOUND)
        file = OpenLogHandle(wide, FILE_APPEND_DATA, CREATE_NEW);
    return file && WriteAll(file.get(), bytes);
}

// Without std::to_wstring, which brings in MinGW's wide printf (about 25 KB).
static std::wstring DecimalText(unsigned long value)
{
    std::wstring digits;
    do {
        digits.insert(digits.begin(), static_cast<wchar_t>(L'0' + value % 10));
        value /= 10;
    } while (value);
    return digits;
}

// The cut file is the helper's own: created new under a name no earlier
// run used (a planted file or link there makes the create fail), with the
// folder's default security, then renamed over the log's name, which a
// rename replaces and never follows.
bool ReplaceLogFile(const Text& path, const std::string& bytes)
{
    const std::wstring wide = FilePath(path);
    DWORD attributes = 0;
    {
        UniqueFile log = OpenLogHandle(wide, GENERIC_READ, OPEN_EXISTING);
        BY_HANDLE_FILE_INFORMATION information;
        if (!log || !GetFileInformationByHandle(log.get(), &information))
            return false;
        attributes = information.dwFileAttributes;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY)
        return false;
    const std::wstring temporary =
        wide + L".~new" + DecimalText(GetCurrentProcessId()) + L"-" + DecimalText(GetTickCount());
    bool written = false;
    {
        UniqueFile file = OpenLogHandle(temporary, GENERIC_WRITE, CREATE_NEW);
        if (!file)
            return false;
        written = WriteAll(file.get(), bytes) && FlushFileBuffers(file.get());
    }
    const DWORD hiddenOrSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (!written ||
        !MoveFileExW(temporary.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    if (attributes & hiddenOrSystem)
        SetFileAttributesW(wide.c_str(), attributes & (hiddenOrSystem | FILE_ATTRIBUTE_ARCHIVE));
    return true;
}

bool RenameFolder(const Text& from, const Text& to)
{
    return MoveFileExW(FilePath(from).c_str(), FilePath(to).c_str(), 0) != 0;
}

bool IsHeld(const std::wstring& path)
{
    // Opened and closed, never truncated: OPEN_EXISTING changes nothing.
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return !file && GetLastError() == ERROR_SHARING_VIOLATION;
}

bool IsHeldByAnotherProcess(const Text& path)
{
    return IsHeld(FilePath(path));
}

WriteAccess WriteAccessOf(const std::wstring& path)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file)
        return WriteAccess::Free;
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return WriteAccess::Held;
    if (error != ERROR_ACCESS_DENIED)
        return WriteAccess::Free;  // gone, or no file: the copy's own checks decide
    // A read-only file refuses the open too; XCOPY /R clears the attribute
    // first, so what counts is whether that is allowed.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        UniqueFile attributesOnly(
            CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, share, nullptr, OPEN_EXISTING, 0, nullptr));
        return attributesOnly ? WriteAccess::Free : WriteAccess::Denied;
    }
    return WriteAccess::Denied;
}

bool GetFreeBytes(const Text& path, uint64_t& bytes)
{
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(FilePath(path).c_str(), &available, nullptr, nullptr))
        return false;
    bytes = available.QuadPart;
    return true;
}

namespace {

// What a copy carries over; the rest (compressed, sparse...) is the volume's.
const DWORD CopiedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A leftover at a fixed temporary name goes first, never its target if it
// is a link, so that the copy is a new file and never written through
// whatever was there.
bool ClearWay(const std::wstring& path)
{
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    return DeleteItself(path);
}

// A fixed buffer, so that a file of any size takes the same memory.
bool CopyBytes(HANDLE from, HANDLE to)
{
    const DWORD chunk = 1 << 20;
    std::vector<char> buffer(chunk);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(from, buffer.data(), chunk, &got, nullptr))
            return false;
        if (got == 0)
            return true;
        for (DWORD done = 0; done < got;) {
            DWORD put = 0;
            if (!WriteFile(to, buffer.data() + done, got - done, &put, nullptr) || put == 0)
                return false;
            done += put;
        }
    }
}

}  // namespace

// MoveFileExW refuses to replace a read-only file; one that stays must
// stay read-only.
bool RenameOver(const std::wstring& from, const std::wstring& to)
{
    const DWORD attributes = GetFileAttributesW(to.c_str());
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
                          !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    if (readOnly)
        SetFileAttributesW(to.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    const DWORD error = GetLastError();
    if (readOnly)
        SetFileAttributesW(to.c_str(), attributes);
    SetLastError(error);
    return false;
}

// The copy is whole, flushed and dressed as the original (attributes,
// times, security) under its temporary name before the one rename that
// puts it in place. The temporary name is fixed, so that a killed run's
// leftover is replaced and not left beside it.
bool CopyDurably(const std::wstring& from, const std::wstring& to)
{
    UniqueFile source(CreateFileW(from.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    BY_HANDLE_FILE_INFORMATION information;
    if (!source || !GetFileInformationByHandle(source.get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    const std::wstring temporary = to + L".~copy";
    if (!ClearWay(temporary))
        return false;
    bool whole = false;
    {
        UniqueFile copy(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!copy)
            return false;
        // The times after the last write, so that no write moves them again.
        whole = CopyBytes(source.get(), copy.get()) &&
                SetFileTime(copy.get(), &information.ftCreationTime, nullptr, &information.ftLastWriteTime) &&
                FlushFileBuffers(copy.get());
    }
    source = UniqueFile();
    if (whole) {
        CopySecurity(from, temporary);
        const DWORD attributes = information.dwFileAttributes & CopiedAttributes;
        whole = SetFileAttributesW(temporary.c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL) &&
                RenameOver(temporary, to);
    }
    if (!whole) {
        SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(temporary.c_str());
    }
    return whole;
}

bool SnapshotFile(const Text& path, const Text& snapshot)
{
    return CopyDurably(FilePath(path), FilePath(snapshot));
}

// A rename keeps the source's attributes with it.
bool MoveReplacing(const Text& from, const Text& to)
{
    return RenameOver(FilePath(from), FilePath(to));
}
