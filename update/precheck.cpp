/*
 * Decides before anything changes whether the copy can go through, and polls while another process
 * holds a file. LibraryKeys and ShipsAt work on keys below the install, so files are matched by
 * key and not by spelling. PlanCopy lists both trees, sums the room for copies kept aside, then
 * repeats its check until the outcome is something other than a held file or the deadline is
 * reached. Deadlines are readings of the MillisecondsSinceStart clock, not durations.
 */
#include "precheck.h"

#include <algorithm>

#include "imports.h"
#include "log.h"
#include "reasons.h"

const unsigned ReleasePollMilliseconds = 100;

// Returns the same way whether the file was freed or time ran out, so the caller learns nothing
// from it.
void WaitForRelease(const Text& mainProgram, uint64_t deadline)
{
    const uint64_t start = MillisecondsSinceStart();
    bool waited = false;
    // A free file costs no sleep. The deadline is tested before the sleep, so the wait may overrun
    // it by about one poll.
    while (IsHeldByAnotherProcess(mainProgram) && MillisecondsSinceStart() < deadline) {
        SleepMilliseconds(ReleasePollMilliseconds);
        waited = true;
    }
    if (waited)
        Log("等待=" + std::to_string(MillisecondsSinceStart() - start) + "毫秒 " + mainProgram);
}

bool ShipsAt(const UpdateTree& tree, const NativeName& key)
{
    for (const std::vector<TreeEntry>* entries : {&tree.folders, &tree.files})
        for (const TreeEntry& entry : *entries)
            if (HasKey(entry, key))
                return true;
    return false;
}

std::vector<NativeName> LibraryKeys(const Text& installDir, const Text& mainProgram,
                                    const Text& newMainProgram)
{
    std::vector<NativeName> keys;
    // A library that both programs import is listed twice, which does no harm: IsLibrary only asks
    // whether a key is present.
    for (const Text& program : {mainProgram, newMainProgram})
        for (const Text& library : DllsImportedFrom(program))
            keys.push_back(KeyBelow(installDir, installDir + "\\" + library));
    return keys;
}

static bool IsLibrary(const TreeEntry& file, const std::vector<NativeName>& libraries)
{
    return std::any_of(libraries.begin(), libraries.end(),
                       [&](const NativeName& key) { return HasKey(file, key); });
}

// What the transaction copies aside before the copy and keeps until the
// commit, besides the files it moves (which take no room): the
// configuration, unless the update ships it, and the main program and its
// own DLLs where the update replaces them.
static uint64_t KeptAside(const CopyPlan& plan, const SpecialKeys& keys, const Text& configFile)
{
    uint64_t kept = 0;
    bool shipsConfig = false;
    for (size_t i = 0; i < plan.tree.files.size(); ++i) {
        const TreeEntry& file = plan.tree.files[i];
        // Both lists run in parallel: before.files[i] describes what stands where tree.files[i]
        // will go. The size added is therefore the old file's, not the new one's.
        const Place& there = plan.before.files[i];
        shipsConfig = shipsConfig || HasKey(file, keys.config);
        // The running helper is moved aside, never copied.
        if (there.exists && !there.isDirectory && !HasKey(file, keys.helper) &&
            (HasKey(file, keys.main) || IsLibrary(file, keys.libraries)))
            kept += there.size;
    }
    uint64_t config = 0;
    if (!shipsConfig && GetFileSize(configFile, config))
        kept += config;
    return kept;
}

static Text ObstacleText(const PreCheck& check)
{
    switch (check.obstacle) {
    case Obstacle::Held:
        return Failure::FileHeld + NativeNameText(check.file);
    case Obstacle::Denied:
        return Failure::FileDenied + NativeNameText(check.file);
    case Obstacle::TypeClash:
        return Failure::TypeClash + NativeNameText(check.file);
    case Obstacle::NoRoom:
        return Failure::NoRoom;
    default:
        return Text();
    }
}

Text PlanCopy(const Text& updateFolder, const InstallFiles& files, const SpecialKeys& keys, uint64_t deadline,
              CopyPlan& plan)
{
    const Text& installDir = files.installDir;
    // The walk must come first, since the destination is listed from the tree it fills.
    if (!WalkUpdate(updateFolder, plan.tree) || !ListDestination(installDir, plan.tree, plan.before))
        return Failure::FolderUnlistable;
    const uint64_t keptAside = KeptAside(plan, keys, files.configFile);
    const uint64_t start = MillisecondsSinceStart();
    for (;;) {
        const PreCheck check =
            CheckCopyCanSucceed(updateFolder, installDir, plan.tree, plan.before, keys.helper, keptAside,
                                [&](const TreeEntry& file) {
                                    return !HasKey(file, keys.main) && !IsLibrary(file, keys.libraries);
                                });
        // Only a held file is retried. With a deadline of 5000, a check at 4950 sleeps to about
        // 5050, checks once more and then gives up.
        if (check.obstacle != Obstacle::Held || MillisecondsSinceStart() >= deadline) {
            const Text waited = std::to_string(MillisecondsSinceStart() - start) + "毫秒";
            Log("预检=" + (check.obstacle == Obstacle::None ? Text("通过") : ObstacleText(check)) + " 等待" +
                waited);
            return ObstacleText(check);
        }
        SleepMilliseconds(ReleasePollMilliseconds);
    }
}
