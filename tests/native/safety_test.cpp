// The path routines on code page 936 text, and the worker's safety
// decisions against the fake file system: identities, links, unreadable
// and unlistable files, and the arrival proof.
#include <gtest/gtest.h>

#include <functional>

#include "fake_services.h"
#include "pe_image.h"
#include "worker_run.h"
#include "frame/program.h"
#include "update/safety.h"
#include "update/transaction.h"
#include "update/settings.h"
#include "update/worker.h"

namespace {

// 誠 is D5 5C and 運 DF 5C: their trail byte is a backslash.
const Text Cheng = "\xD5\x5C";
const Text Yun = "\xDF\x5C";

TEST(PathRoutines, StepOverWholeCharacters)
{
    // A path may be a root without being absolute, as "D:", "Upd" and the empty path are. trailing
    // counts the separators at the end, so D:\升级誠, whose last byte is 5C, has 0 and gets 1 with a
    // real backslash added.
    struct Case {
        Text path;
        bool absolute, root;
        size_t trailing;
    } cases[] = {
        {"D:\\App", true, false, 0},
        {"D:\\My Files\\新版", true, false, 0},
        {"D:\\", true, true, 1},
        {"D:", false, true, 0},
        {"D:\\App\\", true, false, 1},
        {"D:\\App\\\\", true, false, 2},
        {"D:\\升级" + Cheng, true, false, 0},
        {"D:\\升级" + Cheng + "\\", true, false, 1},
        {"D:\\" + Yun + Cheng, true, false, 0},
        {"\\\\SERVER\\SHARE", true, true, 0},
        {"\\\\SERVER\\SHARE\\DIR", true, false, 0},
        {"\\\\SERVER\\" + Cheng + "信", true, true, 0},
        {"\\\\SERVER\\" + Cheng + "信\\DIR", true, false, 0},
        {"\\\\" + Cheng + "\\SHARE", true, true, 0},
        {"\\\\?\\D:\\Upd", false, false, 0},
        {"\\\\.\\PIPE\\X", false, false, 0},
        {"D:Upd", false, false, 0},
        {"Upd", false, true, 0},
        {"", false, true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.path;
        EXPECT_EQ(IsRootPath(c.path), c.root) << c.path;
        EXPECT_EQ(TrailingBackslashes(c.path), c.trailing) << c.path;
    }
}

TEST(PathRoutines, InsideMeansBelowAWholeBackslash)
{
    // Text that begins alike is not enough: D:\APP2 starts with D:\APP, but the next byte is no
    // separator. A path counts as inside itself, and an outer path that ends in its own backslash,
    // like D:\, needs no second one.
    struct Case {
        Text inner, outer;
        bool inside;
    } cases[] = {
        {"D:\\APP", "D:\\APP", true},
        {"D:\\APP\\UPDATA", "D:\\APP", true},
        {"D:\\APP2", "D:\\APP", false},
        {"D:\\APP", "D:\\", true},
        {"D:\\APP\\" + Cheng + "2", "D:\\APP\\" + Cheng, false},
        {"D:\\APP\\" + Cheng + "\\X", "D:\\APP\\" + Cheng, true},
        {"D:\\APP\\" + Cheng, "D:\\APP\\" + Cheng, true},
        {"\\\\S\\" + Yun + "X", "\\\\S\\" + Yun, false},
        {"D:\\A", "D:\\APP", false},
        {"D:\\APP\\" + Cheng + "X", "D:\\APP\\\xD5", false},  // a lone lead byte, then 誠's trail "\\"
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSameOrInside(c.inner, c.outer), c.inside) << c.inner << " in " << c.outer;
}

// A folder's last name may end in a trail byte 5C: it is no separator.
TEST(PathRoutines, TheParentFolderStepsOverWholeCharacters)
{
    // D:\誠X is the bytes 44 3A 5C D5 5C 58. A search by bytes would cut at the second 5C and give
    // half a character; the separator is the first, so the parent is D:\. A root has no parent and
    // gives the empty text.
    const struct {
        Text path, parent;
    } cases[] = {
        {"D:\\APP\\" + Cheng, "D:\\APP"},
        {"D:\\" + Cheng + "X", "D:\\"},
        {"D:\\" + Cheng + "\\X", "D:\\" + Cheng},
        {"\\\\S\\SHARE\\X", "\\\\S\\SHARE"},
        {"D:\\", ""},
        {"\\\\S\\SHARE", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParentFolder(c.path), c.parent) << c.path;
}

TEST(PathRoutines, XcopyGetsNoBackslashBeforeAClosingQuote)
{
    EXPECT_EQ(CopyCommandLine("C:\\cmd.exe", "D:\\x\\升级" + Cheng, "D:\\App"),
              "\"C:\\cmd.exe\" /D /V:OFF /C XCOPY \"D:\\x\\升级" + Cheng + "\" \"D:\\App\" /Y /R /C /E");
    // Here the source ends in a real backslash, which is doubled: where backslash and quote meet,
    // the C runtime's argument rules read one backslash as an escape of the quote, and two as one
    // backslash that lets the quote close. The target's last byte is a trail byte and stays
    // single.
    EXPECT_EQ(CopyCommandLine("C:\\cmd.exe", "D:\\x\\升级" + Cheng + "\\", "D:\\" + Yun),
              "\"C:\\cmd.exe\" /D /V:OFF /C XCOPY \"D:\\x\\升级" + Cheng + "\\\\\" \"D:\\" + Yun +
                  "\" /Y /R /C /E");
}

// A lone lead byte would take the byte after it into its character: the
// closing quote of a command line, say.
TEST(PathRoutines, AValueIsWholeCodePage936OnItsOwn)
{
    const struct {
        const char* name;
        Text value;
        bool whole;
    } cases[] = {
        {"ASCII", "D:\\App\\Updata", true},
        {"Chinese", "D:\\\xC9\xFD\xBC\xB6", true},  // 升级
        {"a trail byte 5C", "D:\\\xD5\x5C", true},  // 誠
        {"a lone lead byte at the end", "D:\\App\xB6", false},
        {"a lead byte before a quote", "D:\\App\x81\"", false},
        {"a lead byte before a control byte", "D:\\\x81\x1F", false},
        {"a lone 0x80", "D:\\\x80x", false},
        {"a lone 0xFF", "\xFF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AreWholeTexts936({"D:\\Other", c.value}), c.whole) << c.name;
        // With a quote joined, a lead byte at the end of the value gets the byte 22 after it,
        // which is no valid trail byte, so the value must still fail; a whole value stays whole.
        EXPECT_EQ(AreWholeTexts936({c.value + "\"", "x"}), c.whole) << c.name << ", a quote joined after it";
    }
}

TEST(FindText, NeverSplitsATrailBackslash)
{
    // Positions count bytes from 1, and 0 means not found. In D:\誠\x the separators are bytes 3
    // and 6; byte 5 is the trail byte, so a search from 4 must pass it over.
    EXPECT_EQ(FindText("D:\\" + Cheng + "\\x", "\\"), 3);
    EXPECT_EQ(FindText("D:\\" + Cheng + "\\x", "\\", 4), 6);
    EXPECT_EQ(FindText(Cheng + Yun + ".exe", "."), 5);
    EXPECT_EQ(FindText(Cheng + ".exe", "\\"), 0);
}

const Text& Settings = HelperSettings;
const Text& Cmd = SystemCmd;
const Text Config = "[main]\r\nx=1\r\n";
const std::string ErrorBox = "ShowMessageBox " ERROR_MESSAGE "|16|" ERROR_TITLE;

// XCOPY as the fake sees it: each file of the update that is not held
// lands with its time; held ones stay as they are.
RunResult Xcopy(const Text& commandLine)
{
    if (commandLine.find(" /C XCOPY ") == Text::npos)
        return RunResult{true, 0};
    // Upper-cased like the names in the fake's map; the backslash added in the comparison keeps a
    // neighbour such as D:\APP\UPDATA.~DEL out.
    const Text source = FakeNormalise("D:\\App\\Updata");
    for (const auto& [path, file] : std::map<Text, FakeFile>(fake.files))
        if (path.compare(0, source.size() + 1, source + "\\") == 0) {
            const Text target = "D:\\APP" + path.substr(source.size());
            if (!fake.heldFiles.count(target) && !fake.runningFiles.count(target))
                fake.AddFile(target, file.bytes, file.lastWrite);
        }
    // Exit code 0 even when held files were left out, so the code alone cannot show that the
    // update arrived.
    return RunResult{true, 0};
}

// Each test starts from an install that has only its configuration and an update of three files
// with time 7. Run drives the worker to its end, and the Expect methods check what a failed run
// must leave behind; ExpectRefused is the stricter one, for failures before the copy.
class Safety : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetForWorker();
        fake.AddFile("D:\\App\\Config.ini", Config);
        fake.AddFile("D:\\App\\Updata\\UpList.ini", "[" VERSION_SECTION "]\r\n" VERSION_KEY "=2.0\r\n", 7);
        fake.AddFile("D:\\App\\Updata\\App.exe", "new program", 7);
        fake.AddFile("D:\\App\\Updata\\sub\\data.dat", "new data", 7);
        fake.onRun = Xcopy;
    }

    // With an update folder it replaces the whole settings file; without one it leaves the
    // settings as the test wrote them, so a test with other entries calls Run() bare.
    void Run(const Text& updateFolder = Text())
    {
        if (!updateFolder.empty())
            fake.AddFile(Settings,
                         "[" SETTINGS_SECTION "]\r\n" KEY_UPDATE_FOLDER "=" + updateFolder + "\r\n");
        // The worker must leave by an exception: the end of the program with exit code 0, after a
        // failed update too, or the block after a confirmed close. A plain return from
        // UpdateWorker reaches the failure below.
        try {
            UpdateWorker();
        } catch (const ProgramEnded& end) {
            EXPECT_EQ(end.exitCode, 0);
            return;
        } catch (const ProgramBlocked&) {
            return;  // a confirmed close is ending the program
        }
        ADD_FAILURE() << "the worker must end the program";
    }

    // By any interpreter: a refusal must run none.
    size_t Runs(const char* command) const
    {
        size_t n = 0;
        // Adds 1 for each call that holds the command between spaces after /C, so the start of the
        // main program, which has no /C, is never counted.
        for (const std::string& call : fake.CallsOf("RunProgram "))
            n += call.find(" /C " + std::string(command) + " ") != std::string::npos;
        return n;
    }

    // Nothing changed, the user was told, and the old version runs.
    void ExpectRefused(const std::string& what)
    {
        EXPECT_EQ(Runs("XCOPY"), 0u) << what;
        EXPECT_EQ(Runs("RMDIR"), 0u) << what;
        EXPECT_TRUE(fake.CallsOf("WriteIniValue").empty()) << what;
        EXPECT_TRUE(fake.CallsOf("PathOperation").empty()) << what;
        EXPECT_EQ(fake.Bytes("D:\\App\\Config.ini"), Config) << what;
        ExpectFailedAndLaunched(what);
    }

    // For failures at any point, also after a copy ran: one error box, one start of the main
    // program, and the update still in its folder.
    void ExpectFailedAndLaunched(const std::string& what)
    {
        EXPECT_EQ(fake.CallsOf("ShowMessageBox"), std::vector<std::string>{ErrorBox}) << what;
        EXPECT_EQ(fake.CallsOf("RunProgram \"D:\\App/Update.exe\"").size(), 1u) << what;
        EXPECT_TRUE(fake.HasFile("D:\\App\\Updata\\App.exe")) << what;
    }
};

TEST_F(Safety, AnotherNameForTheInstallOrAFolderAboveItIsRefused)
{
    struct Case {
        const char* name;
        // In the last case the link leads to the real update folder, which would be accepted under
        // its own name: being a link is enough to be refused.
        Text link, target;  // the update folder is the link
    } cases[] = {
        {"link to the install", "D:\\Alias", "D:\\App"},
        {"link to the drive root", "D:\\Alias", "D:\\"},
        {"link to the helper's folder", "D:\\Alias", "D:\\Tools"},
        {"link to a folder elsewhere", "D:\\Alias", "D:\\App\\Updata"},
    };
    for (const Case& c : cases) {
        SetUp();
        fake.AddLink(c.link, c.target);
        Run(c.link);
        ExpectRefused(c.name);
    }
}

TEST_F(Safety, TheInstallReachedThroughALinkIsStillProtected)
{
    // D:\Link\App is really D:\Real\Deep\App: the real parents count.
    fake.AddDirectory("D:\\Real\\Deep\\App");
    fake.AddLink("D:\\Link", "D:\\Real\\Deep");
    // By text, D:\Real is no parent of D:\Link\App; only the resolved D:\Real\Deep\App shows that
    // the update folder holds the install.
    InstallDir = "D:\\Link\\App";
    fake.AddFile("D:\\Link\\App\\Config.ini", Config);
    Run("D:\\Real");
    EXPECT_EQ(Runs("XCOPY"), 0u);
    EXPECT_EQ(Runs("RMDIR"), 0u);
    EXPECT_EQ(fake.CallsOf("ShowMessageBox"), std::vector<std::string>{ErrorBox});
}

TEST_F(Safety, AFolderLinkAnywhereInTheUpdateKeepsTheRemovalFromRunning)
{
    // Wine counts a dot-named entry as hidden; a link may hide below a hidden folder.
    for (const Text& link : {Text("D:\\App\\Updata\\linked"), Text("D:\\App\\Updata\\.linked"),
                             Text("D:\\App\\Updata\\.git\\deep\\linked")}) {
        SetUp();
        fake.AddFile("D:\\Outside\\keep.txt", "keep");
        fake.AddLink(link, "D:\\Outside");
        // Marks the link itself and the .git folder as hidden, so the search for links must look
        // into hidden entries too.
        fake.hiddenFolders = {FakeNormalise(link), FakeNormalise("D:\\App\\Updata\\.git")};
        Run();
        // The update is applied and the run counts as a success; only the removal, which could
        // reach through the link, is left out.
        EXPECT_EQ(Runs("XCOPY"), 1u) << link;
        EXPECT_EQ(Runs("RMDIR"), 0u) << link;
        EXPECT_TRUE(fake.CallsOf("ShowMessageBox").empty()) << link;
    }
}

// Windows' XCOPY leaves hidden entries out, Wine's copies them: they are
// checked like any other, but need not arrive.
TEST_F(Safety, HiddenEntriesAreCheckedButNeedNotArrive)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool applied;
    } cases[] = {
        {"not copied", [] {}, true},
        {"held", [] { fake.heldFiles.insert(FakeNormalise("D:\\App\\.cache\\state.bin")); }, false},
        {"a folder where it has a file",
         [] {
             fake.files.erase(FakeNormalise("D:\\App\\.cache\\state.bin"));
             fake.AddDirectory("D:\\App\\.cache\\state.bin");
         },
         false},
    };
    for (const Case& c : cases) {
        SetUp();
        fake.AddFile("D:\\App\\.cache\\state.bin", "old state", 3);
        fake.AddFile("D:\\App\\Updata\\.cache\\state.bin", "new state", 7);
        fake.hiddenFolders.insert(FakeNormalise("D:\\App\\Updata\\.cache"));
        c.arrange();
        std::string atLaunch = "(not launched)";
        fake.onRun = [&](const Text& cmd) {  // Windows' XCOPY: the hidden file is not written
            if (cmd.find(" /C ") == Text::npos)
                atLaunch = fake.HasFile("D:\\App\\.cache\\state.bin")
                               ? fake.Bytes("D:\\App\\.cache\\state.bin")
                               : "(missing)";
            const RunResult result = Xcopy(cmd);
            // Xcopy has just landed the hidden file, so it is taken out again. The name is then
            // empty, and the old state can be there at the launch only if the worker put it back.
            if (cmd.find(" /C XCOPY ") != Text::npos)
                fake.files.erase("D:\\APP\\.CACHE\\STATE.BIN");
            return result;
        };
        Run();
        if (c.applied) {
            EXPECT_EQ(Runs("RMDIR"), 1u) << c.name;
            EXPECT_TRUE(fake.CallsOf("ShowMessageBox").empty()) << c.name;
            EXPECT_EQ(fake.Bytes("D:\\App\\.cache\\state.bin"), "old state")
                << "what the copy left out stays";
            EXPECT_EQ(atLaunch, "old state") << "and is back before the main program starts";
        } else {
            ExpectRefused(c.name);
        }
    }
}

