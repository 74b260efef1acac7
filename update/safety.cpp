// The update's safety decisions: which values the interpreter may see, which
// folders may be copied and removed, and whether a copy arrived.
#include "safety.h"

#include <map>

// The interpreter would end a quoted part at a quote, and expands %NAME%
// even inside quotes: such values could change what it runs. A "%" in each
// of two values would pair up across them, but the name between holds the
// quotes and the space that join them, which no environment variable has.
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

static bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

static bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// A drive path "X:\..." or a UNC path "\\server\share..."; device paths
// ("\\?\", "\\.\") and drive-relative "X:name" are not accepted.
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

// Normalised paths: "X:\" for a drive root, "\\SERVER\SHARE" for a share.
bool IsRootPath(const Text& normalised)
{
    if (normalised.size() <= 3)
        return true;
    if (normalised.compare(0, 2, "\\\\") == 0) {
        const size_t server = normalised.find('\\', 2);
        return server == Text::npos || normalised.find('\\', server + 1) == Text::npos;
    }
    return false;
}

// Both normalised. Positions are byte positions, but a match of the whole
// outer text always ends on a character boundary of the inner one, so the
// byte after it is a real backslash when it is 0x5C.
bool IsSameOrInside(const Text& inner, const Text& outer)
{
    if (inner.compare(0, outer.size(), outer) != 0)
        return false;
    if (inner.size() == outer.size())
        return true;
    return outer.back() == '\\' || inner[outer.size()] == '\\';
}

CopyDecision DecideCopy(const CopyInputs& in)
{
    CopyDecision decision;
    if (!SafeForInterpreter({in.commandInterpreter, in.updateFolder, in.installDir}))
        return decision;
    if (!IsAbsolutePath(in.updateFolder) || !IsAbsolutePath(in.installDir))
        return decision;
    if (!IsDirectory(in.updateFolder) || !IsDirectory(in.installDir))
        return decision;
    const Text update = NormalisePath(in.updateFolder);
    const Text install = NormalisePath(in.installDir);
    if (update.empty() || install.empty() || IsRootPath(update) || IsSameOrInside(install, update))
        return decision;
    decision.runCopy = true;
    // Removing a folder that holds the running helper could only half succeed.
    decision.runRemoval = !IsSameOrInside(in.helperPath, update);
    return decision;
}

// Every file that XCOPY /E copies (not hidden or system ones) is in the
// destination with the same size and either the same last-write time, which
// XCOPY keeps, or the same bytes. The running helper's own file is left out:
// it cannot be replaced while it runs.
bool CopyArrived(const Text& source, const Text& destination, const Text& helperPath)
{
    std::map<Text, DirectoryEntry> present;
    for (const DirectoryEntry& entry : ListDirectory(destination))
        present[NormalisePath(destination + "\\" + entry.name)] = entry;
    for (const DirectoryEntry& entry : ListDirectory(source)) {
        if (entry.hiddenOrSystem)
            continue;
        const Text from = source + "\\" + entry.name;
        const Text to = destination + "\\" + entry.name;
        const auto found = present.find(NormalisePath(to));
        if (entry.isDirectory) {
            if (found == present.end() || !found->second.isDirectory || !CopyArrived(from, to, helperPath))
                return false;
            continue;
        }
        if (NormalisePath(from) == helperPath || NormalisePath(to) == helperPath)
            continue;
        if (found == present.end() || found->second.isDirectory || found->second.size != entry.size)
            return false;
        if (found->second.lastWrite != entry.lastWrite && !FilesHaveSameBytes(from, to))
            return false;
    }
    return true;
}
