// What is looked at before the first change: everything that could stop
// the update, waited for within the run's one budget where it may pass.
#pragma once

#include <vector>

#include "safety.h"
#include "transaction.h"

// What the copy needs to be checked: the update as it stands and the
// destination before the copy, both taken before anything changes.
struct CopyPlan {
    UpdateTree tree;
    Destination before;
};

// The install's files that the transaction treats apart, by their keys in
// the install (empty: not in it).
struct SpecialKeys {
    NativeName helper, main, config;
    std::vector<NativeName> libraries;
};

// The main program usually exits just after starting the helper; until it
// has, its file is locked and the copy could not replace it.
void WaitForRelease(const Text& mainProgram, uint64_t deadline);
// Whether the update has an entry of this key at its top.
bool ShipsAt(const UpdateTree& tree, const NativeName& key);
// The DLLs that the main program, old or new, loads from its own folder:
// they must be whole whenever it may start.
std::vector<NativeName> LibraryKeys(const Text& installDir, const Text& mainProgram,
                                    const Text& newMainProgram);
// The copy will succeed as far as can be known before it runs; a file that
// another process holds is waited for within the budget, a file this user
// may not write is not: rights do not change while it waits. Empty when it
// will, else why not.
Text PlanCopy(const Text& updateFolder, const InstallFiles& files, const SpecialKeys& keys, uint64_t deadline,
              CopyPlan& plan);
