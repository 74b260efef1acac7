// The update as one transaction, against the fake services: whatever ends
// a run (a failed copy, a confirmed close, a kill at any change), the
// install is as it was or, once committed, wholly updated; never a mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "fake_services.h"
#include "pe_image.h"
#include "worker_run.h"
#include "frame/program.h"
#include "update/settings.h"
#include "update/launch.h"
#include "update/transaction.h"
#include "update/worker.h"

namespace {

struct Killed {};

const Text Helper = "D:\\App\\updater\\Update.exe";
const Text MainProgram = "D:\\App\\Update.exe";
const Text Transaction = "D:\\App\\" TRANSACTION_FOLDER;

// XCOPY /E as the fake sees it: every file and folder of the update lands,
// but for a running program's file.
RunResult XcopyInto(const Text& install, const Text& commandLine)
{
    if (commandLine.find(" /C XCOPY ") == Text::npos)
        return RunResult{true, 0};
    const Text source = FakeNormalise(install + "\\Updata") + "\\";
    const Text target = FakeNormalise(install) + "\\";
    for (const Text& dir : std::set<Text>(fake.directories))
        if (dir.compare(0, source.size(), source) == 0)
            fake.AddDirectory(target + dir.substr(source.size()));
    for (const auto& [path, file] : std::map<Text, FakeFile>(fake.files))
        if (path.compare(0, source.size(), source) == 0 &&
            !fake.runningFiles.count(target + path.substr(source.size())))
            fake.AddFile(target + path.substr(source.size()), file.bytes, file.lastWrite);
    return RunResult{true, 0};
}

RunResult Xcopy(const Text& commandLine)
{
    return XcopyInto("D:\\App", commandLine);
}

RunResult FailingXcopy(const Text& commandLine)
{
    if (commandLine.find(" /C XCOPY ") == Text::npos)
        return RunResult{true, 0};
    Xcopy(commandLine);
    return RunResult{true, 5};  // wrote everything, then a disk write error
}

// The install below D:\App, the update folder (and where it goes to be removed) left out.
std::map<Text, std::string> Install()
{
    std::map<Text, std::string> install;
    for (const auto& [path, file] : fake.files)
        if (path.compare(0, 7, "D:\\APP\\") == 0 && path.compare(0, 13, "D:\\APP\\UPDATA") != 0)
            install[path] = file.bytes;
    for (const Text& dir : fake.directories)
        if (dir.compare(0, 7, "D:\\APP\\") == 0 && dir.compare(0, 13, "D:\\APP\\UPDATA") != 0)
            install[dir] = "(folder)";
    return install;
}

// What the log of a run says, by its lines' start.
std::vector<std::string> LogLines(const std::string& prefix)
{
    std::vector<std::string> lines;
    const std::string& log = fake.Bytes("D:\\Tools\\update.log");
    for (size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2)
        if (log.compare(at, prefix.size(), prefix) == 0)
            lines.push_back(log.substr(at, end - at));
    return lines;
}

class Transactions : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetForWorker();
        fake.exeDirectory = "D:\\App\\updater";
        fake.AddFile(Helper, "old helper");
        fake.runningFiles = {FakeNormalise(Helper)};
        fake.AddFile(MainProgram, "old main", 3);
        fake.AddFile("D:\\App\\Config.ini", "[main]\r\nx=1\r\n", 3);
        fake.AddFile("D:\\App\\App.dll", "old library", 3);
        fake.AddFile("D:\\App\\sub\\data.dat", "old data", 3);
        fake.AddFile("D:\\App\\keep.txt", "kept", 3);
        fake.AddFile("D:\\App\\Updata\\UpList.ini", "[" VERSION_SECTION "]\r\n" VERSION_KEY "=2.0\r\n", 7);
        fake.AddFile("D:\\App\\Updata\\Update.exe", "new main", 7);
        fake.AddFile("D:\\App\\Updata\\updater\\Update.exe", "new helper", 7);
        fake.AddFile("D:\\App\\Updata\\App.dll", "new library", 7);
        fake.AddFile("D:\\App\\Updata\\sub\\data.dat", "new data", 7);
        fake.AddFile("D:\\App\\Updata\\新\\表.dat", "new table", 7);
        // Replaced files whose names the record keeps as text and as hex.
        fake.AddFile("D:\\App\\数据\\说明.txt", "old notes", 3);
        fake.AddFile("D:\\App\\Updata\\数据\\说明.txt", "new notes", 7);
        fake.AddFile("D:\\App\\odd\x01name.txt", "old odd", 3);
        fake.AddFile("D:\\App\\Updata\\odd\x01name.txt", "new odd", 7);
        fake.AddDirectory("D:\\App\\Updata\\empty");
        fake.onRun = Xcopy;
        original = Install();
    }

    // The worker once, from a fresh start of the program; true when it ended
    // the program itself.
    bool Run()
    {
        fake.calls.clear();
        BeginUpdate();
        try {
            UpdateWorker();
        } catch (const ProgramEnded&) {
            return true;
        } catch (const ProgramBlocked&) {
            return true;
        } catch (const Killed&) {
        }
        return false;
    }

    // What a later start finds: the same files, the helper running from its name.
    void StartAgain(std::function<RunResult(const Text&)> interpreter)
    {
        fake.onChange = nullptr;
        fake.onRun = interpreter;
        fake.runningFiles.clear();
        if (fake.HasFile(Helper))
            fake.runningFiles.insert(FakeNormalise(Helper));
    }

    bool UpdateWhole() const
    {
        return fake.HasFile("D:\\App\\Updata\\App.dll") && fake.HasFile("D:\\App\\Updata\\UpList.ini");
    }

    std::map<Text, std::string> original;
};

