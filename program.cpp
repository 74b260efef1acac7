// The composition root: the frame's entry routine with the one window.
// It stands above frame/, window/ and update/, which never reach up to it.
#include "frame/program.h"
#include "window/progress_window.h"

void ProgramMain()
{
    RegisterExitRoutine(ExitRoutine);
    ShowStartupWindow(ProgressWindow());
    RunMessageLoop();
    EndProgram(0);
}
