// What the worker may copy and remove, and whether a copy arrived.
#pragma once

#include <vector>

#include "../frame/services.h"

bool SafeForInterpreter(const std::vector<Text>& values);
bool IsAbsolutePath(const Text& path);
bool IsRootPath(const Text& normalised);
bool IsSameOrInside(const Text& inner, const Text& outer);

struct CopyInputs {
    Text commandInterpreter;
    Text updateFolder;
    Text installDir;
    Text helperPath;  // normalised
};
struct CopyDecision {
    bool runCopy = false;
    bool runRemoval = false;
};
// Whether the copy and the removal may run at all; a copy that may not run
// counts as failed.
CopyDecision DecideCopy(const CopyInputs& inputs);
bool CopyArrived(const Text& source, const Text& destination, const Text& helperPath);
