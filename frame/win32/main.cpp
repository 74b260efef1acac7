#include <windows.h>

#include "../program.h"

// The command line is ignored: everything comes from the settings file.
// An exception ends the program the normal way, never with a crash code.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    try {
        ProgramMain();
    } catch (...) {
        EndProgram(0);
    }
}
