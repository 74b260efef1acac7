// The run-time services: the only way the program reaches the operating
// system. One Win32 source implements them for the executable; the native
// tests link a fake of the same functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Code page 936 bytes. The program never holds any other encoding in it.
using Text = std::string;
using Routine = void (*)();
using QueryCloseHandler = bool (*)();

enum class ControlKind { GroupBox, Label };

struct ControlDescription {
    ControlKind kind;
    const char* name;
    int parent;  // index into the description's controls, or -1 for the window
    int left, top, width, height;
    Text text;
    bool waitCursor;
};

struct WindowDescription {
    int left, top, width, height;  // outer size; the frame is a thin border
    Text title;
    bool waitCursor;
    std::vector<ControlDescription> controls;  // in creation order
    Routine onCreated;                         // event 0
    QueryCloseHandler onQueryClose;            // event 1
};

struct RunResult {
    bool started = false;
    uint32_t exitCode = 0;  // only when waited for
};

struct DirectoryEntry {
    Text name;
    bool isDirectory = false;
    bool hiddenOrSystem = false;
    uint64_t size = 0;
    uint64_t lastWrite = 0;
};

// Lifetime
void RegisterExitRoutine(Routine routine);
void ShowStartupWindow(const WindowDescription& description);
void RunMessageLoop();
[[noreturn]] void EndProgram(int exitCode);
int ShowMessageBox(const Text& message, unsigned style, const Text& title);
void StartThread(Routine routine);

// The two platform steps under EndProgram.
[[noreturn]] void WaitForever();
[[noreturn]] void EndProcess(int exitCode);

// Texts
Text GetExeFileName();
Text GetExeDirectory();
int FindText(const Text& text, const Text& sought, int start = 1, bool ignoreCase = false);
Text LeftText(const Text& text, int count);

// Settings
Text ReadIniValue(const Text& file, const Text& section, const Text& key, const Text& defaultValue);
bool WriteIniValue(const Text& file, const Text& section, const Text& key, const Text& value);
Text ReadEnvironmentVariable(const Text& name);

// Processes
// currentDirectory empty: the child inherits the helper's.
RunResult RunProgram(const Text& commandLine, bool wait, int windowMode,
                     const Text& currentDirectory = Text());
Text GetSystemDirectoryPath();
// False when another helper already holds the claim for this name.
bool ClaimSingleInstance(const Text& name);
void SleepMilliseconds(unsigned milliseconds);
uint64_t MillisecondsSinceStart();

// Files
bool PathOperation(const Text& path);
bool IsDirectory(const Text& path);
// Full, upper-cased path without a trailing backslash (a root keeps its own);
// empty when it cannot be formed.
Text NormalisePath(const Text& path);
bool ReadWholeFile(const Text& path, std::string& bytes);
bool WriteWholeFileAtomically(const Text& path, const std::string& bytes);
bool DeleteOneFile(const Text& path);
std::vector<DirectoryEntry> ListDirectory(const Text& path);
bool FilesHaveSameBytes(const Text& a, const Text& b);
// True while the file exists and another process holds it so that it
// cannot be opened for writing.
bool IsHeldByAnotherProcess(const Text& path);
