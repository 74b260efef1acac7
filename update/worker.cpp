#include "worker.h"

#include "../frame/program.h"
#include "safety.h"
#include "settings.h"

enum : unsigned { ErrorIconOk = 0x10 };
enum : int { HiddenWindow = 1, NormalWindow = 2 };

// XCOPY's exit codes for "could not start the copy" and "disk write error".
enum : uint32_t { XcopyInitialisationError = 4, XcopyWriteError = 5 };

const unsigned ReleasePollMilliseconds = 100;
const uint64_t ReleaseWaitMilliseconds = 30000;

static Text Quoted(const Text& text)
{
    return "\"" + text + "\"";
}

// XCOPY reads its arguments by the C runtime's rules, where a backslash before
// the closing quote escapes it; doubling the final backslashes keeps them.
static Text QuotedForXcopy(const Text& path)
{
    size_t trailing = 0;
    while (trailing < path.size() && path[path.size() - 1 - trailing] == '\\')
        ++trailing;
    return Quoted(path + Text(trailing, '\\'));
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
static void WaitForRelease(const Text& mainProgram)
{
    const uint64_t start = MillisecondsSinceStart();
    while (IsHeldByAnotherProcess(mainProgram) && MillisecondsSinceStart() - start < ReleaseWaitMilliseconds)
        SleepMilliseconds(ReleasePollMilliseconds);
}

struct SavedFile {
    bool existed = false;
    std::string bytes;
};

static SavedFile SaveFile(const Text& path)
{
    SavedFile saved;
    saved.existed = ReadWholeFile(path, saved.bytes);
    return saved;
}

static void RestoreFile(const Text& path, const SavedFile& saved)
{
    if (saved.existed)
        WriteWholeFileAtomically(path, saved.bytes);
    else
        DeleteOneFile(path);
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
    const Text helperPath = NormalisePath(GetExeDirectory() + "\\" + globals.exeFileName);
    const bool launchIsHelper = NormalisePath(mainProgram) == helperPath;

    // Kept so that a failed copy can put the configuration back.
    const SavedFile savedConfig = SaveFile(mainConfigFile);
    WriteIniValue(mainConfigFile, VERSION_SECTION, VERSION_KEY,
                  ReadIniValue(updateListFile, VERSION_SECTION, VERSION_KEY, newVersion));

    if (!PathOperation(updateListFile))
        PathOperation(updateListFile);

    const CopyDecision decision = DecideCopy({commandInterpreter, updateFolder, installDir, helperPath});
    bool copied = false;
    if (decision.runCopy) {
        if (!launchIsHelper)
            WaitForRelease(mainProgram);
        const Text systemDirectory = GetSystemDirectoryPath();
        const RunResult copy = RunProgram(CopyCommandLine(commandInterpreter, updateFolder, installDir), true,
                                          HiddenWindow, systemDirectory);
        copied = copy.started && copy.exitCode != XcopyInitialisationError &&
                 copy.exitCode != XcopyWriteError && CopyArrived(updateFolder, installDir, helperPath);
        if (copied && decision.runRemoval)
            RunProgram(RemovalCommandLine(commandInterpreter, updateFolder), true, HiddenWindow,
                       systemDirectory);
    }
    if (!copied) {
        // The update folder stays whole so that the update can be applied again.
        RestoreFile(mainConfigFile, savedConfig);
        ShowMessageBox(ERROR_MESSAGE, ErrorIconOk, ERROR_TITLE);
    }

    if (runMainProgram == YES && !launchIsHelper && mainProgram.find('"') == Text::npos)
        RunProgram(LaunchCommandLine(mainProgram), false, NormalWindow);
    EndProgram(0);
}
