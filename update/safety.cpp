// The update's safety decisions: which values the interpreter may see, which
// folders may be copied and removed, where the log may be.
#include "safety.h"

#include <algorithm>
#include <string_view>

#include "../frame/cp936.h"
#include "reasons.h"

// The interpreter would end a quoted part at a quote, and expands %NAME%
// even inside quotes: such values could change what it runs. A "%" in each
// of two values would pair up across them, but the name between holds the
// quotes and the space that join them, which no environment variable has.
// Both bytes lie below the trail range, so a byte search is sound.
bool SafeForInterpreter(const std::vector<Text>& values)
{
    for (const Text& value : values) {
        size_t percents = 0;
        for (char c : value)
            percents += c == '%';
        if (value.find('"') != Text::npos || percents >= 2)
            return false;
    }
    return true;
}

bool AreWholeTexts936(const std::vector<Text>& values)
{
    return std::all_of(values.begin(), values.end(), [](const Text& value) { return IsWholeText936(value); });
}

static bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

static bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// A drive path "X:\..." or a UNC path "\\server\share..."; device paths
// ("\\?\", "\\.\") and drive-relative "X:name" are not accepted. The bytes
// looked at come first or after ASCII, so none is a trail byte.
bool IsAbsolutePath(const Text& path)
{
    if (path.size() >= 3 && IsAsciiLetter(path[0]) && path[1] == ':' && IsSeparator(path[2]))
        return true;
    if (path.size() >= 5 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        const char third = path[2];
        return third != '?' && third != '.' && !IsSeparator(third);
    }
    return false;
}

// The positions of the "\" characters of a path.
static std::vector<size_t> Backslashes(const Text& path)
{
    std::vector<size_t> found;
    for (size_t i = 0; i < path.size(); i += CharacterLength936(path, i))
        if (path[i] == '\\')
            found.push_back(i);
    return found;
}

size_t TrailingBackslashes(const Text& path)
{
    size_t run = 0;
    for (size_t i = 0; i < path.size(); i += CharacterLength936(path, i))
        run = CharacterLength936(path, i) == 1 && path[i] == '\\' ? run + 1 : 0;
    return run;
}

// Normalised paths: "X:\" for a drive root, "\\SERVER\SHARE" for a share.
bool IsRootPath(const Text& normalised)
{
    if (normalised.size() <= 3)
        return true;
    if (normalised.compare(0, 2, "\\\\") == 0)
        return Backslashes(normalised).size() <= 3;
    return false;
}

// Both normalised. Inside only below a "\" that is a whole character of
// the inner path: the byte after a lone lead byte would be a trail byte.
bool IsSameOrInside(const Text& inner, const Text& outer)
{
    if (inner.compare(0, outer.size(), outer) != 0)
        return false;
    size_t boundary = 0;
    while (boundary < outer.size())
        boundary += CharacterLength936(inner, boundary);
    if (boundary != outer.size())
        return false;  // outer ends inside a character of inner
    if (inner.size() == outer.size())
        return true;
    return TrailingBackslashes(outer) > 0 ||
           (inner[boundary] == '\\' && CharacterLength936(inner, boundary) == 1);
}

bool IsSameFile(const Text& a, const Text& b)
{
    FileIdentity first, second;
    return NormalisePath(a) == NormalisePath(b) ||
           (GetFileIdentity(a, first) && GetFileIdentity(b, second) && first == second);
}

static bool Encloses(const FileIdentity& folder, const Text& path)
{
    std::vector<FileIdentity> chain;
    return !GetFolderChain(path, chain) || std::find(chain.begin(), chain.end(), folder) != chain.end();
}

