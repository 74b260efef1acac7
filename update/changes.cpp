/*
 * Sorts each file of the update by how the install must be prepared for it, depending on whether
 * the install already has one there. The tree's lists and the listing's run in step, index for
 * index, so both must come from the same tree.
 */
#include "changes.h"

#include <algorithm>

Changes PlanChanges(const UpdateTree& tree, const Destination& before, const NativeName& mainKey,
                    const NativeName& helperKey, const NativeName& configKey,
                    const std::vector<NativeName>& libraryKeys)
{
    Changes changes;
    for (size_t i = 0; i < tree.folders.size(); ++i)
        if (!before.folders[i].exists)
            changes.folders.push_back(tree.folders[i].path);
    // Moves only forward, so the spellings must be in ascending order of file index; one out of
    // order would be passed over and the update's spelling used.
    size_t spelled = 0;
    for (size_t i = 0; i < tree.files.size(); ++i) {
        const TreeEntry& file = tree.files[i];
        const bool replaces = before.files[i].exists;
        // A replaced file goes aside and comes back by its own name.
        while (spelled < before.spellings.size() && before.spellings[spelled].first < i)
            ++spelled;
        const bool ownSpelling = spelled < before.spellings.size() && before.spellings[spelled].first == i;
        // A helper or main program that the install lacks falls through to created.
        if (HasKey(file, helperKey) && replaces) {
            changes.movesHelper = true;
            changes.helper = file.path;
        } else if (HasKey(file, mainKey) && replaces) {
            changes.copiesMainProgram = true;
        } else if (replaces) {
            // Taken before the push, the size is this file's own index: after two replaced files
            // it notes 2.
            if (file.entry.hiddenOrSystem)
                changes.mayBeLeftOut.push_back(changes.replaced.size());
            changes.replaced.push_back(ownSpelling ? before.spellings[spelled].second : file.path);
        } else {
            changes.created.push_back(file.path);
        }
        if (HasKey(file, configKey))
            changes.shipsConfig = true;
        const bool library = std::any_of(libraryKeys.begin(), libraryKeys.end(),
                                         [&](const NativeName& key) { return HasKey(file, key); });
        // Comes on top of the group chosen above, not instead of it.
        if ((HasKey(file, mainKey) || library) && !HasKey(file, helperKey))
            changes.placed.push_back(ownSpelling ? before.spellings[spelled].second : file.path);
    }
    return changes;
}
