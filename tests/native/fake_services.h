// A fake of the run-time services for the native tests: it records every call
// in order and keeps a small simulated file system.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frame/services.h"

struct ProgramEnded {
    int exitCode;
};
struct ProgramBlocked {};

struct FakeFile {
    std::string bytes;
    uint64_t lastWrite = 1;
    uint64_t created = 1;
    bool readOnly = false;
    bool hidden = false;
    bool unreadable = false;  // there, but every read fails (held without sharing)
    bool unwritable = false;  // a write cannot replace it (held without delete sharing)
};

struct Fake {
    std::vector<std::string> calls;
    std::map<Text, Text> environment;
    Text exeDirectory = "D:\\Tools";
    Text exeFileName = "Update.exe";
    Text currentDirectory = "C:\\Work";
    // Empty: GetSystemDirectoryW failed.
    Text systemDirectory = "C:\\windows\\system32";
    std::map<Text, FakeFile> files;  // by normalised path
    std::set<Text> directories;      // by normalised path
    std::set<Text> heldFiles;        // held open by another process
    std::set<Text> deniedFiles;      // this user may not write them
    std::set<Text> runningFiles;     // a running program's: renamed, never deleted or written over
    std::set<Text> hiddenFolders;    // folders and links with the hidden attribute
    std::map<Text, Text> links;      // folder links: normalised link -> normalised target
    std::set<Text> fileLinks;        // links in a file's place, by normalised path; never followed
    // Folders that start a volume of their own (a drive letter is one too):
    // a rename cannot leave its volume, a copy can.
    std::set<Text> volumeRoots;
    // Files the helper holds (HoldFileBelow): nobody may write them, not
    // even the helper (its own checks see them held), but they may be read,
    // renamed and deleted. A rename takes the hold along.
    std::set<Text> heldByHelper;
    uint64_t freeBytes = 1ull << 40;
    std::set<Text> unlistable;           // folders that exist but cannot be listed
    std::vector<size_t> rangeReads;      // the size of each ReadFileRange
    std::set<Text> refusedMoves;         // files that a rename may not move
    std::vector<int> messageBoxAnswers;  // next answers; 0 (OK) when empty
    std::set<Text> otherClaims;          // the single-instance keys that another helper holds
    bool elevated = false;               // IsElevated's answer
    ShellStart shellStart;               // RunProgramAsShellUser's answer
    // Who may change what, by normalised path (as the path resolves, a link
    // as itself); a path not here is the user's alone.
    std::map<Text, PathSecurity> security;
    Text userSid = "S-1-5-21-1-2-3-1000";
    uint64_t clock = 0;
    size_t writeAccessChecks = 0;  // GetWriteAccess calls: an open each
    uint64_t startup = 0;          // what the program's start took before the clock's zero
    std::function<RunResult(const Text& commandLine)> onRun;
    std::function<void()> onSleep;           // after each sleep, once the clock moved
    std::function<void()> onChange;          // before each change to the files (a kill may come)
    std::vector<bool> pathOperationResults;  // next results; else the real rule

    // Puts a file (and its folders) in place; paths as the program writes them.
    void AddFile(const Text& path, const std::string& bytes, uint64_t lastWrite = 1);
    void AddDirectory(const Text& path);
    // A folder link at path to target (both as the program writes them).
    void AddLink(const Text& path, const Text& target);
    // A folder that is a volume of its own (made if it is not there).
    void AddVolume(const Text& folder);
    // Whether the helper holds the file at path (through links): what a
    // simulated XCOPY may not write.
    bool HeldByHelper(const Text& path) const;
    bool HasFile(const Text& path) const;
    const std::string& Bytes(const Text& path) const;
    // The calls whose text starts with prefix.
    std::vector<std::string> CallsOf(const std::string& prefix) const;
};

extern Fake fake;
void ResetFake();
Text FakeNormalise(const Text& path);
// The fake's native names: one code unit per byte, so that they stay apart.
NativeName FakeNative(const Text& text);
