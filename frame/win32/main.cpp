#include <windows.h>

#include "../program.h"

// The command line is ignored: everything comes from the settings file.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    ProgramMain();
}