// The fully updated install, as one undisturbed run leaves it.
std::map<Text, std::string> Updated()
{
    std::map<Text, std::string> updated;
    for (const auto& [path, bytes] : Install())
        if (path.find(".OLD") == Text::npos)
            updated[path] = bytes;
    return updated;
}

// The install without the helper's own files, which a later start runs from
// and cannot put back; those hold a whole helper, old or new.
std::map<Text, std::string> WithoutHelper(std::map<Text, std::string> install)
{
    install.erase(FakeNormalise(Helper));
    install.erase(FakeNormalise(Helper + ".old"));
    return install;
}

TEST_F(Transactions, AnUndisturbedRunUpdatesEverythingAndKeepsNoBackup)
{
    EXPECT_TRUE(Run());
    EXPECT_EQ(fake.Bytes(MainProgram), "new main");
    EXPECT_EQ(fake.Bytes(Helper), "new helper");
    EXPECT_EQ(fake.Bytes("D:\\App\\新\\表.dat"), "new table");
    EXPECT_TRUE(fake.directories.count(FakeNormalise("D:\\App\\empty")));
    EXPECT_FALSE(fake.directories.count(FakeNormalise(Transaction)));
    EXPECT_FALSE(fake.directories.count(FakeNormalise("D:\\App\\Updata")));
    EXPECT_TRUE(fake.CallsOf("ShowMessageBox").empty());
}

TEST_F(Transactions, AFailedCopyOrAConfirmedCloseLeavesTheInstallAsItWas)
{
    struct Case {
        const char* name;
        std::function<RunResult(const Text&)> interpreter;
    } cases[] = {
        {"every file written, then a write error", FailingXcopy},
        {"every file written, then a confirmed close",
         [](const Text& cmd) {
             const RunResult result = Xcopy(cmd);
             if (cmd.find(" /C XCOPY ") != Text::npos)
                 CancelUpdate();
             return result;
         }},
    };
    for (const Case& c : cases) {
        SetUp();
        fake.onRun = c.interpreter;
        Run();
        EXPECT_EQ(Install(), original) << c.name;
        EXPECT_TRUE(UpdateWhole()) << c.name;
        EXPECT_EQ(fake.CallsOf("RunProgram \"" + SystemCmd + "\" /D /V:OFF /C RMDIR").size(), 0u) << c.name;
    }
}

// An exception in the worker (memory, say) after the copy wrote everything:
// the worker's thread puts back what the transaction changed, as a failure
// would, and ends the program.
TEST_F(Transactions, AnExceptionAfterTheCopyPutsEverythingBack)
{
    fake.onRun = [](const Text& cmd) -> RunResult {
        Xcopy(cmd);
        if (cmd.find(" /C XCOPY ") != Text::npos)
            throw std::bad_alloc();
        return RunResult{true, 0};
    };
    BeginUpdate();
    EXPECT_THROW(WorkerThreadEntry(), ProgramEnded);
    EXPECT_EQ(Install(), original);
    EXPECT_TRUE(UpdateWhole());
}

