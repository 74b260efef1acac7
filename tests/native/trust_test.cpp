// Who besides the trusted may change the run's inputs: the decision on
// descriptors, the places it looks at, and the run that it stops.
#include <gtest/gtest.h>

#include <functional>

#include "fake_services.h"
#include "worker_run.h"
#include "frame/program.h"
#include "update/reasons.h"
#include "update/settings.h"
#include "update/trust.h"
#include "update/worker.h"

namespace {

// User is the account passed to ChangersOf as the one the run belongs to. Other shares its machine
// part and differs only in the last number, 1001 against 1000, so it is an ordinary second
// account. Guest ends in 501, the number Windows gives the built-in guest.
const Text User = "S-1-5-21-1-2-3-1000";
const Text Other = "S-1-5-21-1-2-3-1001";
const Text Guest = "S-1-5-21-1-2-3-501";
const Text Everyone = "S-1-1-0";
const Text AuthenticatedUsers = "S-1-5-11";
const Text Users = "S-1-5-32-545";
const Text System = "S-1-5-18";
const Text Administrators = "S-1-5-32-544";
const Text TrustedInstaller = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
const uint32_t All = 0x1F01FF;
// Holds no bit for writing, appending or deleting, so an entry with this mask makes nobody a
// changer.
const uint32_t ReadExecute = 0x1200A9;
const uint32_t WriteAttributes = 0x100;
// An entry with this flag grants nothing on the object that carries it; it only passes to what is
// created inside.
const uint8_t InheritOnly = 0x08;

// The user's own, as a folder the user made: SYSTEM, the Administrators
// and the user with every right.
PathSecurity Own(std::vector<AccessEntry> more = {}, const Text& owner = User)
{
    PathSecurity security;
    security.owner = owner;
    // An entry reads: allowed or denied, SID, access mask, inheritance flags. These three are
    // present in every descriptor built here, so a case differs from the plain one only by the
    // entries in more and by the owner.
    security.dacl = {{true, System, All, 0}, {true, Administrators, All, 0}, {true, User, All, 0}};
    security.dacl.insert(security.dacl.end(), more.begin(), more.end());
    return security;
}

// On Windows a NULL DACL gives everyone every right, while an empty one gives nobody any. The flag
// tells the two apart, and the list is cleared so that no entry can decide the outcome.
PathSecurity NullDacl()
{
    PathSecurity security = Own();
    security.nullDacl = true;
    security.dacl.clear();
    return security;
}

// Compares two sets of changers, both worked out for the same User. Only the location's mask
// varies by case; the install is measured with EntryChangeRights throughout, since the question is
// who could change the install anyway.
bool Accepted(const PathSecurity& location, uint32_t rights, const PathSecurity& install)
{
    return NoWeakerThanInstall(ChangersOf(location, rights, User),
                               ChangersOf(install, EntryChangeRights, User));
}

TEST(Trust, DecidesOnTheDescriptors)
{
    struct Case {
        const char* name;
        PathSecurity location;
        // The rights that count as a change at this place. They narrow going up: Users with
        // RightDelete are refused on a folder above (ChainChangeRights), but the same right for
        // Authenticated Users passes on a drive's root (RootChangeRights).
        uint32_t rights;
        // With a plain Own() here a single counted entry at the location refuses it. The rows that
        // open the install as well show what excuses one: the same SID, or a group sure to contain
        // it. Authenticated Users covers Other, but neither Guest nor Everyone.
        PathSecurity install;
        bool accepted;
    } cases[] = {
        {"another user may add a file", Own({{true, Other, RightWriteData, 0}}), EntryChangeRights, Own(),
         false},
        {"add a folder", Own({{true, Other, RightAppendData, 0}}), EntryChangeRights, Own(), false},
        {"delete", Own({{true, Other, RightDelete, 0}}), EntryChangeRights, Own(), false},
        {"delete what is in it", Own({{true, Other, RightDeleteChild, 0}}), EntryChangeRights, Own(), false},
        {"rewrite the DACL", Own({{true, Other, RightWriteDac, 0}}), EntryChangeRights, Own(), false},
        {"take it over", Own({{true, Other, RightWriteOwner, 0}}), EntryChangeRights, Own(), false},
        {"generic write", Own({{true, Users, RightGenericWrite, 0}}), EntryChangeRights, Own(), false},
        {"generic all", Own({{true, Users, RightGenericAll, 0}}), EntryChangeRights, Own(), false},
        {"read and run only", Own({{true, Everyone, ReadExecute, 0}}), EntryChangeRights, Own(), true},
        {"times and attributes only", Own({{true, Other, WriteAttributes, 0}}), EntryChangeRights, Own(),
         true},
        {"SYSTEM", Own({{true, System, All, 0}}, System), EntryChangeRights, Own(), true},
        {"the Administrators", Own({{true, Administrators, All, 0}}, Administrators), EntryChangeRights,
         Own(), true},
        {"TrustedInstaller", Own({{true, TrustedInstaller, All, 0}}, TrustedInstaller), EntryChangeRights,
         Own(), true},
        {"an untrusted owner", Own({}, Other), EntryChangeRights, Own(), false},
        {"a NULL DACL", NullDacl(), EntryChangeRights, Own(), false},
        {"a NULL DACL on both", NullDacl(), EntryChangeRights, NullDacl(), true},
        {"inherit-only: for what is made in it", Own({{true, Everyone, All, InheritOnly}}), EntryChangeRights,
         Own(), true},
        {"an object entry, whose SID is not read", Own({{true, "", RightWriteData, 0}}), EntryChangeRights,
         Own(), false},
        {"a denial weighs nothing", Own({{false, Other, All, 0}, {true, Other, RightWriteData, 0}}),
         EntryChangeRights, Own(), false},
        {"install open to the same SID", Own({{true, Other, All, 0}}), EntryChangeRights,
         Own({{true, Other, RightWriteData, 0}}), true},
        {"install open to another SID", Own({{true, Other, All, 0}}), EntryChangeRights,
         Own({{true, Users, All, 0}}), false},
        {"install open to another only inherit-only", Own({{true, Other, All, 0}}), EntryChangeRights,
         Own({{true, Other, All, InheritOnly}}), false},
        {"install open to Everyone", Own({{true, Users, All, 0}}), EntryChangeRights,
         Own({{true, Everyone, All, 0}}), true},
        {"install open to Authenticated Users, an account", Own({{true, Other, All, 0}}), EntryChangeRights,
         Own({{true, AuthenticatedUsers, 0x1301BF, 0}}), true},
        {"install open to Authenticated Users, the guest", Own({{true, Guest, All, 0}}), EntryChangeRights,
         Own({{true, AuthenticatedUsers, 0x1301BF, 0}}), false},
        {"install open to Authenticated Users, Everyone", Own({{true, Everyone, All, 0}}), EntryChangeRights,
         Own({{true, AuthenticatedUsers, 0x1301BF, 0}}), false},
        {"above: Users may add folders", Own({{true, Users, RightWriteData | RightAppendData, 0}}),
         ChainChangeRights, Own(), true},
        {"above: Users may rename what is in it", Own({{true, Users, RightDeleteChild, 0}}),
         ChainChangeRights, Own(), false},
        {"above: Users may rename it", Own({{true, Users, RightDelete, 0}}), ChainChangeRights, Own(), false},
        {"a root: delete means nothing", Own({{true, AuthenticatedUsers, RightDelete | RightAppendData, 0}}),
         RootChangeRights, Own(), true},
        {"a root: its DACL", Own({{true, AuthenticatedUsers, RightWriteDac, 0}}), RootChangeRights, Own(),
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Accepted(c.location, c.rights, c.install), c.accepted) << c.name;
}

// Windows' own defaults, as its descriptors hold them.
TEST(Trust, DecidesWindowsDefaults)
{
    // Adds writing, appending and deleting to ReadExecute, but not the rights to rewrite the DACL
    // or take ownership.
    const uint32_t Modify = 0x1301BF;
    // Inherited only records that an entry came from the parent; it still applies to the object,
    // unlike InheritOnly. ObjectAndContainer passes an entry on to files and folders below.
    const uint8_t Inherited = 0x10, ObjectAndContainer = 0x03;
    // Users can only read here, and the entry for S-1-3-0 (CREATOR OWNER) is inherit-only, so its
    // generic all adds no changer to the folder itself.
    const PathSecurity programFiles =
        Own({{true, Users, ReadExecute, Inherited},
             {true, "S-1-3-0", RightGenericAll, InheritOnly | ObjectAndContainer}},
            TrustedInstaller);
    // Read and run comes in one entry and adding files and folders in another; the second alone
    // makes Users changers.
    const PathSecurity programData = Own(
        {{true, Users, ReadExecute, Inherited}, {true, Users, RightWriteData | RightAppendData, Inherited}});
    const PathSecurity secondDrive = Own({{true, AuthenticatedUsers, Modify, Inherited}});
    // On the root itself Authenticated Users may only append; their write and delete rights are
    // inherit-only and so concern what is made below it.
    const PathSecurity systemRoot =
        Own({{true, AuthenticatedUsers, RightAppendData, 0},
             {true, AuthenticatedUsers, RightGenericWrite | RightDelete, InheritOnly | ObjectAndContainer},
             {true, Users, ReadExecute, ObjectAndContainer}},
            System);
    EXPECT_FALSE(Accepted(programData, EntryChangeRights, programFiles)) << "ProgramData, Program Files";
    EXPECT_TRUE(Accepted(Own(), EntryChangeRights, programFiles)) << "the user's own folder, Program Files";
    // The decision is relative: the same descriptor passes against itself here and is refused
    // against Program Files in the next check.
    EXPECT_TRUE(Accepted(secondDrive, EntryChangeRights, secondDrive)) << "both on a second drive";
    EXPECT_FALSE(Accepted(secondDrive, EntryChangeRights, programFiles)) << "a second drive, Program Files";
    // Passes because appending is not among the rights that count at a root.
    EXPECT_TRUE(Accepted(systemRoot, RootChangeRights, programFiles)) << "C:\\ above";
}

// Against the fake's descriptors: the install D:\App and the update
// D:\App\Updata, the helper's settings in D:\Tools.
class TrustPlaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetForWorker();
        fake.AddFile("D:\\App\\Updata\\data\\x.dll", "new");
        fake.AddFile(HelperSettings, "[" SETTINGS_SECTION "]\r\n");
    }
    // Replaces the path's whole descriptor with Own() plus one entry, so a second call for the
    // same path drops the first one's entry. The key is normalised, as the fake looks paths up
    // that way.
    static void Open(const Text& path, uint32_t mask, const Text& sid = Other)
    {
        PathSecurity& security = fake.security[FakeNormalise(path)] = Own();
        security.dacl.push_back({true, sid, mask, 0});
    }
    // Checks the folder first and its entries only when the folder yields nothing, so a weak
    // folder is reported rather than something in it. An empty what means that nothing was found.
    static Changeable Update(const Text& folder = "D:\\App\\Updata")
    {
        UpdateTree tree;
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this
        // function has to return one.
        EXPECT_TRUE(WalkUpdate(folder, tree));
        const Changeable found = UpdateFolderChangeable("D:\\App", folder);
        return found.what.empty() ? UpdateEntriesChangeable("D:\\App", folder, tree) : found;
    }
    static Changeable Inputs()
    {
        return FirstInputsChangeable("D:\\App", HelperSettings, "D:\\App\\~UpdateHelper.transaction");
    }
};

