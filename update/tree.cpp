// The update's tree: what it holds, what the install holds at its places,
// what would stop the copy, and whether the copy arrived.
#include "tree.h"

#include <algorithm>
#include <string_view>

#include "../frame/cp936.h"
#include "safety.h"

static NativeName Joined(const NativeName& parent, const NativeName& name)
{
    return parent.empty() ? name : parent + u"\\" + name;
}

static Metadata MetadataOf(const DirectoryEntry& entry)
{
    return {entry.hiddenOrSystem, entry.size, entry.lastWrite};
}

// Links are looked for below hidden folders too: the removal would follow
// any of them. What lies below a hidden folder counts as hidden itself.
static bool Walk(const Text& root, const TreeEntry& at, UpdateTree& tree)
{
    std::vector<DirectoryEntry> entries;
    if (!ListDirectory(root, at.path, entries))
        return false;
    for (const DirectoryEntry& entry : entries) {
        TreeEntry found{Joined(at.path, entry.name), MetadataOf(entry)};
        found.entry.hiddenOrSystem = entry.hiddenOrSystem || at.entry.hiddenOrSystem;
        if (entry.isLink) {
            tree.holdsLink = true;
        } else if (entry.isDirectory) {
            tree.folders.push_back(found);
            if (!Walk(root, found, tree))
                return false;
        } else {
            tree.files.push_back(found);
        }
    }
    return true;
}

bool WalkUpdate(const Text& updateFolder, UpdateTree& tree)
{
    tree = UpdateTree();
    return Walk(updateFolder, TreeEntry(), tree);
}

// Where the name of an entry below a root starts in its path or key: past
// its folder's, which ends at the last "\".
static size_t NameStart(const NativeName& below)
{
    const size_t slash = below.rfind(u'\\');
    return slash == NativeName::npos ? 0 : slash + 1;
}

// The walk spells a folder the same in all the paths below it.
static std::u16string_view FolderOf(const TreeEntry& entry)
{
    const size_t start = NameStart(entry.path);
    return std::u16string_view(entry.path).substr(0, start == 0 ? 0 : start - 1);
}

bool HasKey(const TreeEntry& entry, const NativeName& key)
{
    // A key is as long as its path: most entries are told apart for free.
    return !key.empty() && entry.path.size() == key.size() && KeyOf(entry.path) == key;
}

bool ListDestination(const Text& installDir, const UpdateTree& tree, Destination& destination)
{
    destination.folders.assign(tree.folders.size(), Place());
    destination.files.assign(tree.files.size(), Place());
    // The update's entries by their folders, so that each folder of the
    // install is listed once.
    struct Wanted {
        const TreeEntry* entry;
        Place* place;
        size_t file;  // its index in the tree's files; none for a folder
    };
    std::vector<Wanted> wanted;
    wanted.reserve(tree.folders.size() + tree.files.size());
    for (size_t i = 0; i < tree.folders.size(); ++i)
        wanted.push_back({&tree.folders[i], &destination.folders[i], NativeName::npos});
    for (size_t i = 0; i < tree.files.size(); ++i)
        wanted.push_back({&tree.files[i], &destination.files[i], i});
    destination.spellings.clear();
    std::stable_sort(wanted.begin(), wanted.end(), [](const Wanted& a, const Wanted& b) {
        return FolderOf(*a.entry) < FolderOf(*b.entry);
    });
    const auto byKey = [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.key < b.key; };
    std::vector<DirectoryEntry> entries;
    for (size_t first = 0, last = 0; first < wanted.size(); first = last) {
        const std::u16string_view folder = FolderOf(*wanted[first].entry);
        while (last < wanted.size() && FolderOf(*wanted[last].entry) == folder)
            ++last;
        if (!ListDirectory(installDir, NativeName(folder), entries))
            return false;
        std::sort(entries.begin(), entries.end(), byKey);
        DirectoryEntry probe;
        for (size_t i = first; i < last; ++i) {
            const NativeName& path = wanted[i].entry->path;
            probe.key = KeyOf(path.substr(NameStart(path)));
            const auto there = std::lower_bound(entries.begin(), entries.end(), probe, byKey);
            if (there == entries.end() || there->key != probe.key)
                continue;
            *wanted[i].place = {true, there->isDirectory, there->size, there->lastWrite};
            const size_t start = NameStart(path);
            if (wanted[i].file != NativeName::npos && path.compare(start, NativeName::npos, there->name) != 0)
                destination.spellings.emplace_back(wanted[i].file, path.substr(0, start) + there->name);
        }
    }
    std::sort(destination.spellings.begin(), destination.spellings.end());
    return true;
}

