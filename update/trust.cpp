// Who besides the trusted may change the run's inputs, from the security
// descriptors: the rule is relative to the install, so that an install
// that every user may change anyway still updates from a folder alike.
#include "trust.h"

#include <algorithm>

#include "../frame/cp936.h"
#include "reasons.h"

static const char* const Everyone = "S-1-1-0";
static const char* const AuthenticatedUsers = "S-1-5-11";
static const uint8_t InheritOnlyAce = 0x08;

bool IsTrustedSid(const Text& sid, const Text& user)
{
    static const char* const trusted[] = {
        "S-1-5-18",                                                        // SYSTEM
        "S-1-5-32-544",                                                    // Administrators
        "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller
    };
    return (!user.empty() && sid == user) ||
           std::any_of(std::begin(trusted), std::end(trusted), [&](const char* t) { return sid == t; });
}

static uint32_t Mapped(uint32_t mask)
{
    if (mask & RightGenericAll)
        mask |= EntryChangeRights;
    if (mask & RightGenericWrite)
        mask |= RightWriteData | RightAppendData;
    return mask;
}

std::set<Text> ChangersOf(const PathSecurity& security, uint32_t rights, const Text& user)
{
    std::set<Text> changers;
    if (!IsTrustedSid(security.owner, user))
        changers.insert(security.owner);
    if (security.nullDacl) {
        changers.insert(Everyone);
        return changers;
    }
    for (const AccessEntry& ace : security.dacl)
        if (ace.allow && !(ace.flags & InheritOnlyAce) && (Mapped(ace.mask) & rights) &&
            !IsTrustedSid(ace.sid, user))
            changers.insert(ace.sid.empty() ? Text("?") : ace.sid);
    return changers;
}

// Authenticated Users holds every account and the built-in Users, not the
// guest account nor the anonymous logon.
static bool HoldsAuthenticated(const Text& sid)
{
    const Text guestRid = "-501";
    const bool account = sid.compare(0, 9, "S-1-5-21-") == 0 &&
                         !(sid.size() > guestRid.size() &&
                           sid.compare(sid.size() - guestRid.size(), guestRid.size(), guestRid) == 0);
    return account || sid == "S-1-5-32-545" || sid == "S-1-5-4" || sid == AuthenticatedUsers;
}

bool NoWeakerThanInstall(const std::set<Text>& changers, const std::set<Text>& installChangers)
{
    if (installChangers.count(Everyone))
        return true;
    const bool authenticated = installChangers.count(AuthenticatedUsers) != 0;
    return std::all_of(changers.begin(), changers.end(), [&](const Text& sid) {
        return installChangers.count(sid) || (authenticated && HoldsAuthenticated(sid));
    });
}

Text ChangeableRefusal(const Changeable& found)
{
    return found.what;
}

Text ChangeablePlace(const Changeable& found)
{
    return found.what.empty() ? Text() : ":" + found.path;
}

namespace {

// The install's changers, read once per check.
class Judge {
public:
    explicit Judge(const Text& installDir) : user_(GetUserSid()), install_(NormalisePath(installDir))
    {
        PathSecurity security;
        // An install whose security cannot be read counts as nobody's but
        // the trusted: only more refusals.
        if (GetSecurityBelow(installDir, NativeName(), security))
            installChangers_ = ChangersOf(security, EntryChangeRights, user_);
    }

    // root\relative itself, against rights; false also when it cannot be read.
    bool Holds(const Text& root, const NativeName& relative, uint32_t rights) const
    {
        PathSecurity security;
        return GetSecurityBelow(root, relative, security) &&
               NoWeakerThanInstall(ChangersOf(security, rights, user_), installChangers_);
    }

    // The folders above a normalised path, up to the first that is the
    // install's or above it: who replaces those replaces the install too.
    bool ChainHolds(const Text& normalised, Text& failed) const
    {
        for (Text folder = ParentFolder(normalised); !folder.empty(); folder = ParentFolder(folder)) {
            if (!install_.empty() && IsSameOrInside(install_, folder))
                return true;
            if (!Holds(folder, NativeName(), IsRootPath(folder) ? RootChangeRights : ChainChangeRights)) {
                failed = folder;
                return false;
            }
        }
        return true;
    }

    // A file or folder of the run with its folders above; through a link
    // among them, also where the file system resolves it (Wine says
    // nothing of a symbolic link on the way, its resolved path does).
    bool LocationHolds(const Text& path, Text& failed) const
    {
        const Text spelled = NormalisePath(path);
        failed = spelled.empty() ? path : spelled;
        if (spelled.empty() || !Holds(spelled, NativeName(), EntryChangeRights) ||
            !ChainHolds(spelled, failed))
            return false;
        const Text resolved = ResolvedPath(spelled);
        if (resolved == spelled)
            return true;
        failed = resolved.empty() ? spelled : resolved;
        return !resolved.empty() && Holds(resolved, NativeName(), EntryChangeRights) &&
               ChainHolds(resolved, failed);
    }

private:
    Text user_;
    Text install_;
    std::set<Text> installChangers_;
};

}  // namespace

Changeable FirstInputsChangeable(const Text& installDir, const Text& settingsFile,
                                 const Text& transactionFolder)
{
    const Judge judge(installDir);
    Text failed;
    const Text settings = NormalisePath(settingsFile);
    if (PathExists(settingsFile) && !judge.LocationHolds(settingsFile, failed))
        return {Failure::SettingsChangeable, failed};
    if (!judge.LocationHolds(ParentFolder(settings), failed))
        return {Failure::SettingsChangeable, failed};
    if (!IsDirectory(transactionFolder))
        return {};
    if (!judge.LocationHolds(transactionFolder, failed))
        return {Failure::TransactionChangeable, failed};
    std::vector<DirectoryEntry> entries;
    if (!ListDirectory(transactionFolder, NativeName(), entries))
        return {Failure::TransactionChangeable, transactionFolder};
    for (const DirectoryEntry& entry : entries)
        if (!judge.Holds(transactionFolder, entry.name, EntryChangeRights))
            return {Failure::TransactionChangeable, transactionFolder + "\\" + NativeNameText(entry.name)};
    return {};
}

Changeable UpdateFolderChangeable(const Text& installDir, const Text& updateFolder)
{
    const Judge judge(installDir);
    Text failed;
    if (!judge.LocationHolds(updateFolder, failed))
        return {Failure::UpdateChangeable, failed};
    return {};
}

Changeable UpdateEntriesChangeable(const Text& installDir, const Text& updateFolder, const UpdateTree& tree)
{
    const Judge judge(installDir);
    for (const std::vector<TreeEntry>* entries : {&tree.folders, &tree.files})
        for (const TreeEntry& entry : *entries)
            if (!judge.Holds(updateFolder, entry.path, EntryChangeRights))
                return {Failure::UpdateChangeable, updateFolder + "\\" + NativeNameText(entry.path)};
    return {};
}

bool LogFolderTrusted(const Text& installDir, const Text& logFile)
{
    if (!IsAbsolutePath(logFile) || !IsWholeText936(logFile))
        return true;  // no log at all
    const Judge judge(installDir);
    Text failed;
    return judge.LocationHolds(ParentFolder(NormalisePath(logFile)), failed) &&
           (!PathExists(logFile) || judge.Holds(logFile, NativeName(), EntryChangeRights));
}
