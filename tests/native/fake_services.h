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
    bool readOnly = false;
    bool hidden = false;
};

struct Fake {
    std::vector<std::string> calls;
    std::map<Text, Text> environment;
    Text exeDirectory = "D:\\Tools";
    Text exeFileName = "Update.exe";
    Text currentDirectory = "C:\\Work";
    std::map<Text, FakeFile> files;      // by normalised path
    std::set<Text> directories;          // by normalised path
    std::set<Text> heldFiles;            // held open by another process
    std::vector<int> messageBoxAnswers;  // next answers; 0 (OK) when empty
    bool otherInstance = false;
    uint64_t clock = 0;
    std::function<RunResult(const Text& commandLine)> onRun;
    std::vector<bool> pathOperationResults;  // next results; else the real rule

    // Puts a file (and its folders) in place; paths as the program writes them.
    void AddFile(const Text& path, const std::string& bytes, uint64_t lastWrite = 1);
    void AddDirectory(const Text& path);
    bool HasFile(const Text& path) const;
    const std::string& Bytes(const Text& path) const;
    // The calls whose text starts with prefix.
    std::vector<std::string> CallsOf(const std::string& prefix) const;
};

extern Fake fake;
void ResetFake();
Text FakeNormalise(const Text& path);