static bool SameMetadata(const Place& was, const Metadata& entry)
{
    return was.exists && !was.isDirectory && was.size == entry.size && was.lastWrite == entry.lastWrite;
}

// Room for cluster slack and XCOPY's own needs.
const uint64_t RoomMarginBytes = 1024 * 1024;
const uint64_t RoomMarginPerFileBytes = 4096;

PreCheck CheckCopyCanSucceed(const Text& updateFolder, const Text& installDir, const UpdateTree& tree,
                             const Destination& before, const NativeName& skipKey, uint64_t keptAside,
                             const std::function<bool(const TreeEntry&)>& movedAside)
{
    for (size_t i = 0; i < tree.folders.size(); ++i)
        if (before.folders[i].exists && !before.folders[i].isDirectory)
            return {Obstacle::TypeClash, tree.folders[i].path};
    // A replaced file frees nothing: it is kept aside until the commit.
    uint64_t needed = RoomMarginBytes + keptAside;
    for (size_t i = 0; i < tree.files.size(); ++i) {
        const TreeEntry& file = tree.files[i];
        const Place& there = before.files[i];
        // The running helper's new file is written too, beside it.
        needed += RoomMarginPerFileBytes + file.entry.size;
        if (HasKey(file, skipKey))
            continue;
        if (there.exists && there.isDirectory)
            return {Obstacle::TypeClash, file.path};
        // XCOPY writes every file, also one that looks like the update's:
        // only one that already holds the update's bytes may stay as it is.
        if (there.exists && !movedAside(file)) {
            const WriteAccess access = GetWriteAccess(installDir, file.path);
            if (access != WriteAccess::Free && !FilesHaveSameBytes(updateFolder, installDir, file.path))
                return {access == WriteAccess::Held ? Obstacle::Held : Obstacle::Denied, file.path};
        }
    }
    uint64_t free = 0;
    // A volume that does not say how much room it has is not refused.
    if (GetFreeBytes(installDir, free) && free < needed)
        return {Obstacle::NoRoom, NativeName()};
    return {};
}

Arrival CopyArrived(const Text& updateFolder, const Text& installDir, const UpdateTree& tree,
                    const Destination& before, const Destination& after, const NativeName& skipKey)
{
    for (size_t i = 0; i < tree.folders.size(); ++i)
        if (!tree.folders[i].entry.hiddenOrSystem &&
            !(after.folders[i].exists && after.folders[i].isDirectory))
            return {false, tree.folders[i].path, "缺失"};
    for (size_t i = 0; i < tree.files.size(); ++i) {
        const TreeEntry& file = tree.files[i];
        if (file.entry.hiddenOrSystem || HasKey(file, skipKey))
            continue;
        const Place& there = after.files[i];
        if (!there.exists || there.isDirectory)
            return {false, file.path, "缺失"};
        if (there.size != file.entry.size)
            return {false, file.path, "大小"};
        // XCOPY keeps the time; a file it could not replace keeps its own.
        const bool provedByMetadata =
            there.lastWrite == file.entry.lastWrite && !SameMetadata(before.files[i], file.entry);
        if (!provedByMetadata && !FilesHaveSameBytes(updateFolder, installDir, file.path))
            return {false, file.path, "内容"};
    }
    return {true, NativeName(), ""};
}
