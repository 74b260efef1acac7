/*
 * Runs startup, message loop and exit in order.
 */
#include "program.h"

#include "../window/progress_window.h"

void ProgramMain()
{
    // Precedes the window, since EndProgram skips an unregistered routine.
    RegisterExitRoutine(ExitRoutine);
    ShowStartupWindow(ProgressWindow());
    RunMessageLoop();
    EndProgram(0);
}
