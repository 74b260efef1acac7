// Stands in for a main program that loads a DLL from its own folder:
// app_dep.dll, through its import library, so that the loader refuses to
// start it when that file is missing or damaged. Records as record_main
// does, and the DLL's version.
#include <string>

extern "C" __declspec(dllimport) int AppDepVersion();
#define RECORD_MAIN_EXTRA ("dep=" + std::to_string(AppDepVersion()) + "\n")
#include "record_main.cpp"
