#include "commands.h"

#include "log.h"
#include "worker.h"
#include "reasons.h"

enum : int { HiddenWindow = 1 };
// XCOPY's exit codes for "could not start the copy" and "disk write error".
enum : uint32_t { XcopyInitialisationError = 4, XcopyWriteError = 5 };
// Where the update folder goes to be removed: beside itself.
const char* const RemovedFolderSuffix = ".~del";
// A copy that did not arrive runs again after these pauses: an antivirus
// or an indexer often holds a new file for a moment.
const unsigned CopyRetryPausesMilliseconds[] = {1000, 3000};

// Empty when the copy arrived; else why not. Only a copy that ran to its
// end and did not arrive may pass when it runs again.
static Text CopyOnce(const Text& commandInterpreter, const Text& updateFolder, const Text& installDir,
                     const CopyPlan& plan, const NativeName& helperKey, bool& mayRetry)
{
    const Text commandLine = CopyCommandLine(commandInterpreter, updateFolder, installDir);
    Log("复制=" + commandLine);
    const RunResult copy = RunProgram(commandLine, true, HiddenWindow, GetSystemDirectoryPath());
    mayRetry = false;
    if (!copy.started)
        return Failure::CopyNotStarted;
    if (copy.endUnseen)
        return Failure::CopyEndUnseen;
    Log("复制退出码=" + std::to_string(copy.exitCode));
    if (copy.exitCode == XcopyInitialisationError || copy.exitCode == XcopyWriteError)
        return Failure::CopyExitCode + std::to_string(copy.exitCode);
    Destination after;
    if (!ListDestination(installDir, plan.tree, after))
        return Failure::InstallUnlistable;
    const Arrival arrival = CopyArrived(updateFolder, installDir, plan.tree, plan.before, after, helperKey);
    if (arrival.arrived)
        return Text();
    mayRetry = true;
    const Text missing = NativeNameText(arrival.file) + ":" + arrival.why;
    Log("未到达=" + missing);
    return Failure::FileNotArrived + missing;
}

Text RunCopy(const Text& commandInterpreter, const Text& updateFolder, const Text& installDir,
             const CopyPlan& plan, const NativeName& helperKey)
{
    if (UpdateCancelled())
        return Failure::Cancelled;
    bool mayRetry = false;
    Text failure = CopyOnce(commandInterpreter, updateFolder, installDir, plan, helperKey, mayRetry);
    for (unsigned pause : CopyRetryPausesMilliseconds) {
        if (failure.empty() || !mayRetry)
            break;
        SleepMilliseconds(pause);
        if (UpdateCancelled())
            return Failure::Cancelled;
        failure = CopyOnce(commandInterpreter, updateFolder, installDir, plan, helperKey, mayRetry);
    }
    return failure;
}

static void RunRemoval(const Text& commandInterpreter, const Text& folder)
{
    const Text removal = RemovalCommandLine(commandInterpreter, folder);
    Log("删除=" + removal);
    // RMDIR is the interpreter's own: it needs no console.
    const RunResult removed = RunProgram(removal, true, HiddenWindow, GetSystemDirectoryPath(), false);
    Log("删除退出码=" + std::to_string(removed.exitCode));
}

void RemoveUpdate(const Text& commandInterpreter, const Text& updateFolder, const Text& installDir,
                  const Text& helperDirectory)
{
    const Text folder = updateFolder.substr(0, updateFolder.size() - TrailingBackslashes(updateFolder));
    const Text aside = folder + RemovedFolderSuffix;
    UpdateTree leftover;
    if (PathExists(aside) && MayRemoveLeftover(aside, installDir, helperDirectory) &&
        WalkUpdate(aside, leftover) && !leftover.holdsLink)
        RunRemoval(commandInterpreter, aside);
    if (UpdateCancelled())
        return;
    RunRemoval(commandInterpreter, RenameFolder(folder, aside) ? aside : updateFolder);
}
