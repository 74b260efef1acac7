#include "worker.h"

#include <algorithm>

#include "../frame/cp936.h"
#include "../frame/program.h"
#include "commands.h"
#include "launch.h"
#include "log.h"
#include "precheck.h"
#include "reasons.h"
#include "settings.h"
#include "transaction.h"
#include "trust.h"

enum : unsigned { ErrorIconOk = 0x10 };
enum : int { HiddenWindow = 1, NormalWindow = 2 };

// One budget for the main program's exit and for every file the copy will
// write to be let go.
const uint64_t ReleaseWaitMilliseconds = 30000;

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
    return Quoted(commandInterpreter) + " /D /V:OFF /C XCOPY " + QuotedForXcopy(updateFolder) + " " +
           QuotedForXcopy(installDir) + " /Y /R /C /E";
}

Text RemovalCommandLine(const Text& commandInterpreter, const Text& updateFolder)
{
    return Quoted(commandInterpreter) + " /D /V:OFF /C RMDIR " + Quoted(updateFolder) + " /S /Q";
}

Text LaunchCommandLine(const Text& mainProgram)
{
    return Quoted(mainProgram);
}

// Where the update holds the helper's own file: its path below the update.
static const TreeEntry* ShippedHelper(const UpdateTree& tree, const NativeName& helperKey)
{
    for (const TreeEntry& file : tree.files)
        if (HasKey(file, helperKey))
            return &file;
    return nullptr;
}

// The new helper beside the running one, when the running one could not
// be moved aside: the main program puts it in place with one rename.
static bool KeepNewHelper(const Text& updateFolder, const TreeEntry& shipped, const Text& helperPath)
{
    return SnapshotFile(updateFolder + "\\" + NativeNameText(shipped.path), helperPath + ".new");
}

// How long each step of the run took, for the log: where a slow update
// spends its time; first what the start took before the first step, last
// the whole time from the start to the main program's launch, the wait
// that the user sees.
struct StepTimes {
    uint64_t last = MillisecondsSinceStart();
    Text line = "用时=准备" + std::to_string(MillisecondsSinceProgramStart()) + "毫秒";
    uint64_t toLaunch = 0;

    void Mark(const char* step)
    {
        const uint64_t now = MillisecondsSinceStart();
        line += " " + Text(step) + std::to_string(now - last) + "毫秒";
        last = now;
    }
    void MarkLaunch()
    {
        Mark("启动");
        toLaunch = MillisecondsSinceProgramStart();
    }
    Text Line() const
    {
        Text all = line;
        all += " 到启动" + std::to_string(toLaunch) + "毫秒";
        return all;
    }
};

// Why the main program is not started, or empty when it is.
static Text NoLaunch(const Text& runMainProgram, bool launchIsHelper, const Text& mainProgram)
{
    if (runMainProgram != YES)
        return NoLaunchReason::NotAsked;
    if (launchIsHelper)
        return NoLaunchReason::MainIsHelper;
    if (mainProgram.find('"') != Text::npos)
        return NoLaunchReason::MainPathQuoted;
    if (!IsWholeText936(mainProgram))
        return NoLaunchReason::MainPathNot936;
    return Text();
}

// What a run works from: its settings, the paths formed from them, and
// the install's files that the transaction treats apart.
struct RunSettings {
    Text settings, installDir, exeFileName;
    Text updateFolder, configFileName, newVersion, runMainProgram, logFile, comspec, commandInterpreter;
    Text mainConfigFile, updateListFile, mainProgram, helperDirectory, helperPath, transactionFolder;
    bool launchIsHelper = false;
    InstallFiles files;
    SpecialKeys keys;
};

