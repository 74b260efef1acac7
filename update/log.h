// The run's log: nothing unless the settings name a log file. One line per
// decision, code page 936 with CR LF; never the contents of a file.
#pragma once

#include "../frame/services.h"

// An absolute path starts the log (kept to its newest half past 256 KB);
// anything else keeps it off.
void OpenLog(const Text& path);
void Log(const Text& line);
// The run's last line; nothing is written after it.
void CloseLog(const Text& lastLine);