// A kill before each change of a run, then a start whose copy fails, then
// one that works: the first start puts everything back (or, past the
// commit, finishes), and the last applies the whole update. The main
// program's file and the helper's are whole at every instant.
TEST_F(Transactions, AKillAtAnyChangeIsPutBackOrFinishedByTheNextStart)
{
    Run();
    const std::map<Text, std::string> updated = Updated();
    int kills = 0;
    for (int killAt = 1;; ++killAt) {
        SetUp();
        int changes = 0;
        bool wholeThroughout = true;
        fake.onChange = [&] {
            // But for the instant between the two renames that put the
            // running helper aside and its copy at its name: Windows can
            // neither overwrite nor replace a running program's file.
            const bool betweenRenames = fake.HasFile(Helper + ".old") && fake.HasFile(Helper + ".~copy");
            wholeThroughout =
                wholeThroughout && fake.HasFile(MainProgram) && (fake.HasFile(Helper) || betweenRenames);
            if (++changes == killAt)
                throw Killed{};
        };
        if (Run())
            break;  // no change left to be killed at
        ++kills;
        EXPECT_TRUE(wholeThroughout) << "kill " << killAt;

        StartAgain(FailingXcopy);
        Run();
        const bool putBack = WithoutHelper(Install()) == WithoutHelper(original);
        const bool finished = WithoutHelper(Install()) == WithoutHelper(updated);
        EXPECT_TRUE(putBack || finished) << "kill " << killAt;
        EXPECT_FALSE(fake.directories.count(FakeNormalise(Transaction))) << "kill " << killAt;
        const std::string helper = fake.Bytes(Helper);
        EXPECT_TRUE(helper == "old helper" || helper == "new helper") << "kill " << killAt;

        StartAgain(Xcopy);
        if (UpdateWhole()) {
            Run();
            EXPECT_EQ(WithoutHelper(Install()), WithoutHelper(updated)) << "kill " << killAt;
            EXPECT_EQ(fake.Bytes(Helper), "new helper") << "kill " << killAt;
        }
    }
    EXPECT_GT(kills, 10);
}

// The start that recovers may be killed too, at any of its own changes:
// the start after it still ends as the first would have.
TEST_F(Transactions, ARecoveryCutOffIsSafeToRunAgain)
{
    Run();
    const std::map<Text, std::string> updated = Updated();
    int pairs = 0;
    for (int killAt = 1;; ++killAt) {
        bool firstKilled = false;
        for (int recoveryKillAt = 1;; ++recoveryKillAt) {
            SetUp();
            int changes = 0;
            fake.onChange = [&] {
                if (++changes == killAt)
                    throw Killed{};
            };
            firstKilled = !Run();
            if (!firstKilled)
                break;
            StartAgain(FailingXcopy);
            int recoveryChanges = 0;
            fake.onChange = [&] {
                if (++recoveryChanges == recoveryKillAt)
                    throw Killed{};
            };
            if (Run())
                break;  // the second start ended before this kill came
            ++pairs;
            StartAgain(FailingXcopy);
            Run();
            const bool putBack = WithoutHelper(Install()) == WithoutHelper(original);
            const bool finished = WithoutHelper(Install()) == WithoutHelper(updated);
            EXPECT_TRUE(putBack || finished) << "kills " << killAt << ", " << recoveryKillAt;
            EXPECT_FALSE(fake.directories.count(FakeNormalise(Transaction)))
                << "kills " << killAt << ", " << recoveryKillAt;
        }
        if (!firstKilled)
            break;
    }
    EXPECT_GT(pairs, 100);
}

