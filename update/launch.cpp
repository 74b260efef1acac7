#include "launch.h"

#include "../frame/program.h"
#include "settings.h"
#include "changes.h"
#include "worker.h"

enum : unsigned { ErrorIconOk = 0x10 };

void OnCreated()
{
    ExeFileName = GetExeFileName();
    const Text exeDirectory = GetExeDirectory();
    // What an update that replaced this helper left: deleted unless it still
    // runs, and a refusal is no matter.
    DeleteOneFile(exeDirectory + "\\" + ExeFileName + ".old");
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

void WorkerThreadEntry()
{
    UpdateWorker();
}
