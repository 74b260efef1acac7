// The update's tree, the install at its places, and the checks on both.
#pragma once

#include <functional>
#include <vector>

#include "../frame/services.h"

// What the tree keeps of an entry besides its names: at 10,000 files the
// names are most of the helper's memory, and they are held once.
struct Metadata {
    bool hiddenOrSystem = false;
    uint64_t size = 0;
    uint64_t lastWrite = 0;
};
// A file or folder of the update, below its folder: its path as the system
// spells it, joined with "\" (its key, as the file system matches it, is
// KeyOf(path): held once per file, the names would be twice the memory).
struct TreeEntry {
    NativeName path;
    Metadata entry;
};
// Whether the entry is the one of this key; never for an empty key.
bool HasKey(const TreeEntry& entry, const NativeName& key);
// What XCOPY /E may copy: every file and folder. Windows' XCOPY without /H
// leaves out hidden and system entries and what lies below them, Wine's
// copies them: such an entry (entry.hiddenOrSystem) is checked before the
// copy like any other but need not arrive.
struct UpdateTree {
    std::vector<TreeEntry> folders;
    std::vector<TreeEntry> files;
    bool holdsLink = false;  // a link's target is neither checked nor removed
};
// What the install holds at the place of one of the update's entries.
struct Place {
    bool exists = false;
    bool isDirectory = false;
    uint64_t size = 0;
    uint64_t lastWrite = 0;
};
// The install at the update's places, in the tree's order: a place for each
// of its folders and each of its files. Nothing else of the install is kept.
struct Destination {
    std::vector<Place> folders;
    std::vector<Place> files;
    // The install's own names of the files that it spells otherwise than
    // the update (by index of files, ascending): their path with it.
    std::vector<std::pair<size_t, NativeName>> spellings;
};

// False when a folder of the update cannot be listed.
bool WalkUpdate(const Text& updateFolder, UpdateTree& tree);
// The install directory where the update would land; false when a folder of
// it that exists cannot be listed.
bool ListDestination(const Text& installDir, const UpdateTree& tree, Destination& destination);
// What would stop the copy, looked at before anything changes: a file
// that another process holds or that this user may not write (unless it
// holds the update's bytes already), a file where the update has a folder
// or the other way round, too little room on the install directory's volume
// for every byte the update writes and keptAside, the bytes copied aside.
// skipKey (the running helper) is not looked at, but its room counts. A
// file that movedAside says the transaction moves aside before the copy is
// not opened here: the rename proves the same, one system call less.
enum class Obstacle { None, Held, Denied, TypeClash, NoRoom };
struct PreCheck {
    Obstacle obstacle = Obstacle::None;
    NativeName file;  // the first file that stops it
};
PreCheck CheckCopyCanSucceed(const Text& updateFolder, const Text& installDir, const UpdateTree& tree,
                             const Destination& before, const NativeName& skipKey, uint64_t keptAside,
                             const std::function<bool(const TreeEntry&)>& movedAside);

// Every file arrived: metadata proves it only where the destination's
// metadata before the copy differed from the source's; else the bytes do.
// skipKey (a file that cannot be replaced, the running helper) is left out.
struct Arrival {
    bool arrived;
    NativeName file;  // the first that did not
    const char* why;  // missing, size or bytes
};
Arrival CopyArrived(const Text& updateFolder, const Text& installDir, const UpdateTree& tree,
                    const Destination& before, const Destination& after, const NativeName& skipKey);