// The main program starts once the update is safe, before the backups go:
// a run cut off right after the launch has committed, the update folder is
// gone, and the next start finishes what it left.
TEST_F(Transactions, ARunCutAfterTheLaunchIsFinishedByTheNextStart)
{
    Run();
    const std::map<Text, std::string> updated = Updated();
    SetUp();
    fake.AddFile(HelperSettings, "[" SETTINGS_SECTION "]\r\n" KEY_LOG_FILE "=D:\\Tools\\update.log\r\n");
    bool launched = false;
    fake.onRun = [&](const Text& cmd) {
        if (cmd.find(" /C ") != Text::npos)
            return Xcopy(cmd);
        launched = true;
        EXPECT_FALSE(UpdateWhole());
        EXPECT_TRUE(fake.HasFile(Transaction + "\\committed"));
        throw Killed{};
    };
    EXPECT_FALSE(Run());
    ASSERT_TRUE(launched);
    EXPECT_TRUE(fake.HasFile(Transaction + "\\committed"));
    EXPECT_TRUE(fake.HasFile(Transaction + "\\files\\App.dll"));
    EXPECT_EQ(fake.Bytes("D:\\App\\App.dll"), "new library");

    StartAgain(FailingXcopy);
    Run();
    EXPECT_EQ(LogLines("恢复="), std::vector<std::string>{"恢复=完成"});
    EXPECT_EQ(WithoutHelper(Install()), WithoutHelper(updated));
    EXPECT_FALSE(fake.directories.count(FakeNormalise(Transaction)));
}

// What an earlier update of the helper left goes, once no record needs it.
TEST_F(Transactions, ALeftoverOldHelperGoesAfterTheRecovery)
{
    fake.AddFile(Helper + ".old", "the helper before its update");
    Run();
    EXPECT_FALSE(fake.HasFile(Helper + ".old") &&
                 fake.Bytes(Helper + ".old") == "the helper before its update");
    const auto recovered =
        std::find(fake.calls.begin(), fake.calls.end(), "DeleteOneFile " + Helper + ".old");
    EXPECT_NE(recovered, fake.calls.end());
}

TEST_F(Transactions, ARecordThatCannotBeReadStopsTheUpdate)
{
    fake.AddFile(Transaction + "\\record", "not a record\r\n");
    Run();
    EXPECT_EQ(fake.CallsOf("RunProgram \"" + SystemCmd + "\" /D /V:OFF /C XCOPY").size(), 0u);
    EXPECT_EQ(fake.CallsOf("ShowMessageBox").size(), 1u);
    EXPECT_EQ(fake.Bytes(MainProgram), "old main");
}

// XCOPY as it writes a file over another: in place, the name empty for a
// moment (a kill may come then), but never a file the helper holds.
RunResult XcopyInPlace(const Text& commandLine)
{
    if (commandLine.find(" /C XCOPY ") == Text::npos)
        return RunResult{true, 0};
    const Text source = FakeNormalise("D:\\App\\Updata") + "\\";
    for (const Text& dir : std::set<Text>(fake.directories))
        if (dir.compare(0, source.size(), source) == 0)
            fake.AddDirectory("D:\\APP\\" + dir.substr(source.size()));
    for (const auto& [path, file] : std::map<Text, FakeFile>(fake.files)) {
        const Text target = "D:\\APP\\" + path.substr(source.size());
        if (path.compare(0, source.size(), source) != 0 || fake.runningFiles.count(target) ||
            fake.HeldByHelper(target))
            continue;
        fake.AddFile(target, "");
        if (fake.onChange)
            fake.onChange();
        fake.AddFile(target, file.bytes, file.lastWrite);
    }
    return RunResult{true, 0};
}

// The main program and the DLLs it loads from its folder hold a whole
// file, old or new, at every instant of a run, XCOPY's own writes included:
// after a kill anywhere the main program can start the helper again.
TEST_F(Transactions, TheMainProgramAndItsOwnLibrariesAreNeverTorn)
{
    const std::string oldMain = pe::Compose(false, "App.dll") + "old main";
    const std::string newMain = pe::Compose(false, "App.dll") + "new main";
    int kills = 0;
    for (int killAt = 1;; ++killAt) {
        SetUp();
        fake.AddFile(MainProgram, oldMain, 3);
        fake.AddFile("D:\\App\\Updata\\Update.exe", newMain, 7);
        original = Install();
        fake.onRun = XcopyInPlace;
        int changes = 0;
        bool whole = true;
        fake.onChange = [&] {
            const bool mainWhole = fake.HasFile(MainProgram) &&
                                   (fake.Bytes(MainProgram) == oldMain || fake.Bytes(MainProgram) == newMain);
            const Text library = "D:\\App\\App.dll";
            const bool libraryWhole = fake.HasFile(library) && (fake.Bytes(library) == "old library" ||
                                                                fake.Bytes(library) == "new library");
            whole = whole && mainWhole && libraryWhole;
            if (++changes == killAt)
                throw Killed{};
        };
        if (Run())
            break;
        ++kills;
        EXPECT_TRUE(whole) << "kill " << killAt;
        StartAgain(FailingXcopy);
        Run();
        const bool oldOne =
            fake.Bytes(MainProgram) == oldMain && fake.Bytes("D:\\App\\App.dll") == "old library";
        const bool newOne =
            fake.Bytes(MainProgram) == newMain && fake.Bytes("D:\\App\\App.dll") == "new library";
        EXPECT_TRUE(oldOne || newOne) << "kill " << killAt;
        EXPECT_FALSE(fake.directories.count(FakeNormalise(Transaction))) << "kill " << killAt;
    }
    EXPECT_GT(kills, 10);
}

