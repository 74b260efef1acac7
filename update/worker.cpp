#include "worker.h"

#include <mutex>

#include "../frame/program.h"
#include "safety.h"
#include "settings.h"

enum : unsigned { ErrorIconOk = 0x10 };
enum : int { HiddenWindow = 1, NormalWindow = 2 };

// XCOPY's exit codes for "could not start the copy" and "disk write error".
enum : uint32_t { XcopyInitialisationError = 4, XcopyWriteError = 5 };

const unsigned ReleasePollMilliseconds = 100;
// One budget for the main program's exit and for every file the copy will
// write to be let go.
const uint64_t ReleaseWaitMilliseconds = 30000;
// A copy that did not arrive runs again after these pauses: an antivirus
// or an indexer often holds a new file for a moment.
const unsigned CopyRetryPausesMilliseconds[] = {1000, 3000};

static Text Quoted(const Text& text)
{
    return "\"" + text + "\"";
}

// XCOPY reads its arguments by the C runtime's rules, where a backslash before
// the closing quote escapes it; doubling the final backslashes keeps them.
static Text QuotedForXcopy(const Text& path)
{
    return Quoted(path + Text(TrailingBackslashes(path), '\\'));
}

Text CopyCommandLine(const Text& commandInterpreter, const Text& updateFolder, const Text& installDir)
{
    return Quoted(commandInterpreter) + " /C XCOPY " + QuotedForXcopy(updateFolder) + " " +
           QuotedForXcopy(installDir) + " /Y /R /C /E";
}

Text RemovalCommandLine(const Text& commandInterpreter, const Text& updateFolder)
{
    return Quoted(commandInterpreter) + " /C RMDIR " + Quoted(updateFolder) + " /S /Q";
}

Text LaunchCommandLine(const Text& mainProgram)
{
    return Quoted(mainProgram);
}

// The main program usually exits just after starting the helper; until it
// has, its file is locked and the copy could not replace it.
static void WaitForRelease(const Text& mainProgram, uint64_t deadline)
{
    while (IsHeldByAnotherProcess(mainProgram) && MillisecondsSinceStart() < deadline)
        SleepMilliseconds(ReleasePollMilliseconds);
}

// The configuration as it was before the version write, kept beside it so
// that putting it back is one rename and needs no room. A file that exists
// but cannot be saved could not be put back: then nothing is written.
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
    else if (PathExists(path))
        saved.state = SavedFile::Unsaved;
    return saved;
}

static void RestoreFile(const SavedFile& saved)
{
    if (saved.state == SavedFile::Saved)
        PutBack(saved.snapshot, saved.path);
    else if (saved.state == SavedFile::Absent)
        DeleteOneFile(saved.path);
}

static void DiscardSnapshot(const SavedFile& saved)
{
    if (saved.state == SavedFile::Saved)
        DeleteOneFile(saved.snapshot);
}

// From the version write until the copy is verified, a close that the user
// confirms puts the configuration back; the lock orders it against the
// worker's own write and restore.
static std::mutex undoLock;
static SavedFile pendingUndo;
static bool undoPending = false;
static bool cancelled = false;

void BeginUpdate()
{
    std::lock_guard<std::mutex> hold(undoLock);
    cancelled = false;
    undoPending = false;
}

void CancelUpdate()
{
    std::lock_guard<std::mutex> hold(undoLock);
    cancelled = true;
    StopWaitedCommands();  // before the put-back, or the copy could overwrite it
    if (undoPending)
        RestoreFile(pendingUndo);
    undoPending = false;
}

// The snapshot and the version write, as one step that a close cannot cut.
static bool WriteVersion(const Text& mainConfigFile, const Text& version, SavedFile& saved)
{
    std::lock_guard<std::mutex> hold(undoLock);
    if (cancelled)
        return false;
    saved = SaveFile(mainConfigFile);
    if (saved.state == SavedFile::Unsaved)
        return false;
    if (!WriteIniValue(mainConfigFile, VERSION_SECTION, VERSION_KEY, version)) {
        DiscardSnapshot(saved);
        return false;
    }
    pendingUndo = saved;
    undoPending = true;
    return true;
}

// After the copy: kept when it arrived, put back when it did not. False
// when a confirmed close has put it back already and is ending the program.
static bool SettleVersion(const SavedFile& saved, bool copied)
{
    std::lock_guard<std::mutex> hold(undoLock);
    if (cancelled)
        return false;
    undoPending = false;
    if (copied)
        DiscardSnapshot(saved);
    else
        RestoreFile(saved);
    return true;
}

// What the copy needs to be checked: the update as it stands and the
// destination before the copy, both taken before anything changes.
struct CopyPlan {
    UpdateTree tree;
    Destination before;
};

// The copy will succeed as far as can be known before it runs; a file that
// another process holds is waited for within the budget.
static bool PlanCopy(const Text& updateFolder, const Text& installDir, const NativeName& helperKey,
                     uint64_t deadline, CopyPlan& plan)
{
    if (!WalkUpdate(updateFolder, plan.tree) || !ListDestination(installDir, plan.tree, plan.before))
        return false;
    for (;;) {
        const PreCheck check = CheckCopyCanSucceed(installDir, plan.tree, plan.before, helperKey);
        if (check.obstacle != Obstacle::Held || MillisecondsSinceStart() >= deadline)
            return check.obstacle == Obstacle::None;
        SleepMilliseconds(ReleasePollMilliseconds);
    }
}