// The settings read, the log opened and the run's values logged.
static RunSettings ReadSettings()
{
    const WorkerTexts globals = CopyGlobalsForWorker();
    RunSettings run;
    const Text& settings = run.settings = globals.settingsFilePath;
    const Text& installDir = run.installDir = globals.installDir;
    run.exeFileName = globals.exeFileName;
    run.updateFolder =
        ReadIniValue(settings, SETTINGS_SECTION, KEY_UPDATE_FOLDER, installDir + DEFAULT_UPDATE_SUBFOLDER);
    run.configFileName =
        ReadIniValue(settings, SETTINGS_SECTION, KEY_CONFIG_FILE_NAME, DEFAULT_CONFIG_FILE_NAME);
    run.newVersion = ReadIniValue(settings, SETTINGS_SECTION, KEY_NEW_VERSION, DEFAULT_NEW_VERSION);
    run.runMainProgram = ReadIniValue(settings, SETTINGS_SECTION, KEY_RUN_MAIN_PROGRAM, YES);
    run.logFile = ReadIniValue(settings, SETTINGS_SECTION, KEY_LOG_FILE, "");
    // The system's own interpreter, never COMSPEC: an elevated helper reads
    // COMSPEC from the user's environment, which the user's unelevated
    // programs may write.
    run.comspec = ReadEnvironmentVariable("COMSPEC");
    run.commandInterpreter = GetSystemDirectoryPath() + "\\cmd.exe";

    run.mainConfigFile = installDir + "\\" + run.configFileName;
    run.updateListFile = run.updateFolder + "\\" UPDATE_LIST_FILE_NAME;
    run.mainProgram = installDir + "/" + globals.exeFileName;
    run.helperDirectory = GetExeDirectory();
    run.helperPath = run.helperDirectory + "\\" + globals.exeFileName;
    run.launchIsHelper = IsSameFile(run.mainProgram, run.helperPath);
    run.transactionFolder = installDir + "\\" TRANSACTION_FOLDER;

    // Never onto a file of the run: the log would damage it or, in the
    // update folder, make the copy never arrive.
    const Text& helperPath = run.helperPath;
    const std::vector<Text> filesOfTheRun = {run.mainConfigFile, settings, helperPath, helperPath + ".old",
                                             helperPath + ".new"};
    const bool logMayOpen =
        LogMayBeAt(run.logFile, filesOfTheRun, {run.updateFolder, run.transactionFolder}) &&
        LogFolderTrusted(installDir, run.logFile);
    OpenLog(logMayOpen ? run.logFile : Text());
    Log(LOG_RUN_START + LocalTimeText() + " " + helperPath + " " + settings);
    Log(KEY_INSTALL_DIR "=" + installDir);
    Log(KEY_UPDATE_FOLDER "=" + run.updateFolder);
    Log(KEY_CONFIG_FILE_NAME "=" + run.configFileName);
    Log(KEY_NEW_VERSION "=" + run.newVersion);
    Log(KEY_RUN_MAIN_PROGRAM "=" + run.runMainProgram);
    Log("COMSPEC=" + run.comspec);
    if (!IsAbsolutePath(run.comspec) || !IsSameFile(run.comspec, run.commandInterpreter))
        Log("命令解释器=" + run.commandInterpreter + " (COMSPEC未用)");

    run.files = {installDir, run.mainConfigFile, run.mainProgram, helperPath};
    run.keys = {HelperKeyBelow(installDir, helperPath),
                KeyBelow(installDir, run.mainProgram),
                KeyBelow(installDir, run.mainConfigFile),
                {}};
    return run;
}

// What an interrupted run left comes first: put back, or finished; never
// on settings or a record that another may have written.
static Text Recover(const RunSettings& run, uint64_t deadline)
{
    const Changeable inputs = FirstInputsChangeable(run.installDir, run.settings, run.transactionFolder);
    Text failure = ChangeableRefusal(inputs);
    if (failure.empty() && !RecoverInstall(run.files, run.keys.helper, deadline))
        failure = Failure::RecoveryRefused;
    if (UpdateCancelled())
        WaitForever();  // a confirmed close ends the program
    if (!failure.empty())
        Log("拒绝=" + failure + ChangeablePlace(inputs));
    // What an update that replaced this helper left, once nothing needs it:
    // deleted unless it still runs.
    DeleteOneFile(run.helperPath + ".old");
    return failure;
}

