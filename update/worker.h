// The update worker: settings, version, copy, removal and launch, in order; and
// the three command lines it runs.
#pragma once

#include "../frame/services.h"

void UpdateWorker();

Text CopyCommandLine(const Text& commandInterpreter, const Text& updateFolder, const Text& installDir);
Text RemovalCommandLine(const Text& commandInterpreter, const Text& updateFolder);
Text LaunchCommandLine(const Text& mainProgram);
