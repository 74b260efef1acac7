#include "worker.h"

#include <algorithm>

#include "../frame/cp936.h"
#include "../frame/program.h"
#include "commands.h"
#include "log.h"
#include "precheck.h"
#include "settings.h"
#include "transaction.h"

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
    Text Line() const { return line + " 到启动" + std::to_string(toLaunch) + "毫秒"; }
};

// Why the main program is not started, or empty when it is.
static Text NoLaunch(const Text& runMainProgram, bool launchIsHelper, const Text& mainProgram)
{
    if (runMainProgram != YES)
        return KEY_RUN_MAIN_PROGRAM "不是" YES;
    if (launchIsHelper)
        return "主程序就是本程序";
    if (mainProgram.find('"') != Text::npos)
        return "主程序路径含引号";
    if (!IsWholeText936(mainProgram))
        return "主程序路径不是代码页936";
    return Text();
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
    const Text logFile = ReadIniValue(settings, SETTINGS_SECTION, KEY_LOG_FILE, "");
    const Text commandInterpreter = ReadEnvironmentVariable("COMSPEC");

    const Text mainConfigFile = installDir + "\\" + configFileName;
    const Text updateListFile = updateFolder + "\\" UPDATE_LIST_FILE_NAME;
    const Text mainProgram = installDir + "/" + globals.exeFileName;
    const Text helperDirectory = GetExeDirectory();
    const Text helperPath = helperDirectory + "\\" + globals.exeFileName;
    const bool launchIsHelper = IsSameFile(mainProgram, helperPath);

    const Text transactionFolder = installDir + "\\" TRANSACTION_FOLDER;
    // Never onto a file of the run: the log would damage it or, in the
    // update folder, make the copy never arrive.
    const std::vector<Text> filesOfTheRun = {mainConfigFile, settings, helperPath, helperPath + ".old",
                                             helperPath + ".new"};
    OpenLog(LogMayBeAt(logFile, filesOfTheRun, {updateFolder, transactionFolder}) ? logFile : Text());
    Log(LOG_RUN_START + LocalTimeText() + " " + helperPath + " " + settings);
    Log(KEY_INSTALL_DIR "=" + installDir);
    Log(KEY_UPDATE_FOLDER "=" + updateFolder);
    Log(KEY_CONFIG_FILE_NAME "=" + configFileName);
    Log(KEY_NEW_VERSION "=" + newVersion);
    Log(KEY_RUN_MAIN_PROGRAM "=" + runMainProgram);
    Log("COMSPEC=" + commandInterpreter);

    StepTimes steps;
    // One budget for the main program's exit and for every file that the
    // recovery or the copy must replace to be let go.
    const uint64_t deadline = MillisecondsSinceStart() + ReleaseWaitMilliseconds;
    const NativeName helperKey = HelperKeyBelow(installDir, helperPath);
    const InstallFiles files = {installDir, mainConfigFile, mainProgram, helperPath};
    // What an interrupted run left comes first: put back, or finished.
    Text failure = RecoverInstall(files, helperKey, deadline) ? Text() : Text("上次的升级无法恢复");
    if (UpdateCancelled())
        WaitForever();  // a confirmed close ends the program
    if (!failure.empty())
        Log("拒绝=" + failure);
    // What an update that replaced this helper left, once nothing needs it:
    // deleted unless it still runs.
    DeleteOneFile(helperPath + ".old");
    steps.Mark("恢复");

    // Everything that could stop the update is looked at before the first
    // change; the main program often saves its configuration as it exits,
    // so the changes come after its release.
    CopyPlan plan;
    if (failure.empty()) {
        // A value that is not code page 936 names nothing for certain.
        failure =
            AreWholeTexts936({installDir, updateFolder, configFileName, newVersion, runMainProgram, logFile})
                ? CopyRefusal({commandInterpreter, updateFolder, installDir, helperDirectory})
                : Text(NOT_936_REFUSAL);
        if (!failure.empty())
            Log("拒绝=" + failure);
    }
    if (failure.empty() && !launchIsHelper)
        WaitForRelease(mainProgram, deadline);
    SpecialKeys keys{helperKey, KeyBelow(installDir, mainProgram), KeyBelow(installDir, mainConfigFile), {}};
    if (failure.empty()) {
        keys.libraries = LibraryKeys(installDir, mainProgram, updateFolder + "\\" + globals.exeFileName);
        failure = PlanCopy(updateFolder, files, keys, deadline, plan);
    }
    steps.Mark("预检");
    if (failure.empty() && ShipsAt(plan.tree, KeyBelow(installDir, transactionFolder)))
        failure = "升级文件夹含" TRANSACTION_FOLDER;

    const TreeEntry* shippedHelper = ShippedHelper(plan.tree, helperKey);
    Transaction transaction(files);
    bool helperMoved = false;
    if (failure.empty()) {
        Changes changes =
            PlanChanges(plan.tree, plan.before, keys.main, helperKey, keys.config, keys.libraries);
        failure = transaction.Begin(updateFolder, std::move(changes),
                                    ReadIniValue(updateListFile, VERSION_SECTION, VERSION_KEY, newVersion),
                                    deadline, helperMoved);
        // Moved aside: the copy writes at free names, which only the bytes
        // it writes can fill.
        for (size_t i = 0; i < plan.tree.files.size(); ++i)
            if (!HasKey(plan.tree.files[i], helperKey) && !HasKey(plan.tree.files[i], keys.main))
                plan.before.files[i] = Place();
    }
    steps.Mark("开始");
    if (UpdateCancelled())
        WaitForever();  // a confirmed close has put back what there was and ends the program
    const bool ready = failure.empty();

    bool keepUpdate = plan.tree.holdsLink;
    if (ready) {
        // Only once the changes have begun: a refused run changes nothing.
        if (!PathOperation(updateListFile))
            PathOperation(updateListFile);
        // A helper moved aside is written by the copy and checked like any file.
        failure = RunCopy(commandInterpreter, updateFolder, installDir, plan,
                          helperMoved ? NativeName() : helperKey);
        steps.Mark("复制");
        if (failure.empty())
            failure = transaction.Commit();
        else if (!transaction.RollBack())
            failure = "已取消";
        if (failure == "已取消")
            WaitForever();  // a confirmed close has put everything back and ends the program
        if (failure.empty() && shippedHelper && !helperMoved) {
            const bool kept = KeepNewHelper(updateFolder, *shippedHelper, helperPath);
            Log(kept ? "本程序=新版保存为 " + helperPath + ".new" : Text("本程序=新版无法保存"));
            keepUpdate = keepUpdate || !kept;  // the update folder is its only copy
        }
        steps.Mark("提交");
    }
    if (ready && failure.empty()) {
        // Wine's RMDIR /S deletes through a folder link, into its target.
        if (keepUpdate) {
            Log("删除=跳过:" + Text(plan.tree.holdsLink ? "升级文件夹含链接" : "新的本程序只在升级文件夹"));
        } else {
            RemoveUpdate(commandInterpreter, updateFolder, installDir, helperDirectory);
        }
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
    const bool committed = ready && failure.empty();
    if (committed)
        HideStartupWindowSoon();
    const Text noLaunch = NoLaunch(runMainProgram, launchIsHelper, mainProgram);
    if (noLaunch.empty()) {
        const bool started = RunUnlessCancelled([&] {
            Log("启动=" + LaunchCommandLine(mainProgram));
            RunProgram(LaunchCommandLine(mainProgram), false, NormalWindow);
        });
        if (!started)
            WaitForever();
    } else {
        Log("启动=无:" + noLaunch);
    }
    steps.MarkLaunch();
    if (committed) {
        transaction.Finish();
        steps.Mark("清理");
    }
    Log(steps.Line());
    CloseLog(failure.empty() ? Text("结果=成功") : "结果=失败:" + failure);
    EndProgram(0);
}