TEST_F(Safety, OnlyAConfigThatCannotBeKeptAsideStopsTheUpdate)
{
    FakeFile& config = fake.files[FakeNormalise("D:\\App\\Config.ini")];
    config.unreadable = true;
    Run();
    EXPECT_EQ(Runs("XCOPY"), 0u);
    EXPECT_TRUE(fake.CallsOf("MoveReplacing").empty());
    EXPECT_FALSE(fake.HasFile("D:\\App\\Config.ini.~old"));
    EXPECT_EQ(fake.Bytes("D:\\App\\Config.ini"), Config);
    ExpectFailedAndLaunched("unreadable");
}

// The version entry stays as it was; the files are what the main program runs.
TEST_F(Safety, AVersionThatCannotBeWrittenLetsTheUpdateGoOn)
{
    // Each case makes the version entry unwritable in another way: an empty name makes the path
    // the install folder itself, and conf\app.ini lies in a folder that the install does not have
    // before the copy.
    struct Case {
        const char* name;
        Text configFileName;
        std::function<void()> arrange;
    } cases[] = {
        {"held without delete sharing", "Config.ini",
         [] { fake.files[FakeNormalise("D:\\App\\Config.ini")].unwritable = true; }},
        {"read-only", "Config.ini", [] { fake.files[FakeNormalise("D:\\App\\Config.ini")].readOnly = true; }},
        {"the install folder itself", "", [] {}},
        {"in a folder the update ships", "conf\\app.ini",
         [] { fake.AddFile("D:\\App\\Updata\\conf\\readme.txt", "conf", 7); }},
    };
    for (const Case& c : cases) {
        SetUp();
        c.arrange();
        fake.AddFile(Settings,
                     "[" SETTINGS_SECTION "]\r\n" KEY_CONFIG_FILE_NAME "=" + c.configFileName + "\r\n");
        Run();
        EXPECT_EQ(fake.CallsOf("WriteIniValue").size(), 1u) << c.name;
        EXPECT_EQ(fake.Bytes("D:\\App\\Config.ini"), Config) << c.name;
        EXPECT_FALSE(fake.HasFile("D:\\App\\" + c.configFileName + ".~old")) << c.name;
        EXPECT_EQ(Runs("RMDIR"), 1u) << c.name;
        EXPECT_TRUE(fake.HasFile("D:\\App\\sub\\data.dat")) << c.name;
        EXPECT_TRUE(fake.CallsOf("ShowMessageBox").empty()) << c.name;
    }
}