// Everything that could stop the update is looked at before the first
// change; the main program often saves its configuration as it exits,
// so the changes come after its release.
static Text CheckBeforeChanges(RunSettings& run, uint64_t deadline, CopyPlan& plan)
{
    // A value that is not code page 936 names nothing for certain.
    Text failure =
        AreWholeTexts936({run.installDir, run.updateFolder, run.configFileName, run.newVersion,
                          run.runMainProgram, run.logFile})
            ? CopyRefusal({run.commandInterpreter, run.updateFolder, run.installDir, run.helperDirectory})
            : Text(Failure::ValueNot936);
    Changeable update;
    if (failure.empty())
        failure = ChangeableRefusal(update = UpdateFolderChangeable(run.installDir, run.updateFolder));
    if (!failure.empty()) {
        Log("拒绝=" + failure + ChangeablePlace(update));
        return failure;
    }
    if (!run.launchIsHelper)
        WaitForRelease(run.mainProgram, deadline);
    run.keys.libraries =
        LibraryKeys(run.installDir, run.mainProgram, run.updateFolder + "\\" + run.exeFileName);
    return PlanCopy(run.updateFolder, run.files, run.keys, deadline, plan);
}

// Who may change an entry of the update could swap it after the walk.
static Text CheckEntries(const RunSettings& run, const CopyPlan& plan)
{
    const Changeable update = UpdateEntriesChangeable(run.installDir, run.updateFolder, plan.tree);
    const Text failure = ChangeableRefusal(update);
    if (!failure.empty())
        Log("拒绝=" + failure + ChangeablePlace(update));
    return failure;
}

// The transaction begun: the record, and every change before the copy.
static Text BeginTransaction(const RunSettings& run, uint64_t deadline, CopyPlan& plan,
                             Transaction& transaction, bool& helperMoved)
{
    if (ShipsAt(plan.tree, KeyBelow(run.installDir, run.transactionFolder)))
        return Failure::ShipsTransactionFolder;
    const SpecialKeys& keys = run.keys;
    Changes changes =
        PlanChanges(plan.tree, plan.before, keys.main, keys.helper, keys.config, keys.libraries);
    const Text failure =
        transaction.Begin(run.updateFolder, std::move(changes),
                          ReadIniValue(run.updateListFile, VERSION_SECTION, VERSION_KEY, run.newVersion),
                          deadline, helperMoved);
    // Moved aside: the copy writes at free names, which only the bytes it
    // writes can fill.
    for (size_t i = 0; i < plan.tree.files.size(); ++i)
        if (!HasKey(plan.tree.files[i], keys.helper) && !HasKey(plan.tree.files[i], keys.main))
            plan.before.files[i] = Place();
    return failure;
}

// The copy, then the commit or the rollback; a new helper that could not
// take the running one's name is kept beside it (keepUpdate: the update
// folder is its only copy where it could not be).
static Text CopyAndCommit(const RunSettings& run, const CopyPlan& plan, Transaction& transaction,
                          bool helperMoved, bool& keepUpdate, StepTimes& steps)
{
    // Only once the changes have begun: a refused run changes nothing.
    if (!PathOperation(run.updateListFile))
        PathOperation(run.updateListFile);
    // A helper moved aside is written by the copy and checked like any file.
    Text failure = RunCopy(run.commandInterpreter, run.updateFolder, run.installDir, plan,
                           helperMoved ? NativeName() : run.keys.helper);
    steps.Mark("复制");
    if (failure.empty())
        failure = transaction.Commit();
    else if (!transaction.RollBack())
        failure = Failure::Cancelled;
    if (failure == Failure::Cancelled)
        WaitForever();  // a confirmed close has put everything back and ends the program
    const TreeEntry* shippedHelper = ShippedHelper(plan.tree, run.keys.helper);
    if (failure.empty() && shippedHelper && !helperMoved) {
        const bool kept = KeepNewHelper(run.updateFolder, *shippedHelper, run.helperPath);
        Log(kept ? "本程序=新版保存为 " + run.helperPath + ".new" : Text("本程序=新版无法保存"));
        keepUpdate = keepUpdate || !kept;
    }
    return failure;
}

