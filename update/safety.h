// What the worker may copy and remove, and where the log may be.
#pragma once

#include <functional>
#include <vector>

#include "../frame/services.h"
#include "tree.h"

bool SafeForInterpreter(const std::vector<Text>& values);
// Each value whole code page 936 on its own, so that no value can run into
// the text joined after it.
bool AreWholeTexts936(const std::vector<Text>& values);
#define NOT_936_REFUSAL "值不是代码页936"
bool IsAbsolutePath(const Text& path);
bool IsRootPath(const Text& normalised);
bool IsSameOrInside(const Text& inner, const Text& outer);
// The folder of a normalised path, "X:\\" for a file in a drive root; empty
// for a root.
Text ParentFolder(const Text& normalised);
// The same file by its spelling or by the file system's identity.
bool IsSameFile(const Text& a, const Text& b);
// How many "\" characters end the path (never the trail byte of a character).
size_t TrailingBackslashes(const Text& path);

bool MayRemoveLeftover(const Text& leftover, const Text& installDir, const Text& helperDirectory);
// The running helper's key in the install's listings, or empty when the
// helper does not lie in the install.
NativeName HelperKeyBelow(const Text& installDir, const Text& helperPath);
// The log may not be one of the files that the run reads or writes, nor
// lie in a folder of the run (the update folder, which the copy lists,
// copies and removes; the transaction's).
bool LogMayBeAt(const Text& log, const std::vector<Text>& filesOfTheRun,
                const std::vector<Text>& foldersOfTheRun);

struct CopyInputs {
    Text commandInterpreter;
    Text updateFolder;
    Text installDir;
    Text helperDirectory;
};
// Why the copy and the removal may not run at all (empty: they may); a copy
// that may not run counts as failed.
Text CopyRefusal(const CopyInputs& inputs);
