// Folders: listing in the system's own UTF-16 names, the identity of files
// and folders, and byte comparison of two files.
#include <cstring>

#include "win32.h"

namespace {

uint64_t Combine(DWORD high, DWORD low)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

std::wstring Wide(const NativeName& name)
{
    return std::wstring(name.begin(), name.end());
}

NativeName Native(const std::wstring& name)
{
    return NativeName(name.begin(), name.end());
}

// How the file system matches a name: without regard to case.
std::wstring Folded(std::wstring name)
{
    if (!name.empty())
        CharUpperBuffW(&name[0], static_cast<DWORD>(name.size()));
    return name;
}

std::wstring Below(const Text& root, const NativeName& relative)
{
    std::wstring path = FilePath(root);
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return relative.empty() ? path : path + L"\\" + Wide(relative);
}

UniqueFile OpenForIdentity(const std::wstring& path)
{
    // Backup semantics open folders too; no access right is needed.
    return UniqueFile(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

bool IdentityOf(HANDLE file, FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information))
        return false;
    identity.volume = information.dwVolumeSerialNumber;
    identity.index = Combine(information.nFileIndexHigh, information.nFileIndexLow);
    return true;
}

// Where the file system says the open folder lies, links resolved:
// "\\?\X:\..." or "\\?\UNC\server\share\...".
std::wstring FinalPath(HANDLE folder)
{
    const DWORD size = GetFinalPathNameByHandleW(folder, nullptr, 0, FILE_NAME_NORMALIZED);
    if (size == 0)
        return std::wstring();
    std::wstring path(size, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(folder, &path[0], size, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= size)
        return std::wstring();
    path.resize(n);
    return path;
}

// The length of the root of a "\\?\" path: "\\?\X:\" (with its backslash,
// without which it names the volume) or "\\?\UNC\server\share".
size_t RootLength(const std::wstring& path)
{
    const std::wstring unc = L"\\\\?\\UNC\\";
    if (path.compare(0, unc.size(), unc) != 0)
        return path.size() >= 7 ? 7 : path.size();
    const size_t server = path.find(L'\\', unc.size());
    if (server == std::wstring::npos)
        return path.size();
    const size_t share = path.find(L'\\', server + 1);
    return share == std::wstring::npos ? path.size() : share;
}

}  // namespace

bool ListDirectory(const Text& root, const NativeName& relative, std::vector<DirectoryEntry>& entries)
{
    entries.clear();
    WIN32_FIND_DATAW found;
    UniqueFind find(FindFirstFileW((Below(root, relative) + L"\\*").c_str(), &found));
    if (!find) {
        // An absent folder, or a file where a folder was looked for, holds nothing.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const DWORD attributes = found.dwFileAttributes;
        DirectoryEntry entry;
        entry.name = Native(name);
        entry.key = Native(Folded(name));
        entry.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.hiddenOrSystem = (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
        entry.isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entry.size = Combine(found.nFileSizeHigh, found.nFileSizeLow);
        entry.lastWrite = Combine(found.ftLastWriteTime.dwHighDateTime, found.ftLastWriteTime.dwLowDateTime);
        entries.push_back(entry);
    } while (FindNextFileW(find.get(), &found));
    return GetLastError() == ERROR_NO_MORE_FILES;
}

bool FilesHaveSameBytes(const Text& rootA, const Text& rootB, const NativeName& relative)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    UniqueFile first(CreateFileW(Below(rootA, relative).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    UniqueFile second(CreateFileW(Below(rootB, relative).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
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

WriteAccess GetWriteAccess(const Text& root, const NativeName& relative)
{
    return WriteAccessOf(Below(root, relative));
}

bool GetFileIdentity(const Text& path, FileIdentity& identity)
{
    const UniqueFile file = OpenForIdentity(FilePath(path));
    return file && IdentityOf(file.get(), identity);
}

// From the folder's real place, so that a folder reached through a link
// still yields the folders that really hold it; its spelled parents, when
// the system cannot say where it lies.
bool GetFolderChain(const Text& path, std::vector<FileIdentity>& chain)
{
    chain.clear();
    std::wstring place = FilePath(path);
    {
        const UniqueFile folder = OpenForIdentity(place);
        FileIdentity identity;
        if (!folder || !IdentityOf(folder.get(), identity))
            return false;
        chain.push_back(identity);
        const std::wstring final = FinalPath(folder.get());
        if (!final.empty())
            place = final;
    }
    while (!place.empty() && place.back() == L'\\')
        place.pop_back();
    const size_t root = RootLength(place);
    while (place.size() > root) {
        const size_t slash = place.find_last_of(L'\\');
        if (slash == std::wstring::npos || slash + 1 < root)
            break;
        place.resize(slash < root ? root : slash);  // a drive's root keeps its backslash
        const UniqueFile folder = OpenForIdentity(place);
        FileIdentity identity;
        if (folder && IdentityOf(folder.get(), identity))
            chain.push_back(identity);
    }
    return true;
}

NativeName KeyOf(const NativeName& name)
{
    return Native(Folded(Wide(name)));
}

NativeName KeyBelow(const Text& folder, const Text& path)
{
    std::wstring outer = Folded(FullPath(ToWide(folder)));
    const std::wstring inner = Folded(FullPath(ToWide(path)));
    while (!outer.empty() && outer.back() == L'\\')
        outer.pop_back();
    if (outer.empty() || inner.size() <= outer.size() + 1 || inner.compare(0, outer.size(), outer) != 0 ||
        inner[outer.size()] != L'\\')
        return NativeName();
    return Native(inner.substr(outer.size() + 1));
}

bool ExistsBelow(const Text& root, const NativeName& relative)
{
    return GetFileAttributesW(Below(root, relative).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeFolderBelow(const Text& root, const NativeName& relative)
{
    const std::wstring path = Below(root, relative);
    CreateDirectoryW(path.c_str(), nullptr);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveEmptyFolderBelow(const Text& root, const NativeName& relative)
{
    return RemoveDirectoryW(Below(root, relative).c_str()) != 0;
}

namespace {

// XCOPY /R keeps a source's read-only attribute; such a file must still go.
void ClearReadOnly(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
}

}  // namespace

bool DeleteFileBelow(const Text& root, const NativeName& relative)
{
    const std::wstring path = Below(root, relative);
    ClearReadOnly(path);
    return DeleteFileW(path.c_str()) || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

bool MoveBelow(const Text& fromRoot, const Text& toRoot, const NativeName& relative, bool replace)
{
    const std::wstring from = Below(fromRoot, relative), to = Below(toRoot, relative);
    if (replace)
        return RenameOver(from, to);
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool CopyBelow(const Text& fromRoot, const Text& toRoot, const NativeName& relative)
{
    return CopyDurably(Below(fromRoot, relative), Below(toRoot, relative));
}

// FlushFileBuffers needs a handle with GENERIC_WRITE, which a read-only
// file refuses: its attribute is cleared for the open only, the handle
// keeps its access.
bool FlushFileBelow(const Text& root, const NativeName& relative)
{
    const std::wstring path = Below(root, relative);
    const auto open = [&] {
        return UniqueFile(CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    UniqueFile file = open();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (!file && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        file = open();
        SetFileAttributesW(path.c_str(), attributes);
    }
    return file && FlushFileBuffers(file.get());
}

namespace {

// The worker holds, and a confirmed close on the main thread may let go.
ProgramLock heldLock;
std::vector<UniqueFile> heldFiles;

}  // namespace

bool HoldFileBelow(const Text& root, const NativeName& relative)
{
    // Read access, so that the share mode counts against a writer.
    UniqueFile file(CreateFileW(Below(root, relative).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    LockHeld hold(heldLock);
    heldFiles.push_back(std::move(file));
    return true;
}

void ReleaseHeldFiles()
{
    std::vector<UniqueFile> released;
    LockHeld hold(heldLock);
    released.swap(heldFiles);
}

namespace {

bool Gone(const std::wstring& path)
{
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool IsRealFolder(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

UniqueFile OpenEntry(const std::wstring& path, DWORD access)
{
    return UniqueFile(
        CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Where path's own entry lies: its folder as the file system resolves it,
// then its name; empty when the system cannot say.
std::wstring PlaceOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash + 1 == path.size())
        return std::wstring();
    std::wstring folder = path.substr(0, slash);
    if (folder.size() == RootLength(folder + L"\\") - 1)
        folder += L'\\';  // a drive's root keeps its backslash
    const UniqueFile opened = OpenForIdentity(folder);
    std::wstring place = opened ? FinalPath(opened.get()) : std::wstring();
    if (place.empty())
        return place;
    if (place.back() != L'\\')
        place += L'\\';
    return place + path.substr(slash + 1);
}

// Whether a handle is on the entry at place itself. Windows opens a link
// itself with FILE_FLAG_OPEN_REPARSE_POINT; Wine 8 opens a Unix symlink's
// target all the same, and DeleteFileW or RemoveDirectoryW there remove
// the target: such an entry must stay. A system that cannot say where a
// handle lies is trusted with its attributes.
bool IsAt(HANDLE entry, const std::wstring& place)
{
    const std::wstring final = FinalPath(entry);
    return place.empty() || final.empty() || Folded(final) == Folded(place);
}

bool IsFolderAt(const std::wstring& path, const std::wstring& place)
{
    const UniqueFile entry = OpenEntry(path, 0);
    return entry && IsAt(entry.get(), place);
}

// The entry itself, through one handle that is on it: read-only cleared,
// then deleted (a folder only when empty).
bool RemoveItself(const std::wstring& path, const std::wstring& place)
{
    const UniqueFile entry = OpenEntry(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (!entry || !IsAt(entry.get(), place))
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(entry.get(), &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
        const DWORD kept =
            information.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        FILE_BASIC_INFO basic = {};  // times of zero stay as they are
        basic.FileAttributes = kept ? kept : FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(entry.get(), FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition, sizeof disposition) !=
           0;
}

}  // namespace

bool DeleteItself(const std::wstring& path)
{
    return RemoveItself(path, PlaceOf(path));
}

// Breadth first, without recursion: each real folder is listed before
// anything in it goes, and the folders go deepest first. A link goes as a
// link, or stays where the platform cannot remove it without its target.
bool RemoveTreeBelow(const Text& root, const NativeName& relative)
{
    const std::wstring top = Below(root, relative);
    const DWORD attributes = GetFileAttributesW(top.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Gone(top);
    const std::wstring place = PlaceOf(top);
    if (!IsRealFolder(attributes) || !IsFolderAt(top, place)) {
        RemoveItself(top, place);
        return Gone(top);
    }
    std::vector<std::pair<std::wstring, std::wstring>> folders{{top, place}};  // path, place
    for (size_t i = 0; i < folders.size(); ++i) {
        std::vector<std::pair<std::wstring, DWORD>> entries;
        WIN32_FIND_DATAW found;
        UniqueFind find(FindFirstFileW((folders[i].first + L"\\*").c_str(), &found));
        if (!find)
            continue;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..")
                entries.emplace_back(name, found.dwFileAttributes);
        } while (FindNextFileW(find.get(), &found));
        find = UniqueFind();
        for (const auto& [name, entryAttributes] : entries) {
            const std::wstring path = folders[i].first + L"\\" + name;
            const std::wstring entryPlace =
                folders[i].second.empty() ? std::wstring() : folders[i].second + L"\\" + name;
            if (IsRealFolder(entryAttributes) && IsFolderAt(path, entryPlace))
                folders.emplace_back(path, entryPlace);
            else
                RemoveItself(path, entryPlace);
        }
    }
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        RemoveItself(folder->first, folder->second);
    return Gone(top);
}