TEST_F(Safety, AFolderThatCannotBeListedFailsBeforeAnyChange)
{
    // The same folder on both sides: the update's sub and the install folder it would be copied
    // into. Either one unlistable must stop the run.
    for (const Text& folder : {Text("D:\\App\\Updata\\sub"), Text("D:\\App\\sub")}) {
        SetUp();
        fake.AddDirectory(folder);
        fake.unlistable.insert(FakeNormalise(folder));
        Run();
        ExpectRefused(folder);
    }
}

// The main program saves its configuration as it exits: that is the one
// to keep, and the one a failed copy puts back.
TEST_F(Safety, TheSnapshotAndTheVersionComeAfterTheMainProgramLetGo)
{
    fake.AddFile("D:\\App\\Update.exe", "old");
    fake.heldFiles.insert(FakeNormalise("D:\\App\\Update.exe"));
    // At 2000 ms the main program lets go and saves its configuration in the same moment. erase
    // returns how many names it removed, so the save happens once. A snapshot taken before the
    // wait would still hold the bytes of SetUp.
    fake.onSleep = [] {
        if (fake.clock >= 2000 && fake.heldFiles.erase(FakeNormalise("D:\\App\\Update.exe")))
            fake.AddFile("D:\\App\\Config.ini", "[main]\r\nsaved=on exit\r\n");
    };
    fake.onRun = [](const Text&) { return RunResult{true, 4}; };
    Run();
    EXPECT_EQ(fake.Bytes("D:\\App\\Config.ini"), "[main]\r\nsaved=on exit\r\n");
    ExpectFailedAndLaunched("failed copy");
}

