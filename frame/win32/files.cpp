// Files and folders: attributes, full paths, listing, comparison, whole-file
// reads and atomic writes.
#include "win32.h"

#include <cstring>

namespace {

DWORD Attributes(const Text& path)
{
    return GetFileAttributesW(ToWide(path).c_str());
}

uint64_t Combine(DWORD high, DWORD low)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

}  // namespace

bool ReadFileBytes(const std::wstring& path, std::string& bytes)
{
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > 0x7FFFFFFF)
        return false;
    bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(bytes.size() - done);
        if (!ReadFile(file.get(), &bytes[done], want, &got, nullptr))
            return false;
        if (got == 0)
            break;
        done += got;
    }
    bytes.resize(done);
    return true;
}

// The new content goes to a temporary file beside the original, is flushed,
// and then takes the original's place in one rename, so a kill at any moment
// leaves the old file or the new one. Not ReplaceFileW: Wine's moves the
// original out of the way first, and a kill there leaves no file at all.
// The original's attributes are carried over; its permissions are those of
// the folder, as the temporary file's are. The temporary name is fixed, so
// a leftover from a killed run is simply overwritten.
bool ReplaceAtomically(const std::wstring& path, const std::string& bytes)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return false;
    const std::wstring temporary = path + L".~new";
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
    if (exists)
        SetFileAttributesW(temporary.c_str(), attributes);
    // A file held open without delete sharing makes the rename fail: the
    // original stays as it was.
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

// A file that starts with the UTF-16LE byte order mark is read and written

// Makes the file at the path writable: clears the read-only attribute of an
// existing file, and never creates, deletes or moves anything. True when the
// path names an existing file or folder that is not read-only afterwards.
bool PathOperation(const Text& path)
{
    const std::wstring wide = ToWide(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        attributes = GetFileAttributesW(wide.c_str());
    }
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_READONLY);
}

bool IsDirectory(const Text& path)
{
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Text NormalisePath(const Text& path)
{
    const std::wstring wide = ToWide(path);
    if (wide.empty())
        return Text();
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return Text();
    std::wstring full(size, L'\0');
    const DWORD n = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
    if (n == 0 || n >= size)
        return Text();
    full.resize(n);
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    CharUpperBuffW(&full[0], static_cast<DWORD>(full.size()));
    return ToText(full);
}

bool ReadWholeFile(const Text& path, std::string& bytes)
{
    return ReadFileBytes(ToWide(path), bytes);
}

bool WriteWholeFileAtomically(const Text& path, const std::string& bytes)
{
    return ReplaceAtomically(ToWide(path), bytes);
}

bool DeleteOneFile(const Text& path)
{
    return DeleteFileW(ToWide(path).c_str()) != 0;
}

std::vector<DirectoryEntry> ListDirectory(const Text& path)
{
    std::vector<DirectoryEntry> entries;
    WIN32_FIND_DATAW found;
    UniqueFind find(FindFirstFileW((ToWide(path) + L"\\*").c_str(), &found));
    if (!find)
        return entries;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        DirectoryEntry entry;
        entry.name = ToText(name);
        entry.isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.hiddenOrSystem =
            (found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
        entry.size = Combine(found.nFileSizeHigh, found.nFileSizeLow);
        entry.lastWrite = Combine(found.ftLastWriteTime.dwHighDateTime, found.ftLastWriteTime.dwLowDateTime);
        entries.push_back(entry);
    } while (FindNextFileW(find.get(), &found));
    return entries;
}

bool FilesHaveSameBytes(const Text& a, const Text& b)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    UniqueFile first(CreateFileW(ToWide(a).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    UniqueFile second(CreateFileW(ToWide(b).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!first || !second)
        return false;
    const DWORD chunk = 1 << 16;
    std::vector<char> bufferA(chunk), bufferB(chunk);
    for (;;) {
        DWORD gotA = 0, gotB = 0;
        if (!ReadFile(first.get(), bufferA.data(), chunk, &gotA, nullptr) ||
            !ReadFile(second.get(), bufferB.data(), chunk, &gotB, nullptr))
            return false;
        if (gotA != gotB || memcmp(bufferA.data(), bufferB.data(), gotA) != 0)
            return false;
        if (gotA == 0)
            return true;
    }
}

bool IsHeldByAnotherProcess(const Text& path)
{
    UniqueFile file(CreateFileW(ToWide(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return !file && GetLastError() == ERROR_SHARING_VIOLATION;
}
