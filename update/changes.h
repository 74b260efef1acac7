// What the copy will do to the install, planned from the update's tree and
// the install's listing before any change.
#pragma once

#include <vector>

#include "../frame/services.h"
#include "tree.h"

// What the copy will do to the install, from the update's tree and the
// install's listing before the copy.
struct Changes {
    std::vector<NativeName> replaced;  // files the copy writes over, by their own names: moved aside first
    std::vector<NativeName> created;   // files it makes
    std::vector<NativeName> folders;   // folders it makes, parents first
    // Files that must hold a whole program at every instant (the main
    // program, the DLLs it loads from its folder): the helper writes them
    // itself, each in one rename, a replaced one copied aside, and keeps
    // the copy from writing them.
    std::vector<NativeName> placed;
    bool copiesMainProgram = false;  // the main program stays in place, a copy aside
    bool movesHelper = false;        // the running helper goes to "<name>.old", a copy back
    NativeName helper;               // then its path below the install
    bool shipsConfig = false;        // the copy writes the configuration itself
    // The replaced files (by index) that XCOPY may leave out: hidden ones.
    std::vector<size_t> mayBeLeftOut;
};
// mainKey, helperKey and configKey: those files' keys in the install, or
// empty; libraryKeys: the DLLs the main program loads from its folder.
Changes PlanChanges(const UpdateTree& tree, const Destination& before, const NativeName& mainKey,
                    const NativeName& helperKey, const NativeName& configKey,
                    const std::vector<NativeName>& libraryKeys);
