// The run's log: nothing unless the settings name a log file. One line per
// decision, code page 936 with CR LF; never the contents of a file.
#pragma once

#include "../frame/services.h"

// The first line of each run, and so of every log this helper wrote.
#define LOG_RUN_START "开始="

// An absolute path starts the log (kept to its newest runs past 256 KB).
// Anything else keeps it off, and so does a file that is not this helper's
// log or that cannot be cut: only the helper's own log is ever touched.
void OpenLog(const Text& path);
void Log(const Text& line);
// The run's last line; nothing is written after it.
void CloseLog(const Text& lastLine);