TEST_F(Safety, MetadataProvesArrivalOnlyWhereItChanged)
{
    // Both texts are 8 bytes long and the time is 7 throughout, so size and time match in every
    // case. Held, the file must be judged by its bytes; not held, the copy writes it.
    struct Case {
        const char* name;
        Text before;  // D:\App\sub\data.dat before the copy, time 7 like the update's
        bool held, arrived;
    } cases[] = {
        {"held, other bytes, same size and time", "old data", true, false},
        {"held, same bytes, same size and time", "new data", true, true},
        {"replaced, other bytes, same size and time", "old data", false, true},
    };
    for (const Case& c : cases) {
        SetUp();
        fake.AddFile("D:\\App\\sub\\data.dat", c.before, 7);
        if (c.held)
            fake.heldFiles.insert(FakeNormalise("D:\\App\\sub\\data.dat"));
        Run();
        EXPECT_EQ(Runs("RMDIR"), c.arrived ? 1u : 0u) << c.name;
        if (c.arrived)
            EXPECT_TRUE(fake.CallsOf("ShowMessageBox").empty()) << c.name;
        else
            ExpectRefused(c.name);  // XCOPY would write it and fail: known before the copy
    }
}

// Rights do not come back by waiting, and the log says which file.
TEST_F(Safety, AFileThisUserMayNotWriteRefusesAtOnce)
{
    // The same denial with other bytes and with the update's own bytes: the first is refused, the
    // second needs no write and goes through.
    for (const Text& before : {Text("old data"), Text("new data")}) {
        SetUp();
        fake.AddFile("D:\\App\\sub\\data.dat", before, 3);
        fake.deniedFiles.insert(FakeNormalise("D:\\App\\sub\\data.dat"));
        fake.AddFile(Settings, "[" SETTINGS_SECTION "]\r\n" KEY_LOG_FILE "=D:\\Tools\\update.log\r\n");
        Run();
        if (before == "new data") {  // already the update's bytes: nothing to write
            EXPECT_EQ(Runs("RMDIR"), 1u);
            continue;
        }
        EXPECT_LT(fake.clock, 1000u);
        ExpectRefused("denied");
        EXPECT_NE(fake.Bytes("D:\\Tools\\update.log").find("结果=失败:无权写入:SUB\\DATA.DAT"),
                  std::string::npos);
    }
}

