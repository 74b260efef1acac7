// What the update changes before its copy (the version entry, the running
// helper's file moved aside) and putting it back: after a failed copy, or
// at once when the user confirms a close.
#include "changes.h"

#include "log.h"
#include "settings.h"

// The configuration as it was before the version write, kept beside it so
// that putting it back is one rename and needs no room. A file that exists
// but cannot be saved could not be put back: then nothing is written. A
// folder at its place is no configuration: the write fails on it.
struct SavedFile {
    enum { Absent, Saved, Unsaved } state = Absent;
    Text path;
    Text snapshot;
};

static SavedFile SaveFile(const Text& path)
{
    SavedFile saved;
    saved.path = path;
    saved.snapshot = path + ".~old";
    if (SnapshotFile(path, saved.snapshot))
        saved.state = SavedFile::Saved;
    else if (PathExists(path) && !IsDirectory(path))
        saved.state = SavedFile::Unsaved;
    return saved;
}

static void RestoreFile(const SavedFile& saved)
{
    if (saved.state == SavedFile::Saved)
        MoveReplacing(saved.snapshot, saved.path);
    else if (saved.state == SavedFile::Absent)
        DeleteOneFile(saved.path);
}

static void DiscardSnapshot(const SavedFile& saved)
{
    if (saved.state == SavedFile::Saved)
        DeleteOneFile(saved.snapshot);
}

// What the update has changed before its copy, and must put back when the
// copy fails or the user confirms a close.
struct Changes {
    SavedFile config;
    Text helperPath;
    bool helperMovedAside = false;  // to helperPath + ".old"
};

static void Undo(const Changes& changes)
{
    RestoreFile(changes.config);
    if (changes.helperMovedAside)
        MoveReplacing(changes.helperPath + ".old", changes.helperPath);
}

// From the version write until the copy is verified, a close that the user
// confirms puts the changes back; the lock orders it against the worker's
// own changes and their undoing.
static ProgramLock undoLock;
static Changes pending;
static bool undoPending = false;
static bool cancelled = false;

void BeginUpdate()
{
    LockHeld hold(undoLock);
    cancelled = false;
    undoPending = false;
    pending = Changes();
}

void CancelUpdate()
{
    LockHeld hold(undoLock);
    cancelled = true;
    StopWaitedCommands();  // before the put-back, or the copy could overwrite it
    if (undoPending)
        Undo(pending);
    undoPending = false;
    CloseLog("结果=已取消");
}

bool UpdateCancelled()
{
    LockHeld hold(undoLock);
    return cancelled;
}

// The snapshot and the version write, as one step that a close cannot cut.
// A write that fails (no such folder, read-only, held) leaves the old entry
// and the update goes on. Empty unless the update may not go on.
Text WriteVersion(const Text& mainConfigFile, const Text& version)
{
    LockHeld hold(undoLock);
    if (cancelled)
        return "已取消";
    const SavedFile saved = SaveFile(mainConfigFile);
    if (saved.state == SavedFile::Unsaved)
        return "配置文件无法保存 " + mainConfigFile;
    if (!WriteIniValue(mainConfigFile, VERSION_SECTION, VERSION_KEY, version)) {
        DiscardSnapshot(saved);
        Log(VERSION_KEY "=无法写入 " + mainConfigFile);
        return Text();
    }
    Log(VERSION_KEY "=" + version);
    pending.config = saved;
    undoPending = true;
    return Text();
}

// When the update ships a new copy of the running helper, its file is moved
// aside so that the copy can write the new one: a running program's file may
// be renamed, never overwritten. False when the move was refused.
bool MoveHelperAside(const Text& helperPath)
{
    LockHeld hold(undoLock);
    if (cancelled || !MoveReplacing(helperPath, helperPath + ".old"))
        return false;
    pending.helperPath = helperPath;
    pending.helperMovedAside = true;
    return true;
}

// After the copy: kept when it arrived, put back when it did not. False
// when a confirmed close has put it back already and is ending the program.
bool Settle(bool copied)
{
    LockHeld hold(undoLock);
    if (cancelled)
        return false;
    undoPending = false;
    if (copied)
        DiscardSnapshot(pending.config);
    else
        Undo(pending);
    return true;
}