// False when the command did not run to its end, when XCOPY could not
// start the copy or failed to write, or when a file did not arrive; only
// the last may pass when the same copy runs again.
static bool CopyOnce(const Text& commandInterpreter, const Text& updateFolder, const Text& installDir,
                     const CopyPlan& plan, const NativeName& helperKey, bool& mayRetry)
{
    const RunResult copy = RunProgram(CopyCommandLine(commandInterpreter, updateFolder, installDir), true,
                                      HiddenWindow, GetSystemDirectoryPath());
    mayRetry = false;
    if (!copy.started || copy.endUnseen || copy.exitCode == XcopyInitialisationError ||
        copy.exitCode == XcopyWriteError)
        return false;
    Destination after;
    if (ListDestination(installDir, plan.tree, after) &&
        CopyArrived(updateFolder, installDir, plan.tree, plan.before, after, helperKey))
        return true;
    mayRetry = true;
    return false;
}

// XCOPY /Y is idempotent, so a copy that did not arrive may simply run again.
static bool RunCopy(const Text& commandInterpreter, const Text& updateFolder, const Text& installDir,
                    const CopyPlan& plan, const NativeName& helperKey)
{
    bool mayRetry = false;
    if (CopyOnce(commandInterpreter, updateFolder, installDir, plan, helperKey, mayRetry))
        return true;
    for (unsigned pause : CopyRetryPausesMilliseconds) {
        if (!mayRetry)
            return false;
        SleepMilliseconds(pause);
        if (CopyOnce(commandInterpreter, updateFolder, installDir, plan, helperKey, mayRetry))
            return true;
    }
    return false;
}

void UpdateWorker()
{
    const WorkerTexts globals = CopyGlobalsForWorker();
    const Text& settings = globals.settingsFilePath;
    const Text& installDir = globals.installDir;

    const Text updateFolder =
        ReadIniValue(settings, SETTINGS_SECTION, KEY_UPDATE_FOLDER, installDir + DEFAULT_UPDATE_SUBFOLDER);
    const Text configFileName =
        ReadIniValue(settings, SETTINGS_SECTION, KEY_CONFIG_FILE_NAME, DEFAULT_CONFIG_FILE_NAME);
    const Text newVersion = ReadIniValue(settings, SETTINGS_SECTION, KEY_NEW_VERSION, DEFAULT_NEW_VERSION);
    const Text runMainProgram = ReadIniValue(settings, SETTINGS_SECTION, KEY_RUN_MAIN_PROGRAM, YES);
    const Text commandInterpreter = ReadEnvironmentVariable("COMSPEC");

    const Text mainConfigFile = installDir + "\\" + configFileName;
    const Text updateListFile = updateFolder + "\\" UPDATE_LIST_FILE_NAME;
    const Text mainProgram = installDir + "/" + globals.exeFileName;
    const Text helperDirectory = GetExeDirectory();
    const Text helperPath = helperDirectory + "\\" + globals.exeFileName;
    const bool launchIsHelper = IsSameFile(mainProgram, helperPath);

    // Everything that could stop the update is looked at before the first
    // change; the main program often saves its configuration as it exits,
    // so the snapshot and the version write come after its release.
    const NativeName helperKey = KeyBelow(installDir, helperPath);
    const uint64_t deadline = MillisecondsSinceStart() + ReleaseWaitMilliseconds;
    CopyPlan plan;
    bool mayCopy = MayCopy({commandInterpreter, updateFolder, installDir, helperDirectory});
    if (mayCopy && !launchIsHelper)
        WaitForRelease(mainProgram, deadline);
    mayCopy = mayCopy && PlanCopy(updateFolder, installDir, helperKey, deadline, plan);
    SavedFile savedConfig;
    const bool versionWritten =
        mayCopy &&
        WriteVersion(mainConfigFile, ReadIniValue(updateListFile, VERSION_SECTION, VERSION_KEY, newVersion),
                     savedConfig);

    if (!PathOperation(updateListFile))
        PathOperation(updateListFile);

    bool copied = false;
    if (versionWritten) {
        copied = RunCopy(commandInterpreter, updateFolder, installDir, plan, helperKey);
        if (!SettleVersion(savedConfig, copied))
            WaitForever();
        // Wine's RMDIR /S deletes through a folder link, into its target.
        if (copied && !plan.tree.holdsLink)
            RunProgram(RemovalCommandLine(commandInterpreter, updateFolder), true, HiddenWindow,
                       GetSystemDirectoryPath());
    }
    if (!copied) {
        // The update folder stays whole so that the update can be applied again.
        HideStartupWindow();
        ShowMessageBox(ERROR_MESSAGE, ErrorIconOk, ERROR_TITLE);
    }

    if (runMainProgram == YES && !launchIsHelper && mainProgram.find('"') == Text::npos)
        RunProgram(LaunchCommandLine(mainProgram), false, NormalWindow);
    EndProgram(0);
}
