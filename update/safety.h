// What the worker may copy and remove, and whether a copy arrived.
#pragma once

#include <map>
#include <vector>

#include "../frame/services.h"

bool SafeForInterpreter(const std::vector<Text>& values);
bool IsAbsolutePath(const Text& path);
bool IsRootPath(const Text& normalised);
bool IsSameOrInside(const Text& inner, const Text& outer);
// The same file by its spelling or by the file system's identity.
bool IsSameFile(const Text& a, const Text& b);
// How many "\" characters end the path (never the trail byte of a character).
size_t TrailingBackslashes(const Text& path);

struct CopyInputs {
    Text commandInterpreter;
    Text updateFolder;
    Text installDir;
    Text helperDirectory;
};
// Why the copy and the removal may not run at all (empty: they may); a copy
// that may not run counts as failed.
Text CopyRefusal(const CopyInputs& inputs);

// A file or folder of the update, below its folder.
struct TreeEntry {
    NativeName path;       // as the system spells it, joined with "\"
    NativeName key;        // as the file system matches it
    DirectoryEntry entry;  // its metadata; the names are above
};
// What XCOPY /E copies: every file and folder that is not hidden or system.
struct UpdateTree {
    std::vector<TreeEntry> folders;
    std::vector<TreeEntry> files;
    bool holdsLink = false;  // a link's target is neither checked nor removed
};
using Destination = std::map<NativeName, DirectoryEntry>;  // by key

// False when a folder of the update cannot be listed.
bool WalkUpdate(const Text& updateFolder, UpdateTree& tree);
// The install directory where the update would land; false when a folder of
// it that exists cannot be listed.
bool ListDestination(const Text& installDir, const UpdateTree& tree, Destination& destination);
// What would stop the copy, looked at before anything changes: a file
// that another process holds, a file where the update has a folder or the
// other way round, too little room on the install directory's volume.
enum class Obstacle { None, Held, TypeClash, NoRoom };
struct PreCheck {
    Obstacle obstacle = Obstacle::None;
    NativeName file;  // the first file that stops it
};
PreCheck CheckCopyCanSucceed(const Text& installDir, const UpdateTree& tree, const Destination& before,
                             const NativeName& skipKey);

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
