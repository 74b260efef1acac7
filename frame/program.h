// The program's frame: entry, the four global texts and their release.
#pragma once

#include "services.h"

extern Text ExeFileName;
extern Text SettingsBaseName;
extern Text SettingsFilePath;
extern Text InstallDir;

void ExitRoutine();
[[noreturn]] void ProgramMain();

// What the worker needs of the globals, as its own copies.
struct WorkerTexts {
    Text exeFileName;
    Text settingsFilePath;
    Text installDir;
};
WorkerTexts CopyGlobalsForWorker();