class Recoveries : public Transactions {
protected:
    void SetUp() override
    {
        Transactions::SetUp();
        fake.AddFile(HelperSettings, "[" SETTINGS_SECTION "]\r\n" KEY_LOG_FILE "=D:\\Tools\\update.log\r\n");
    }

    // A run killed as the copy starts: everything before it done.
    void KilledAtTheCopy()
    {
        fake.onRun = [](const Text& cmd) -> RunResult {
            if (cmd.find(" /C XCOPY ") != Text::npos)
                throw Killed{};
            return RunResult{true, 0};
        };
        EXPECT_FALSE(Run());
        ASSERT_TRUE(fake.HasFile(Transaction + "\\record"));
        StartAgain(Xcopy);
    }
};

// The record is read at any size; one that is there but cannot be read, or
// that names anything but plain names below this install, changes nothing.
TEST_F(Recoveries, ARecordIsReadAtAnySizeAndOnlyWhenItIsThisInstallsOwn)
{
    const std::string head =
        "UpdateHelper transaction 2\r\nconfig Config.ini\r\nmain Update.exe\r\n"
        "config-was kept\r\nmain-copied 0\r\nhelper-moves 0\r\n";
    std::string big = head;
    const std::string padding(200, 'n');
    for (int i = 0; big.size() <= MaxFileBytes; ++i)
        big += "created u:pad\\" + padding + std::to_string(i) + "\r\n";
    big += "replaced u:keep.txt\r\nend \r\n";
    struct Case {
        const char* name;
        std::string record;
        bool unreadable;
        bool recovers;
    } cases[] = {
        {"over 16 MB", big, false, true},
        {"held so that it cannot be read", head + "replaced u:keep.txt\r\nend \r\n", true, false},
        {"a name above the install", head + "replaced u:..\\keep.txt\r\nend \r\n", false, false},
        {"a name with a drive", head + "replaced u:C:\\keep.txt\r\nend \r\n", false, false},
        {"a device name", head + "created u:sub\\nul.txt\r\nend \r\n", false, false},
        {"another configuration",
         "UpdateHelper transaction 2\r\nconfig ..\\Other.ini\r\nmain Update.exe\r\nend \r\n", false, false},
    };
    for (const Case& c : cases) {
        SetUp();
        fake.AddFile("D:\\App\\pad\\" + padding + "7", "made by the copy");
        fake.AddFile(Transaction + "\\files\\keep.txt", "kept, put aside");
        fake.files.erase(FakeNormalise("D:\\App\\keep.txt"));
        fake.AddFile(Transaction + "\\record", c.record);
        fake.files[FakeNormalise(Transaction + "\\record")].unreadable = c.unreadable;
        Run();
        EXPECT_EQ(fake.HasFile("D:\\App\\keep.txt"), c.recovers) << c.name;
        EXPECT_EQ(fake.HasFile("D:\\App\\pad\\" + padding + "7"), !c.recovers) << c.name;
        EXPECT_EQ(fake.HasFile(Transaction + "\\record"), !c.recovers) << c.name;
        EXPECT_EQ(LogLines("恢复=").size(), 1u) << c.name;
        if (c.recovers)
            EXPECT_EQ(LogLines("恢复=")[0], "恢复=回滚") << c.name;
        else
            EXPECT_EQ(LogLines("拒绝="), std::vector<std::string>{"拒绝=上次的升级无法恢复"}) << c.name;
    }
}