// The install spelled through a link still holds the running helper: it is
// moved aside as always, not waited for as a held file.
TEST_F(Safety, TheHelperIsFoundInTheUpdateByIdentity)
{
    // runningFiles makes Xcopy skip this name, so the new bytes can land only after the running
    // file has been moved away.
    fake.exeDirectory = "D:\\App\\updater";
    fake.AddFile("D:\\App\\updater\\Update.exe", "old helper");
    fake.runningFiles.insert(FakeNormalise("D:\\App\\updater\\Update.exe"));
    fake.AddFile("D:\\App\\Updata\\updater\\Update.exe", "new helper", 7);
    fake.AddLink("D:\\Link", "D:\\App");
    InstallDir = "D:\\Link";
    fake.AddFile(Settings, "[" SETTINGS_SECTION "]\r\n" KEY_UPDATE_FOLDER "=D:\\Link\\Updata\r\n");
    Run();
    EXPECT_LT(fake.clock, 1000u);
    EXPECT_EQ(fake.Bytes("D:\\App\\updater\\Update.exe"), "new helper");
    EXPECT_EQ(fake.Bytes("D:\\App\\updater\\Update.exe.old"), "old helper");
    EXPECT_TRUE(fake.CallsOf("ShowMessageBox").empty());
}

TEST_F(Safety, ACopyWhoseEndWasNotSeenFails)
{
    // Every file arrives and the exit code is 0; only the third member of the result differs from
    // a good copy, and it alone must fail the run.
    fake.onRun = [](const Text& cmd) {
        Xcopy(cmd);
        return RunResult{true, 0, true};
    };
    Run();
    EXPECT_EQ(Runs("RMDIR"), 0u);
    ExpectFailedAndLaunched("end unseen");
}

TEST_F(Safety, TheWindowGoesBeforeTheErrorBox)
{
    fake.systemDirectory.clear();  // the interpreter's path would be relative
    Run();
    ExpectRefused("no system folder");
    // If the window was never hidden, hide is end() and cannot lie before box, so the comparison
    // fails then too.
    const auto hide = std::find(fake.calls.begin(), fake.calls.end(), "HideStartupWindow");
    const auto box = std::find(fake.calls.begin(), fake.calls.end(), ErrorBox);
    EXPECT_TRUE(hide < box);
}

TEST_F(Safety, AHeldFileIsWaitedForWithinTheOneBudget)
{
    struct Case {
        const char* name;
        uint64_t releasedAt;  // ms; 0: never
        bool applied;
    } cases[] = {{"let go after 12 s", 12000, true}, {"never let go", 0, false}};
    for (const Case& c : cases) {
        SetUp();
        // Two files are held: the main program for 5 s, and a file that the update replaces for 12
        // s or for good. Both waits draw on the same 30 s.
        fake.AddFile("D:\\App\\Update.exe", "old");  // the main program, held 5 s
        fake.AddFile("D:\\App\\sub\\data.dat", "old plugin", 3);
        fake.heldFiles = {FakeNormalise("D:\\App\\Update.exe"), FakeNormalise("D:\\App\\sub\\data.dat")};
        const uint64_t releasedAt = c.releasedAt;
        fake.onSleep = [releasedAt] {
            if (fake.clock >= 5000)
                fake.heldFiles.erase(FakeNormalise("D:\\App\\Update.exe"));
            if (releasedAt && fake.clock >= releasedAt)
                fake.heldFiles.erase(FakeNormalise("D:\\App\\sub\\data.dat"));
        };
        Run();
        // One budget of 30 s plus 200 ms of slack. A second full wait begun after the 5 s for the
        // main program would end at about 35 s and fail here.
        EXPECT_LT(fake.clock, 30200u) << c.name;
        if (c.applied) {
            EXPECT_EQ(Runs("RMDIR"), 1u) << c.name;
            EXPECT_TRUE(fake.CallsOf("ShowMessageBox").empty()) << c.name;
        } else {
            EXPECT_GE(fake.clock, 30000u) << c.name;
            ExpectRefused(c.name);
        }
    }
}

