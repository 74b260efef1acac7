#include <windows.h>

#include "../program.h"

// The command line is ignored: everything comes from the settings file.
// An exception ends the program the normal way, never with a crash code.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // Started elevated, the helper must not load a DLL that someone planted
    // in its folder or the current one: every later load searches System32
    // only. Looked up, so that a Windows 7 without KB2533623 still starts.
    using SetDirectories = BOOL(WINAPI*)(DWORD);
    const auto setDirectories = reinterpret_cast<SetDirectories>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    if (setDirectories)
        setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    try {
        ProgramMain();
    } catch (...) {
        EndProgram(0);
    }
}