// The main program that started the helper may still be exiting when the
// run after a kill starts: the put-back waits for it within the budget.
TEST_F(Recoveries, ThePutBackWaitsForTheMainProgramWithinTheBudget)
{
    for (const uint64_t exitsAfter : {3000ull, 40000ull}) {
        SetUp();
        KilledAtTheCopy();
        fake.runningFiles.insert(FakeNormalise(MainProgram));
        fake.onSleep = [=] {
            if (fake.clock >= exitsAfter)
                fake.runningFiles.erase(FakeNormalise(MainProgram));
        };
        Run();
        if (exitsAfter < 30000) {
            EXPECT_EQ(LogLines("恢复="), std::vector<std::string>{"恢复=回滚"});
            EXPECT_EQ(fake.Bytes(MainProgram), "new main");
            EXPECT_EQ(LogLines("结果="), std::vector<std::string>{"结果=成功"});
        } else {
            EXPECT_EQ(LogLines("恢复="), std::vector<std::string>{"恢复=回滚:未完成"});
            EXPECT_TRUE(fake.CallsOf("RunProgram \"" + SystemCmd + "\" /D /V:OFF /C XCOPY").empty());
        }
    }
}

// Whatever else is in the transaction's folder goes with it, and the
// install is found by the record wherever it is now.
TEST_F(Recoveries, AStrayFileOrAMovedInstallIsNoObstacle)
{
    struct Case {
        const char* name;
        std::function<void()> between;
        Text install;
    } cases[] = {
        {"a stray file among the backups",
         [] { fake.AddFile(Transaction + "\\files\\sub\\Thumbs.db", "explorer's"); }, "D:\\App"},
        {"the install renamed",
         [] {
             RenameFolder("D:\\App", "D:\\App2");
             InstallDir = "D:\\App2";
         },
         "D:\\App2"},
    };
    for (const Case& c : cases) {
        SetUp();
        KilledAtTheCopy();
        c.between();
        fake.exeDirectory = c.install + "\\updater";
        fake.runningFiles = {FakeNormalise(c.install + "\\updater\\Update.exe")};
        fake.onRun = [&](const Text& cmd) { return XcopyInto(c.install, cmd); };
        Run();
        EXPECT_EQ(LogLines("恢复="), std::vector<std::string>{"恢复=回滚"}) << c.name;
        EXPECT_EQ(LogLines("结果="), std::vector<std::string>{"结果=成功"}) << c.name;
        EXPECT_EQ(fake.Bytes(c.install + "\\App.dll"), "new library") << c.name;
        EXPECT_FALSE(fake.directories.count(FakeNormalise(c.install + "\\" TRANSACTION_FOLDER))) << c.name;
    }
}

// A configuration held by an editor (shared for reading and writing, not
// for deletion) cannot take the entry; a failed copy then has nothing of it
// to put back, and leaves no record that would stop the next run.
TEST_F(Recoveries, AConfigurationThatWasNeverWrittenIsNotPutBack)
{
    fake.files[FakeNormalise("D:\\App\\Config.ini")].unwritable = true;
    fake.onRun = FailingXcopy;
    Run();
    EXPECT_EQ(LogLines("版本号="), std::vector<std::string>{"版本号=无法写入 D:\\App\\Config.ini"});
    EXPECT_EQ(Install(), original);
    EXPECT_FALSE(fake.directories.count(FakeNormalise(Transaction)));
    EXPECT_TRUE(fake.CallsOf("MoveReplacing " + Transaction + "\\config").empty());
}

// A configuration that the update ships is the copy's to write: when the
// copy leaves it out (Windows' XCOPY and a hidden file), the user's file
// comes back whole, not as a file with the entry alone.
TEST_F(Recoveries, AShippedConfigurationThatDidNotArriveStaysTheUsers)
{
    fake.AddFile("D:\\App\\Updata\\Config.ini", "[main]\r\nx=2\r\n", 7);
    fake.files[FakeNormalise("D:\\App\\Updata\\Config.ini")].hidden = true;
    fake.onRun = [](const Text& cmd) {
        const RunResult result = Xcopy(cmd);
        if (cmd.find(" /C XCOPY ") != Text::npos)
            fake.files.erase(FakeNormalise("D:\\App\\Config.ini"));
        return result;
    };
    Run();
    EXPECT_EQ(LogLines("结果="), std::vector<std::string>{"结果=成功"});
    EXPECT_EQ(fake.Bytes("D:\\App\\Config.ini"), "[main]\r\nx=1\r\n");
    EXPECT_TRUE(LogLines("版本号=").empty());
}

}  // namespace
