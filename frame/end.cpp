// Ending the program, shared by the executable and the native tests.
#include <atomic>

#include "services.h"

static std::atomic<Routine> exitRoutine{nullptr};
static std::atomic_flag ending = ATOMIC_FLAG_INIT;

void RegisterExitRoutine(Routine routine)
{
    exitRoutine.store(routine);
}

// The first caller runs the exit routine and ends the process; any later or
// concurrent caller blocks until the process is gone, so it neither returns
// nor runs the routine again.
void EndProgram(int exitCode)
{
    if (ending.test_and_set())
        WaitForever();
    if (Routine routine = exitRoutine.load())
        routine();
    EndProcess(exitCode);
}
