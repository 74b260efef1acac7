#include "launch.h"

#include "../frame/program.h"
#include "log.h"
#include "settings.h"
#include "transaction.h"
#include "worker.h"

enum : unsigned { ErrorIconOk = 0x10 };

static Text Spelled(const Text& path)
{
    const Text normalised = NormalisePath(path);
    return normalised.empty() ? path : normalised;
}

// One helper per install, however it is reached: another settings file, a
// drive alias, a link, a short name all lead to the same identity. An
// install that is not there yet has only its spelling.
static Text InstallClaim(const Text& installDir)
{
    FileIdentity identity;
    if (!GetFileIdentity(installDir, identity))
        return "install-path " + Spelled(installDir);
    return "install-id " + std::to_string(identity.volume) + ":" + std::to_string(identity.index);
}

void OnCreated()
{
    ExeFileName = GetExeFileName();
    const Text exeDirectory = GetExeDirectory();
    SettingsBaseName = SettingsBaseNameOf(ExeFileName);
    SettingsFilePath = SettingsFilePathOf(exeDirectory, SettingsBaseName);
    // A double start for the same settings file leaves the running one alone
    // (the key an older helper claims too).
    if (!ClaimSingleInstance(Spelled(SettingsFilePath)))
        EndProgram(0);
    InstallDir = ReadIniValue(SettingsFilePath, SETTINGS_SECTION, KEY_INSTALL_DIR, NOT_CONFIGURED);
    if (InstallDir == NOT_CONFIGURED) {
        ShowMessageBox(ERROR_MESSAGE, ErrorIconOk, ERROR_TITLE);
        EndProgram(0);
    }
    // Before the worker, whose first act is the recovery of an interrupted
    // run: a second one would put back what the first has under way.
    if (!ClaimSingleInstance(InstallClaim(InstallDir)))
        EndProgram(0);
    PathOperation(InstallDir);
    BeginUpdate();
    StartThread(WorkerThreadEntry);
}

// An exception (memory, say) puts back what the run changed, as a failure would.
void WorkerThreadEntry()
{
    try {
        UpdateWorker();
    } catch (...) {
        RollBackAfterException();
        EndProgram(0);
    }
}

void StartMainProgram(const Text& commandLine, int windowMode)
{
    Text why = "本程序未提权";
    if (IsElevated()) {
        const ShellStart shell = RunProgramAsShellUser(commandLine, windowMode);
        switch (shell.outcome) {
        case ShellStartOutcome::Started:
            Log("启动方式=用户的权限");
            return;
        case ShellStartOutcome::NoShell:
            why = "无桌面外壳";
            break;
        case ShellStartOutcome::ShellElevated:
            why = "桌面外壳已提权";
            break;
        case ShellStartOutcome::Failed:
            why = shell.failedCall;
            break;
        }
    }
    Log("启动方式=本程序的权限:" + why);
    RunProgram(commandLine, false, windowMode);
}
