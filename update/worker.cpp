#include "worker.h"

#include <map>

#include "../frame/program.h"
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

// The interpreter would end a quoted part at a quote, and expands %NAME%
// even inside quotes: such values could change what it runs. A "%" in each
// of two values would pair up across them, but the name between holds the
// quotes and the space that join them, which no environment variable has.
bool SafeForInterpreter(const std::vector<Text>& values)
{
    for (const Text& value : values) {
        size_t percents = 0;
        for (char c : value)
            percents += c == '%';
        if (value.find('"') != Text::npos || percents >= 2)
            return false;
    }
    return true;
}

static bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

static bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// A drive path "X:\..." or a UNC path "\\server\share..."; device paths
// ("\\?\", "\\.\") and drive-relative "X:name" are not accepted.
bool IsAbsolutePath(const Text& path)
{
    if (path.size() >= 3 && IsAsciiLetter(path[0]) && path[1] == ':' && IsSeparator(path[2]))
        return true;
    if (path.size() >= 5 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        const char third = path[2];
        return third != '?' && third != '.' && !IsSeparator(third);
    }
    return false;
}

// Normalised paths: "X:\" for a drive root, "\\SERVER\SHARE" for a share.
bool IsRootPath(const Text& normalised)
{
    if (normalised.size() <= 3)
        return true;
    if (normalised.compare(0, 2, "\\\\") == 0) {
        const size_t server = normalised.find('\\', 2);
        return server == Text::npos || normalised.find('\\', server + 1) == Text::npos;
    }
    return false;
}

// Both normalised. Positions are byte positions, but a match of the whole
// outer text always ends on a character boundary of the inner one, so the
// byte after it is a real backslash when it is 0x5C.
bool IsSameOrInside(const Text& inner, const Text& outer)
{
    if (inner.compare(0, outer.size(), outer) != 0)
        return false;
    if (inner.size() == outer.size())
        return true;
    return outer.back() == '\\' || inner[outer.size()] == '\\';
}

CopyDecision DecideCopy(const CopyInputs& in)
{
    CopyDecision decision;
    if (!SafeForInterpreter({in.commandInterpreter, in.updateFolder, in.installDir}))
        return decision;
    if (!IsAbsolutePath(in.updateFolder) || !IsAbsolutePath(in.installDir))
        return decision;
    if (!IsDirectory(in.updateFolder) || !IsDirectory(in.installDir))
        return decision;
    const Text update = NormalisePath(in.updateFolder);
    const Text install = NormalisePath(in.installDir);
    if (update.empty() || install.empty() || IsRootPath(update) || IsSameOrInside(install, update))
        return decision;
    decision.runCopy = true;
    // Removing a folder that holds the running helper could only half succeed.
    decision.runRemoval = !IsSameOrInside(in.helperPath, update);
    return decision;
}

// Every file that XCOPY /E copies (not hidden or system ones) is in the
// destination with the same size and either the same last-write time, which
// XCOPY keeps, or the same bytes. The running helper's own file is left out:
// it cannot be replaced while it runs.
bool CopyArrived(const Text& source, const Text& destination, const Text& helperPath)
{
    std::map<Text, DirectoryEntry> present;
    for (const DirectoryEntry& entry : ListDirectory(destination))
        present[NormalisePath(destination + "\\" + entry.name)] = entry;
    for (const DirectoryEntry& entry : ListDirectory(source)) {
        if (entry.hiddenOrSystem)
            continue;
        const Text from = source + "\\" + entry.name;
        const Text to = destination + "\\" + entry.name;
        const auto found = present.find(NormalisePath(to));
        if (entry.isDirectory) {
            if (found == present.end() || !found->second.isDirectory || !CopyArrived(from, to, helperPath))
                return false;
            continue;
        }
        if (NormalisePath(from) == helperPath || NormalisePath(to) == helperPath)
            continue;
        if (found == present.end() || found->second.isDirectory || found->second.size != entry.size)
            return false;
        if (found->second.lastWrite != entry.lastWrite && !FilesHaveSameBytes(from, to))
            return false;
    }
    return true;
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
