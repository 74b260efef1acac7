// The update worker: settings, version, copy, removal and launch, in order; and
// the three command lines it runs.
#pragma once

#include "../frame/services.h"

// A fresh run: nothing to put back, nothing cancelled. Before the worker starts.
void BeginUpdate();
void UpdateWorker();
// On a close that the user confirmed: stops the copy, puts the configuration back.
void CancelUpdate();

Text CopyCommandLine(const Text& commandInterpreter, const Text& updateFolder, const Text& installDir);
Text RemovalCommandLine(const Text& commandInterpreter, const Text& updateFolder);
Text LaunchCommandLine(const Text& mainProgram);
