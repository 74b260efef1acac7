// Whether the run's inputs are no weaker than the install: nobody may
// change them who could not already change the install directory itself.
#pragma once

#include <set>
#include <vector>

#include "../frame/services.h"
#include "safety.h"

// The file rights that matter here, generic ones as a file maps them.
enum : uint32_t {
    RightWriteData = 0x2,   // add a file, in a folder
    RightAppendData = 0x4,  // add a folder, in a folder
    RightDeleteChild = 0x40,
    RightDelete = 0x10000,
    RightWriteDac = 0x40000,
    RightWriteOwner = 0x80000,
    RightGenericAll = 0x10000000,
    RightGenericWrite = 0x40000000,
};
// What changes an entry that the run reads or writes.
const uint32_t EntryChangeRights =
    RightWriteData | RightAppendData | RightDelete | RightDeleteChild | RightWriteDac | RightWriteOwner;
// What replaces a folder above one, or what lies below it: renaming it,
// renaming what is in it, or granting that.
const uint32_t ChainChangeRights = RightDelete | RightDeleteChild | RightWriteDac | RightWriteOwner;
// A drive root cannot be renamed.
const uint32_t RootChangeRights = RightDeleteChild | RightWriteDac | RightWriteOwner;

// SYSTEM, the Administrators, TrustedInstaller and the user running the helper.
bool IsTrustedSid(const Text& sid, const Text& user);
// The SIDs besides the trusted that hold any of rights on it: its owner
// (who may rewrite the DACL) and the allowing entries that apply to it.
// Deny entries are not weighed: that can only refuse more.
std::set<Text> ChangersOf(const PathSecurity& security, uint32_t rights, const Text& user);
// Whether every changer of a location may change the install directory too.
bool NoWeakerThanInstall(const std::set<Text>& changers, const std::set<Text>& installChangers);

// What another may change, for the refusal: empty what when nothing.
struct Changeable {
    Text what;  // the refusal: Failure::SettingsChangeable and its kin
    Text path;
};
// The refusal's text, and ":<path>" for its log line; both empty when
// nothing.
Text ChangeableRefusal(const Changeable& found);
Text ChangeablePlace(const Changeable& found);

// The settings file and its folder, and the transaction folder with what
// lies in it: what the run reads before it changes anything.
Changeable FirstInputsChangeable(const Text& installDir, const Text& settingsFile,
                                 const Text& transactionFolder);
// The update folder with every folder above it; then every entry of the walk.
Changeable UpdateFolderChangeable(const Text& installDir, const Text& updateFolder);
Changeable UpdateEntriesChangeable(const Text& installDir, const Text& updateFolder, const UpdateTree& tree);
// The log's folder and, when it is there, the log itself.
bool LogFolderTrusted(const Text& installDir, const Text& logFile);
