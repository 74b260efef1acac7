// The transaction's record: what a run may change, written before the
// first change and read by the next start, in the format that start reads.
#pragma once

#include <string>
#include <vector>

#include "../frame/services.h"

// The files of the install that the transaction knows by their paths.
struct InstallFiles {
    Text installDir;
    Text configFile;
    Text mainProgram;
    Text helperPath;
};

// The record: what a run may change, as the next start must read it.
struct Record {
    InstallFiles files;      // this run's, whose files the record must name
    NativeName helperBelow;  // the running helper below the install, when it moves
    Text configWas;          // "saved" (a copy aside), "absent", or "kept" (never written back)
    bool mainCopied = false;
    bool helperMoves = false;
    std::vector<NativeName> folders, replaced, created;
    std::vector<NativeName> placed;  // of those, the ones the helper writes itself
    // Not kept on the disk: the replaced files (by index) that the copy may
    // leave out, which the commit looks for.
    std::vector<size_t> mayBeLeftOut;
};

std::string SerialiseRecord(const Record& record);
// The record of this run's install, naming this run's files (by spelling
// or identity): false for anything else, which the start must not act on.
bool ParseRecord(const std::string& bytes, const InstallFiles& files, const NativeName& helperKey,
                 Record& record);
