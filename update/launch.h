#pragma once

#include "../frame/services.h"

void OnCreated();
void WorkerThreadEntry();

// Starts the main program unwaited. An elevated helper starts it as the user,
// with the token of the user's unelevated shell; without one, the helper's
// own. The log says which way it went, and why.
void StartMainProgram(const Text& commandLine, int windowMode);
