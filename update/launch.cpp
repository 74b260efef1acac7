#include "launch.h"

#include "../frame/program.h"
#include "settings.h"
#include "transaction.h"
#include "worker.h"

enum : unsigned { ErrorIconOk = 0x10 };

void OnCreated()
{
    ExeFileName = GetExeFileName();
    const Text exeDirectory = GetExeDirectory();
    SettingsBaseName = SettingsBaseNameOf(ExeFileName);
    SettingsFilePath = SettingsFilePathOf(exeDirectory, SettingsBaseName);
    // A double start for the same settings file leaves the running one alone.
    if (!ClaimSingleInstance(SettingsFilePath))
        EndProgram(0);
    InstallDir = ReadIniValue(SettingsFilePath, SETTINGS_SECTION, KEY_INSTALL_DIR, NOT_CONFIGURED);
    if (InstallDir == NOT_CONFIGURED) {
        ShowMessageBox(ERROR_MESSAGE, ErrorIconOk, ERROR_TITLE);
        EndProgram(0);
    }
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
        RollBackChanges();
        EndProgram(0);
    }
}
