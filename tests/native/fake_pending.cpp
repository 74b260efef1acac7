// TEMPORARY until the services land.
#include "fake_services.h"

bool CopyBelow(const Text& fromRoot, const Text& toRoot, const NativeName& relative)
{
    const Text from = fromRoot + "\\" + NativeNameText(relative);
    const Text to = toRoot + "\\" + NativeNameText(relative);
    // The check has to come first, because Bytes uses map::at, which throws for a path that is not
    // there.
    if (!fake.HasFile(from))
        return false;
    // AddFile makes the target's missing folders and gives the copy a last-write time of 1,
    // whatever the source had.
    fake.AddFile(to, fake.Bytes(from));
    return true;
}
bool FlushFileBelow(const Text&, const NativeName&)
{
    return true;
}
bool HoldFileBelow(const Text&, const NativeName&)
{
    return true;
}
void ReleaseHeldFiles() {}
bool RemoveTreeBelow(const Text& root, const NativeName& relative)
{
    const Text path = FakeNormalise(root + "\\" + NativeNameText(relative));
    // The backslash in the prefix keeps siblings apart: removing C:\A takes C:\A\B but leaves
    // C:\AB. erase returns the next iterator, so the loop never steps from a removed node.
    for (auto it = fake.files.begin(); it != fake.files.end();)
        it = it->first == path || it->first.compare(0, path.size() + 1, path + "\\") == 0
                 ? fake.files.erase(it)
                 : std::next(it);
    for (auto it = fake.directories.begin(); it != fake.directories.end();)
        it = *it == path || it->compare(0, path.size() + 1, path + "\\") == 0 ? fake.directories.erase(it)
                                                                              : std::next(it);
    return true;
}
