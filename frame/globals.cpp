#include "program.h"

Text ExeFileName;
Text SettingsBaseName;
Text SettingsFilePath;
Text InstallDir;

// A close confirmed on the main thread ends the program while the worker may
// still run. The worker therefore takes its copies of the globals at its
// start, under this lock, and never reads them again; ExitRoutine releases
// them under the same lock. A worker that comes too late finds them released
// and waits for the end instead of running on empty paths.
static ProgramLock globalsLock;
static bool globalsReleased = false;

void ExitRoutine()
{
    LockHeld hold(globalsLock);
    globalsReleased = true;
    Text().swap(ExeFileName);
    Text().swap(SettingsBaseName);
    Text().swap(SettingsFilePath);
    Text().swap(InstallDir);
}

WorkerTexts CopyGlobalsForWorker()
{
    {
        LockHeld hold(globalsLock);
        if (!globalsReleased)
            return WorkerTexts{ExeFileName, SettingsFilePath, InstallDir};
    }
    WaitForever();
}