TEST_F(TrustPlaces, FindsWhatAnotherMayChange)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // A function rather than a result, so that it runs only after arrange has changed the
        // descriptors.
        std::function<Changeable()> check;
        // Both empty when nothing should be found. The path is compared exactly, case included: an
        // entry keeps the folder as the caller spelt it, with the normalised rest behind it, as in
        // D:\App\Updata\DATA\X.DLL.
        Text what, path;
    } cases[] = {
        {"nothing", [] {}, [] { return Update(); }, "", ""},
        {"the update folder", [] { Open("D:\\App\\Updata", RightWriteData); }, [] { return Update(); },
         Failure::UpdateChangeable, "D:\\APP\\UPDATA"},
        {"an entry below it", [] { Open("D:\\App\\Updata\\data\\x.dll", RightWriteData); },
         [] { return Update(); }, Failure::UpdateChangeable, "D:\\App\\Updata\\DATA\\X.DLL"},
        {"a folder above, renamed from its parent",
         [] {
             fake.AddFile("E:\\Drop\\Updata\\a.txt", "new");
             Open("E:\\", RightDeleteChild);
         },
         [] { return Update("E:\\Drop\\Updata"); }, Failure::UpdateChangeable, "E:\\"},
        {"a folder above where Users may add folders",
         [] {
             // Adding a folder beside Drop's contents cannot replace Updata, so the append right
             // does not count on a folder above.
             fake.AddFile("E:\\Drop\\Updata\\a.txt", "new");
             Open("E:\\Drop", RightAppendData, Users);
         },
         [] { return Update("E:\\Drop\\Updata"); }, "", ""},
        {"above the install: its own", [] { Open("D:\\", RightDeleteChild); }, [] { return Update(); }, "",
         ""},
        {"through a link, where it leads",
         [] {
             // The weak descriptor is on the link's target, and the path expected is the target's,
             // F:\REAL, not the link's.
             fake.AddFile("F:\\Real\\Updata\\a.txt", "new");
             fake.AddLink("E:\\Link", "F:\\Real");
             Open("F:\\Real", RightDelete);
         },
         [] { return Update("E:\\Link\\Updata"); }, Failure::UpdateChangeable, "F:\\REAL"},
        {"the settings file", [] { Open(HelperSettings, RightWriteData); }, [] { return Inputs(); },
         Failure::SettingsChangeable, "D:\\TOOLS\\UPDATE.INI"},
        {"the settings' folder", [] { Open("D:\\Tools", RightWriteData); }, [] { return Inputs(); },
         Failure::SettingsChangeable, "D:\\TOOLS"},
        {"a record in the transaction folder",
         [] {
             // Only the record is opened to Other, not its folder, so the folder's contents have
             // to be looked at too.
             fake.AddFile("D:\\App\\~UpdateHelper.transaction\\record", "x");
             Open("D:\\App\\~UpdateHelper.transaction\\record", RightWriteData);
         },
         [] { return Inputs(); }, Failure::TransactionChangeable,
         "D:\\App\\~UpdateHelper.transaction\\RECORD"},
    };
    for (const Case& c : cases) {
        // The fake is shared by the cases, and a descriptor left open by an earlier one could be
        // found in place of the one under test.
        SetUp();
        c.arrange();
        const Changeable found = c.check();
        EXPECT_EQ(found.what, c.what) << c.name;
        EXPECT_EQ(found.path, c.path) << c.name;
    }
}

