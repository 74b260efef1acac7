// The two commands that the interpreter runs: the copy, tried again while
// it did not arrive, and the removal of the update folder.
#pragma once

#include "precheck.h"

// XCOPY /Y is idempotent, so a copy that did not arrive may simply run again;
// never once a close was confirmed, which has put back what it could.
// Empty when the copy arrived; else why not.
Text RunCopy(const Text& commandInterpreter, const Text& updateFolder, const Text& installDir,
             const CopyPlan& plan, const NativeName& helperKey);
// A removal cut off half-way must leave no folder that a later run would
// take for the update: without its UpList.ini that run would record the
// default version. So the folder goes aside in one rename first, and is
// removed there; a leftover of a cut-off removal goes before.
void RemoveUpdate(const Text& commandInterpreter, const Text& updateFolder, const Text& installDir,
                  const Text& helperDirectory);