// The rename aside proves that no process holds a replaced file: such a
// file is opened only when it cannot be moved (to tell a hold from a
// refusal), and the files that stay at their names (the main program) are
// opened before any change.
TEST_F(Safety, AReplacedFileIsCheckedByItsMoveAside)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // Expected writeAccessChecks over the whole run: none where the move works at once, one
        // for the main program or a denied file, three where a hold lasts for 250 ms.
        size_t opens;
        bool applied;
    } cases[] = {
        {"moved aside at once", [] {}, 0, true},
        {"the main program, which stays", [] { fake.AddFile("D:\\App\\Updata\\Update.exe", "new main", 7); },
         1, true},
        {"held for 250 ms",
         [] {
             fake.heldFiles.insert(FakeNormalise("D:\\App\\sub\\data.dat"));
             fake.onSleep = [] {
                 if (fake.clock >= 250)
                     fake.heldFiles.clear();
             };
         },
         3, true},
        {"may not be written", [] { fake.deniedFiles.insert(FakeNormalise("D:\\App\\sub\\data.dat")); }, 1,
         false},
    };
    for (const Case& c : cases) {
        SetUp();
        fake.AddFile("D:\\App\\App.exe", "old program", 3);
        fake.AddFile("D:\\App\\sub\\data.dat", "old data", 3);
        fake.AddFile("D:\\App\\Update.exe", "old main", 3);
        c.arrange();
        Run();
        EXPECT_EQ(fake.writeAccessChecks, c.opens) << c.name;
        if (c.applied) {
            EXPECT_EQ(fake.Bytes("D:\\App\\sub\\data.dat"), "new data") << c.name;
            EXPECT_TRUE(fake.CallsOf("ShowMessageBox").empty()) << c.name;
        } else {
            ExpectRefused(c.name);
            EXPECT_EQ(fake.Bytes("D:\\App\\sub\\data.dat"), "old data") << c.name;
            EXPECT_FALSE(fake.directories.count(FakeNormalise("D:\\App\\" TRANSACTION_FOLDER))) << c.name;
        }
    }
}

TEST_F(Safety, ATypeClashOrTooLittleRoomChangesNothing)
{
    // The update has App.exe as a file and sub as a folder, and the install gets the opposite kind
    // at each name. In the last case 1 MiB is free, which is just the margin that the next test
    // adds, with nothing left for the files.
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"a folder where the update has a file", [] { fake.AddDirectory("D:\\App\\App.exe"); }},
        {"a file where the update has a folder", [] { fake.AddFile("D:\\App\\sub", "file"); }},
        {"no room", [] { fake.freeBytes = 1024 * 1024; }},
    };
    for (const Case& c : cases) {
        SetUp();
        c.arrange();
        Run();
        ExpectRefused(c.name);
    }
}

// Nothing is freed before the commit: the replaced files are moved aside,
// the configuration and the main program copied aside, and every byte of
// the update is written, the shipped helper's too.
TEST_F(Safety, TheRoomCountsEveryByteWrittenAndWhatIsKeptAside)
{
    // The room needed is a margin of 1 MiB, 4096 bytes per file of the update, the bytes in the
    // update folder and the copies kept aside. The first case has 3 files and a 13-byte
    // configuration: 1,048,576 + 12,288 + 13, and the update's bytes on top.
    const uint64_t Margin = 1024 * 1024, PerFile = 4096;
    const uint64_t ConfigBytes = Config.size(), OldMain = 3000;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // files counts the update's files, the three of SetUp included; keptAside is what is
        // copied for keeping, so a file that is only moved aside adds nothing to it.
        size_t files;
        uint64_t keptAside;
    } cases[] = {
        {"replaced files free nothing", [] {}, 3, ConfigBytes},
        {"the main program replaced",
         [] {
             fake.AddFile("D:\\App\\Update.exe", std::string(3000, 'o'), 3);
             fake.AddFile("D:\\App\\Updata\\Update.exe", std::string(5000, 'n'), 7);
         },
         4, ConfigBytes + OldMain},
        {"a DLL that the main program imports from its folder replaced",
         [] {
             // The small PE image names app_dep.dll as its first import, so the 7000 bytes of the
             // old DLL are kept aside as an old main program would be. The image itself does not
             // count, since the update ships no new Update.exe.
             fake.AddFile("D:\\App\\Update.exe", pe::Compose(false, "app_dep.dll"), 3);
             fake.AddFile("D:\\App\\app_dep.dll", std::string(7000, 'o'), 3);
             fake.AddFile("D:\\App\\Updata\\app_dep.dll", std::string(2000, 'n'), 7);
         },
         4, ConfigBytes + 7000},
        {"a configuration that the update ships",
         [] { fake.AddFile("D:\\App\\Updata\\Config.ini", std::string(50, 'c'), 7); }, 4, 0},
        {"no configuration", [] { fake.files.erase(FakeNormalise("D:\\App\\Config.ini")); }, 3, 0},
        {"a new helper for the running one",
         [] {
             // The running helper is moved, not copied: its 4000 bytes do not count, while the
             // 6000 of the new one count as part of the update.
             fake.exeDirectory = "D:\\App\\updater";
             fake.AddFile("D:\\App\\updater\\Update.exe", std::string(4000, 'h'));
             fake.runningFiles.insert(FakeNormalise("D:\\App\\updater\\Update.exe"));
             fake.AddFile("D:\\App\\Updata\\updater\\Update.exe", std::string(6000, 'H'), 7);
         },
         4, ConfigBytes},
    };
    const auto arrange = [](const Case& c) {
        // If the 9000 bytes of the old file were credited as freed, the run with one byte too
        // little would pass; it must not.
        fake.AddFile("D:\\App\\sub\\data.dat", std::string(9000, 'd'), 3);  // larger than its update
        fake.AddFile(Settings, "[" SETTINGS_SECTION "]\r\n" KEY_LOG_FILE "=D:\\Tools\\update.log\r\n");
        c.arrange();
        uint64_t written = 0;
        const Text update = FakeNormalise("D:\\App\\Updata") + "\\";
        for (const auto& [path, file] : fake.files)
            written += path.compare(0, update.size(), update) == 0 ? file.bytes.size() : 0;
        return written;
    };
    // Each case runs on both sides of the limit: with one byte too little it must fail, with the
    // exact number it must succeed.
    for (const Case& c : cases)
        for (const bool room : {false, true}) {
            SetUp();
            // arrange both fills the fake and returns the update's bytes, so it has to run after
            // SetUp and before the worker.
            const uint64_t need = Margin + c.files * PerFile + arrange(c) + c.keptAside;
            fake.freeBytes = room ? need : need - 1;
            Run();
            const std::string log = fake.Bytes("D:\\Tools\\update.log");
            if (room) {
                EXPECT_EQ(Runs("RMDIR"), 1u) << c.name;
                EXPECT_NE(log.find("\r\n结果=成功\r\n"), std::string::npos) << c.name;
                continue;
            }
            EXPECT_EQ(Runs("XCOPY"), 0u) << c.name;
            EXPECT_TRUE(fake.CallsOf("WriteIniValue").empty()) << c.name;
            EXPECT_TRUE(fake.CallsOf("PathOperation").empty()) << c.name;
            ExpectFailedAndLaunched(c.name);
            EXPECT_NE(log.find("\r\n预检=磁盘空间不足 "), std::string::npos) << c.name;
            EXPECT_NE(log.find("\r\n结果=失败:磁盘空间不足\r\n"), std::string::npos) << c.name;
            EXPECT_FALSE(fake.directories.count(FakeNormalise("D:\\App\\" TRANSACTION_FOLDER))) << c.name;
        }
}