// The update folder removed, unless it must stay.
static void RemoveUpdateFolder(const RunSettings& run, const CopyPlan& plan, bool keepUpdate)
{
    // Wine's RMDIR /S deletes through a folder link, into its target.
    if (keepUpdate)
        Log("删除=跳过:" + Text(plan.tree.holdsLink ? "升级文件夹含链接" : "新的本程序只在升级文件夹"));
    else
        RemoveUpdate(run.commandInterpreter, run.updateFolder, run.installDir, run.helperDirectory);
}

// The main program started, unless the settings say otherwise; never after
// a confirmed close.
static void LaunchMainProgram(const RunSettings& run)
{
    const Text noLaunch = NoLaunch(run.runMainProgram, run.launchIsHelper, run.mainProgram);
    if (!noLaunch.empty()) {
        Log("启动=无:" + noLaunch);
        return;
    }
    const bool started = RunUnlessCancelled([&] {
        Log("启动=" + LaunchCommandLine(run.mainProgram));
        StartMainProgram(LaunchCommandLine(run.mainProgram), NormalWindow);
    });
    if (!started)
        WaitForever();
}

void UpdateWorker()
{
    RunSettings run = ReadSettings();
    StepTimes steps;
    // One budget for the main program's exit and for every file that the
    // recovery or the copy must replace to be let go.
    const uint64_t deadline = MillisecondsSinceStart() + ReleaseWaitMilliseconds;
    Text failure = Recover(run, deadline);
    steps.Mark("恢复");

    CopyPlan plan;
    if (failure.empty())
        failure = CheckBeforeChanges(run, deadline, plan);
    steps.Mark("预检");
    if (failure.empty())
        failure = CheckEntries(run, plan);
    steps.Mark("权限");

    Transaction transaction(run.files);
    bool helperMoved = false;
    if (failure.empty())
        failure = BeginTransaction(run, deadline, plan, transaction, helperMoved);
    steps.Mark("开始");
    if (UpdateCancelled())
        WaitForever();  // a confirmed close has put back what there was and ends the program

    const bool ready = failure.empty();
    bool keepUpdate = plan.tree.holdsLink;
    if (ready) {
        failure = CopyAndCommit(run, plan, transaction, helperMoved, keepUpdate, steps);
        steps.Mark("提交");
    }
    const bool committed = ready && failure.empty();
    if (committed) {
        RemoveUpdateFolder(run, plan, keepUpdate);
        steps.Mark("删除");
    }
    // A confirmed close ends the run: nothing starts after it, not even the box.
    if (UpdateCancelled())
        WaitForever();
    if (!failure.empty()) {
        // The update folder stays whole so that the update can be applied again.
        HideStartupWindow();
        ShowMessageBox(ERROR_MESSAGE, ErrorIconOk, ERROR_TITLE);
        steps.Mark("提示");
    }

    // The main program is back as soon as the update is safe: what the
    // commit left to delete is deleted after its start, the window gone.
    if (committed)
        HideStartupWindowSoon();
    LaunchMainProgram(run);
    steps.MarkLaunch();
    if (committed) {
        transaction.Finish();
        steps.Mark("清理");
    }
    Log(steps.Line());
    CloseLog(failure.empty() ? Text("结果=成功") : "结果=失败:" + failure);
    EndProgram(0);
}