// The removal must never reach the install directory or the running helper:
// the text checks stop what has no identity yet, and the file system's
// identities stop every other spelling of them (links, short names, aliases).
Text CopyRefusal(const CopyInputs& in)
{
    if (!AreWholeTexts936({in.commandInterpreter, in.updateFolder, in.installDir}))
        return Failure::ValueNot936;
    if (!SafeForInterpreter({in.commandInterpreter, in.updateFolder, in.installDir}))
        return Failure::QuoteOrPercents;
    // Without the system folder the interpreter would be \cmd.exe, on
    // whatever drive is current.
    if (!IsAbsolutePath(in.commandInterpreter))
        return Failure::InterpreterNotAbsolute;
    if (!IsAbsolutePath(in.updateFolder) || !IsAbsolutePath(in.installDir))
        return Failure::PathNotAbsolute;
    if (!IsDirectory(in.updateFolder) || !IsDirectory(in.installDir))
        return Failure::FolderMissing;
    const Text update = NormalisePath(in.updateFolder);
    const Text install = NormalisePath(in.installDir);
    if (update.empty() || install.empty() || IsRootPath(update) || IsSameOrInside(install, update))
        return Failure::UpdateIsRootOrAbove;
    FileIdentity folder;
    if (IsLink(in.updateFolder) || !GetFileIdentity(in.updateFolder, folder))
        return Failure::UpdateIsLink;
    if (Encloses(folder, in.installDir))
        return Failure::UpdateIsInstallOrAbove;
    if (Encloses(folder, in.helperDirectory))
        return Failure::UpdateHoldsHelper;
    return Text();
}

// A leftover of a removal cut off half-way: removed as the update folder
// would be, when it is a plain folder without links that holds neither the
// install nor the helper.
bool MayRemoveLeftover(const Text& leftover, const Text& installDir, const Text& helperDirectory)
{
    FileIdentity folder;
    UpdateTree tree;
    return IsDirectory(leftover) && !IsLink(leftover) && GetFileIdentity(leftover, folder) &&
           !Encloses(folder, installDir) && !Encloses(folder, helperDirectory) &&
           WalkUpdate(leftover, tree) && !tree.holdsLink;
}

// The running helper's key below the install, by the file system's
// identity: the install may be spelled through a link, a short name or an
// alias, where its text would not lead to the helper.
NativeName HelperKeyBelow(const Text& installDir, const Text& helperPath)
{
    FileIdentity helper;
    if (!GetFileIdentity(helperPath, helper))
        return KeyBelow(installDir, helperPath);
    const Text install = installDir.substr(0, installDir.size() - TrailingBackslashes(installDir));
    const std::vector<size_t> slashes = Backslashes(helperPath);
    for (auto at = slashes.rbegin(); at != slashes.rend(); ++at) {
        const Text candidate = install + helperPath.substr(*at);
        FileIdentity there;
        if (GetFileIdentity(candidate, there) && there == helper)
            return KeyBelow(install, candidate);
    }
    return NativeName();
}

// The folder part of a normalised path, and its last name.
Text ParentFolder(const Text& normalised)
{
    if (normalised.empty() || IsRootPath(normalised))
        return Text();
    const std::vector<size_t> slashes = Backslashes(normalised);
    if (slashes.empty())
        return Text();
    // "X:\" keeps its backslash.
    const size_t last = slashes.back();
    return normalised.substr(0, last == 2 && normalised[1] == ':' ? 3 : last);
}

static Text NameOf(const Text& normalised)
{
    const std::vector<size_t> slashes = Backslashes(normalised);
    return slashes.empty() ? normalised : normalised.substr(slashes.back() + 1);
}

// One place, also for a file that does not exist yet: the same name in
// the same folder, however the folder is spelled.
static bool IsSamePlace(const Text& a, const Text& b)
{
    if (IsSameFile(a, b))
        return true;
    const Text first = NormalisePath(a), second = NormalisePath(b);
    FileIdentity folderA, folderB;
    return !first.empty() && NameOf(first) == NameOf(second) &&
           GetFileIdentity(ParentFolder(first), folderA) && GetFileIdentity(ParentFolder(second), folderB) &&
           folderA == folderB;
}

bool LogMayBeAt(const Text& log, const std::vector<Text>& filesOfTheRun,
                const std::vector<Text>& foldersOfTheRun)
{
    for (const Text& file : filesOfTheRun)
        if (IsSamePlace(log, file))
            return false;
    const Text place = NormalisePath(log);
    if (place.empty())
        return false;
    std::vector<FileIdentity> chain;
    const bool chained = GetFolderChain(ParentFolder(place), chain);
    for (const Text& folder : foldersOfTheRun) {
        const Text spelled = NormalisePath(folder);
        FileIdentity identity;
        if ((!spelled.empty() && IsSameOrInside(place, spelled)) ||
            (chained && GetFileIdentity(folder, identity) &&
             std::find(chain.begin(), chain.end(), identity) != chain.end()))
            return false;
    }
    return true;
}