TEST_F(Safety, ACopyThatDidNotArriveRunsAgainTwice)
{
    struct Case {
        int failures;
        bool applied;
    } cases[] = {{1, true}, {3, false}};
    for (const Case& c : cases) {
        SetUp();
        // Static, so that the lambda can use it without a capture. An initial value would be set
        // once only, hence the assignment for each case.
        static int left;
        left = c.failures;
        fake.onRun = [](const Text& cmd) {
            // The count goes down only for an XCOPY, as && tests the command first. With 1 failure
            // the second copy lands, which makes 2 runs; with 3 the last allowed try fails too and
            // there is no fourth.
            if (cmd.find(" /C XCOPY ") != Text::npos && left-- > 0)
                return RunResult{true, 0};  // ran, but nothing arrived
            return Xcopy(cmd);
        };
        Run();
        EXPECT_EQ(Runs("XCOPY"), c.applied ? 2u : 3u) << c.failures;
        EXPECT_EQ(Runs("RMDIR"), c.applied ? 1u : 0u) << c.failures;
        EXPECT_EQ(fake.CallsOf("ShowMessageBox").size(), c.applied ? 0u : 1u) << c.failures;
        if (!c.applied) {
            EXPECT_EQ(fake.Bytes("D:\\App\\Config.ini"), Config);
        }
    }
}

// The user confirms a close on the main thread while the worker runs.
TEST_F(Safety, AConfirmedCloseStopsTheCopyAndPutsTheConfigBack)
{
    fake.onRun = [](const Text& cmd) {
        const RunResult result = Xcopy(cmd);
        CancelUpdate();
        return result;
    };
    Run();
    EXPECT_EQ(fake.Bytes("D:\\App\\Config.ini"), Config);
    EXPECT_FALSE(fake.directories.count(FakeNormalise("D:\\App\\" TRANSACTION_FOLDER)));
    const auto stop = std::find(fake.calls.begin(), fake.calls.end(), "StopWaitedCommands");
    const auto back = std::find(fake.calls.begin(), fake.calls.end(),
                                "MoveReplacing D:\\App\\" TRANSACTION_FOLDER "\\config");
    // The commands must be stopped before the kept configuration is moved back, or a copy still
    // running could write over it. When the move never happened, back is end(), which the second
    // condition catches.
    EXPECT_TRUE(stop < back && back != fake.calls.end());
    EXPECT_EQ(Runs("RMDIR"), 0u);

    SetUp();
    fake.AddFile("D:\\App\\Update.exe", "old");
    fake.heldFiles.insert(FakeNormalise("D:\\App\\Update.exe"));
    fake.onSleep = [] { CancelUpdate(); };  // during the wait for the main program
    Run();
    EXPECT_TRUE(fake.CallsOf("WriteIniValue").empty());
    EXPECT_EQ(Runs("XCOPY"), 0u);
    EXPECT_EQ(fake.Bytes("D:\\App\\Config.ini"), Config);

    // A stopped copy has not arrived: no try starts after the close.
    SetUp();
    fake.onRun = [](const Text& cmd) {
        if (cmd.find(" /C XCOPY ") != Text::npos)
            CancelUpdate();
        return RunResult{true, 1};
    };
    Run();
    // A failed copy is otherwise tried three times; the close leaves it at one.
    EXPECT_EQ(Runs("XCOPY"), 1u);
    EXPECT_EQ(fake.Bytes("D:\\App\\Config.ini"), Config);
}