TEST_F(TrustPlaces, KeepsTheLogOnlyInAFolderNoWeakerThanTheInstall)
{
    fake.AddDirectory("D:\\Logs");
    EXPECT_TRUE(LogFolderTrusted("D:\\App", "D:\\Logs\\update.log"));
    Open("D:\\Logs", RightWriteData, Users);
    EXPECT_FALSE(LogFolderTrusted("D:\\App", "D:\\Logs\\update.log"));
    // The log folder stays as weak as before; opening the install to the same group is what makes
    // it acceptable again.
    Open("D:\\App", All, Users);
    EXPECT_TRUE(LogFolderTrusted("D:\\App", "D:\\Logs\\update.log"));
}

// The run: refused before any change, the log off instead for its folder.
TEST(TrustRun, RefusesBeforeAnyChange)
{
    const Text log = "D:\\Logs\\update.log";
    struct Case {
        const char* name;
        Text weak;  // the path others may write
        Text last;  // the log's last line; empty: no log
        bool copied;
    } cases[] = {
        {"the update folder", "D:\\App\\Updata", "结果=失败:升级文件夹可被他人修改", false},
        {"an entry below it", "D:\\App\\Updata\\App.exe", "结果=失败:升级文件夹可被他人修改", false},
        {"the settings' folder", "D:\\Tools", "结果=失败:设置文件可被他人修改", false},
        {"the log's folder", "D:\\Logs", "", true},
        {"nothing", "", "结果=成功", true},
    };
    for (const Case& c : cases) {
        ResetForWorker();
        fake.AddDirectory("D:\\Logs");
        fake.AddFile("D:\\App\\Config.ini", "[main]\r\n");
        fake.AddFile("D:\\App\\Updata\\App.exe", "new program", 7);
        fake.AddFile(HelperSettings, "[" SETTINGS_SECTION "]\r\n" KEY_LOG_FILE "=" + log + "\r\n");
        // At most one place is weak in a case, so the reason in the log can only come from that
        // one.
        if (!c.weak.empty())
            fake.security[FakeNormalise(c.weak)] = Own({{true, Everyone, All, 0}});
        bool copied = false;
        fake.onRun = [&](const Text& commandLine) {
            // Stays true once the copy has been seen, whatever commands follow it.
            copied = copied || commandLine.find(" /C XCOPY ") != Text::npos;
            if (copied)
                fake.AddFile("D:\\App\\App.exe", "new program", 7);
            return RunResult{true, 0};
        };
        // The worker ends the program by this exception, and the checks below must still run. Any
        // other exception fails the test.
        try {
            UpdateWorker();
        } catch (const ProgramEnded&) {
        }
        EXPECT_EQ(copied, c.copied) << c.name;
        EXPECT_EQ(fake.HasFile("D:\\App\\App.exe"), c.copied) << c.name;
        if (c.last.empty()) {
            EXPECT_FALSE(fake.HasFile(log)) << c.name;
            continue;
        }
        // ASSERT, since the bytes read next need the file to exist.
        ASSERT_TRUE(fake.HasFile(log)) << c.name;
        const std::string& bytes = fake.Bytes(log);
        // The line ends on both sides make this match a whole line, not part of a longer one.
        EXPECT_NE(bytes.find("\r\n" + c.last + "\r\n"), std::string::npos) << c.name;
        if (!c.copied) {
            // The reason is what follows the colon in the result line: 结果=失败:设置文件可被他人修改 gives
            // 拒绝=设置文件可被他人修改: as the text to find. The success line has no colon, hence the test on
            // copied first.
            EXPECT_NE(bytes.find("拒绝=" + c.last.substr(c.last.find(':') + 1) + ":"), std::string::npos)
                << c.name;
        }
    }
}

}  // namespace