// After the commit the close leaves the update in place, and nothing
// starts after it: neither the main program nor the error box, nor the
// removal of the update folder once a leftover's was stopped.
TEST_F(Safety, NothingStartsAfterACloseDuringTheRemoval)
{
    for (const bool leftover : {false, true}) {
        SetUp();
        fake.AddFile(Settings, "[" SETTINGS_SECTION "]\r\n" KEY_LOG_FILE "=D:\\Tools\\update.log\r\n");
        if (leftover)
            fake.AddFile("D:\\App\\Updata.~del\\old.txt", "left over", 3);
        // Closes the program in the middle of the first RMDIR and makes that command fail. In the
        // leftover case this first RMDIR is the one for the old Updata.~del folder.
        fake.onRun = [](const Text& cmd) {
            if (cmd.find(" /C RMDIR ") == Text::npos)
                return Xcopy(cmd);
            CancelUpdate();  // the user confirms the close while RMDIR runs
            return RunResult{true, 1};
        };
        Run();
        EXPECT_TRUE(fake.CallsOf("RunProgram \"D:\\App/Update.exe\"").empty()) << leftover;
        EXPECT_TRUE(fake.CallsOf("ShowMessageBox").empty()) << leftover;
        EXPECT_EQ(Runs("RMDIR"), 1u) << leftover;
        EXPECT_EQ(fake.Bytes("D:\\App\\sub\\data.dat"), "new data") << leftover;
        const std::string log = fake.Bytes("D:\\Tools\\update.log");
        const std::string last = "\r\n结果=已取消:已提交\r\n";
        // Adding 2 skips the CR LF that last starts with. The first 结果= must stand exactly where
        // the final line begins, so the log holds one result and nothing after it.
        EXPECT_EQ(log.find("结果="), log.size() - last.size() + 2) << log;
        EXPECT_EQ(log.find("启动="), std::string::npos) << log;
        if (leftover) {
            EXPECT_TRUE(fake.directories.count(FakeNormalise("D:\\App\\Updata")))
                << "renamed after the close";
        }
    }
}

// The update ships a new copy of the running helper, which lives in the
// install's updater folder.
TEST_F(Safety, ANewHelperInTheUpdateReplacesTheRunningOne)
{
    const Text helper = "D:\\App\\updater\\Update.exe";
    struct Case {
        const char* name;
        bool moveRefused, copyFails;
        // besideAfter is the expected content of .old, or of .new where the move was refused;
        // nullptr means that no such file may exist.
        const char *helperAfter, *besideAfter;  // the helper's file, and .old or .new
    } cases[] = {
        {"moved aside", false, false, "new helper", "old helper"},
        {"move refused", true, false, "old helper", "new helper"},
        {"update failed", false, true, "old helper", nullptr},
    };
    for (const Case& c : cases) {
        SetUp();
        fake.exeDirectory = "D:\\App\\updater";
        fake.AddFile(helper, "old helper");
        fake.runningFiles.insert(FakeNormalise(helper));
        fake.AddFile("D:\\App\\Updata\\updater\\Update.exe", "new helper", 7);
        if (c.moveRefused) {
            // Neither moving nor writing works here, so the new helper has to land beside the
            // running one as .new, and the update still succeeds.
            fake.refusedMoves.insert(FakeNormalise(helper));
            fake.heldFiles.insert(FakeNormalise(helper));  // running: XCOPY cannot write it
        }
        if (c.copyFails)
            fake.onRun = [](const Text& cmd) {
                // data.dat is erased after each copy, so no try arrives and the run fails. The
                // helper moved aside must then be back at its own name.
                const RunResult result = Xcopy(cmd);
                fake.files.erase(FakeNormalise("D:\\App\\sub\\data.dat"));
                return result;
            };
        Run();
        EXPECT_EQ(fake.Bytes(helper), c.helperAfter) << c.name;
        const Text beside = helper + (c.moveRefused ? ".new" : ".old");
        if (c.besideAfter) {
            EXPECT_EQ(fake.Bytes(beside), c.besideAfter) << c.name;
        } else {
            EXPECT_FALSE(fake.HasFile(beside)) << c.name;
        }
        EXPECT_EQ(Runs("RMDIR"), c.copyFails ? 0u : 1u) << c.name;
        EXPECT_EQ(fake.CallsOf("ShowMessageBox").size(), c.copyFails ? 1u : 0u) << c.name;
    }
}

TEST_F(Safety, AHelperNotInTheUpdateIsNotMoved)
{
    fake.exeDirectory = "D:\\App\\updater";
    // The helper lies in the install as before, but the update has no file for it, so no move may
    // start from its folder.
    fake.AddFile("D:\\App\\updater\\Update.exe", "old helper");
    Run();
    EXPECT_EQ(fake.CallsOf("MoveReplacing D:\\App\\updater").size(), 0u);
    EXPECT_EQ(Runs("RMDIR"), 1u);
}

}  // namespace
