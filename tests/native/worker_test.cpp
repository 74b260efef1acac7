/*
 * Runs the whole update worker against a fake file system and checks the calls it makes and the
 * files it leaves. The fixture resets the shared fake and the program's globals, then installs an
 * interpreter that carries out the copy and removal command lines on the fake's files. A test
 * arranges files, settings or failures after that reset and calls Run, which turns the exception
 * that ends the program into an exit code. Table-driven tests call SetUp again for each case, so
 * nothing carries over between cases.
 */
#include <gtest/gtest.h>

#include "fake_services.h"
#include "worker_run.h"
#include "frame/program.h"
#include "update/transaction.h"
#include "update/settings.h"
#include "update/worker.h"

namespace {

const Text& Settings = HelperSettings;
const Text& Cmd = SystemCmd;
const Text System = "C:\\windows\\system32";

// Writes the entries in the order given under the one settings section. A key left out is missing
// from the file, which differs from a key with an empty value: only the missing one gets its
// default.
std::string SettingsFile(const std::vector<std::pair<Text, Text>>& entries)
{
    std::string s = "[" SETTINGS_SECTION "]\r\n";
    for (const auto& [key, value] : entries)
        s += key + "=" + value + "\r\n";
    return s;
}

// XCOPY /E as the fake file system sees it: every file that is not hidden,
// with its time kept.
RunResult FakeXcopy(const Text& from, const Text& to)
{
    const Text source = FakeNormalise(from);
    const Text target = FakeNormalise(to);
    // Walks a copy, because AddFile changes the map during the loop and files just added must not
    // be visited in their turn.
    const auto files = fake.files;
    // The backslash after the source is part of the comparison, so a folder UPDATA doesn't take in
    // files of UPDATA2. What follows the source is appended to the target, which keeps subfolders.
    for (const auto& [path, file] : files)
        if (path.compare(0, source.size() + 1, source + "\\") == 0 && !file.hidden)
            fake.AddFile(target + path.substr(source.size()), file.bytes, file.lastWrite);
    // Folders are copied on their own so that empty ones arrive too, as /E asks.
    for (const Text& dir : std::set<Text>(fake.directories))
        if (dir.compare(0, source.size() + 1, source + "\\") == 0)
            fake.AddDirectory(target + dir.substr(source.size()));
    return RunResult{true, 0};
}

void FakeRmdir(const Text& folder)
{
    const Text dir = FakeNormalise(folder);
    // erase returns the next iterator; stepping on from an erased one would be undefined.
    for (auto it = fake.files.begin(); it != fake.files.end();)
        it = it->first.compare(0, dir.size() + 1, dir + "\\") == 0 ? fake.files.erase(it) : ++it;
    // The folder itself goes as well as what lies below it, so the exact name is compared too.
    for (auto it = fake.directories.begin(); it != fake.directories.end();)
        it = (*it == dir || it->compare(0, dir.size() + 1, dir + "\\") == 0) ? fake.directories.erase(it)
                                                                             : ++it;
}

// Runs the copy and the removal against the fake file system, by the
// folders that the command lines name.
RunResult Interpreter(const Text& commandLine)
{
    // Returns the quoted argument number n, counted from 0, by passing 2n + 1 quotes. For n = 1
    // these are the two around the interpreter's path and the one that opens the folder, and the
    // text runs up to the next quote.
    const auto quoted = [&](size_t n) {
        size_t at = 0;
        for (size_t i = 0; i < 2 * n + 1; ++i)
            at = commandLine.find('"', at) + 1;
        return commandLine.substr(at, commandLine.find('"', at) - at);
    };
    if (commandLine.find(" /C XCOPY ") != Text::npos)
        return FakeXcopy(quoted(1), quoted(2));
    if (commandLine.find(" /C RMDIR ") != Text::npos)
        FakeRmdir(quoted(1));
    // Any other command, such as the start of the main program, succeeds and changes nothing.
    return RunResult{true, 0};
}

class Worker : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetForWorker();
        fake.onRun = Interpreter;
    }

    // Returns the exit code of the worker. A plain return from UpdateWorker is a failure of the
    // test; ADD_FAILURE is used because FAIL would return without a value, which a function
    // returning int can't do.
    int Run()
    {
        try {
            UpdateWorker();
        } catch (const ProgramEnded& end) {
            return end.exitCode;
        }
        ADD_FAILURE() << "the worker must end the program";
        return -1;
    }

    // Lays out an update to version 2.0 with a file in a subfolder and an empty folder. The write
    // time 7 lets tests tell these files from older ones, which they give the time 3.
    void PrepareUpdate(const Text& folder = "D:\\App\\Updata")
    {
        fake.AddFile(folder + "\\UpList.ini", "[" VERSION_SECTION "]\r\n" VERSION_KEY "=2.0\r\n", 7);
        fake.AddFile(folder + "\\App.exe", "new program", 7);
        fake.AddFile(folder + "\\数据\\表.dat", "new data", 7);
        fake.AddDirectory(folder + "\\empty");
    }

    std::vector<std::string> Runs() const { return fake.CallsOf("RunProgram"); }
};

const std::string ErrorBox = "ShowMessageBox " ERROR_MESSAGE "|16|" ERROR_TITLE;

}  // namespace

TEST(CommandLines, AreBuiltAsTheInterpreterAndXcopyReadThem)
{
    struct Case {
        Text interpreter, folder, install, copy, removal;
    } cases[] = {
        {Cmd, "D:\\App\\Updata", "D:\\App",
         "\"" + Cmd + "\" /D /V:OFF /C XCOPY \"D:\\App\\Updata\" \"D:\\App\" /Y /R /C /E",
         "\"" + Cmd + "\" /D /V:OFF /C RMDIR \"D:\\App\\Updata\" /S /Q"},
        {Cmd, "D:\\My Files\\新版", "D:\\程序 目录",
         "\"" + Cmd + "\" /D /V:OFF /C XCOPY \"D:\\My Files\\新版\" \"D:\\程序 目录\" /Y /R /C /E",
         "\"" + Cmd + "\" /D /V:OFF /C RMDIR \"D:\\My Files\\新版\" /S /Q"},
        // A backslash before the closing quote would escape it for XCOPY.
        {Cmd, "D:\\U\\", "D:\\App\\\\",
         "\"" + Cmd + "\" /D /V:OFF /C XCOPY \"D:\\U\\\\\" \"D:\\App\\\\\\\\\" /Y /R /C /E",
         "\"" + Cmd + "\" /D /V:OFF /C RMDIR \"D:\\U\\\" /S /Q"},
        {"", "D:\\U", "D:\\App", "\"\" /D /V:OFF /C XCOPY \"D:\\U\" \"D:\\App\" /Y /R /C /E",
         "\"\" /D /V:OFF /C RMDIR \"D:\\U\" /S /Q"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CopyCommandLine(c.interpreter, c.folder, c.install), c.copy);
        EXPECT_EQ(RemovalCommandLine(c.interpreter, c.folder), c.removal);
    }
    EXPECT_EQ(LaunchCommandLine("D:\\App/Update.exe"), "\"D:\\App/Update.exe\"");
}

// The record before the first change; the commit right after the copy is verified; the
// main program started before the backups are deleted.
TEST_F(Worker, CarriesOutTheWholeUpdateInOrder)
{
    const Text Transaction = "D:\\App\\" TRANSACTION_FOLDER;
    // Only the install directory is set, so the reads expected below show the default of each
    // other setting as their last field.
    fake.AddFile(Settings, SettingsFile({{KEY_INSTALL_DIR, "D:\\App"}}));
    fake.AddFile("D:\\App\\Config.ini", "[main]\r\nx=1\r\n");
    PrepareUpdate();

    EXPECT_EQ(Run(), 0);

    // The version is written to the config before the copy, which is why the snapshot and the
    // record come first. Copied files are flushed before the commit is written, so the commit
    // can't vouch for data still in memory. The update folder is renamed before it is removed. In
    // the final clean-up the record goes before the commit, so a stop between the two leaves no
    // record that looks uncommitted.
    const std::vector<std::string> expected = {
        "ReadIniValue " + Settings + "|" SETTINGS_SECTION "|" KEY_UPDATE_FOLDER "|D:\\App\\Updata",
        "ReadIniValue " + Settings + "|" SETTINGS_SECTION "|" KEY_CONFIG_FILE_NAME "|Config.ini",
        "ReadIniValue " + Settings + "|" SETTINGS_SECTION "|" KEY_NEW_VERSION "|0",
        "ReadIniValue " + Settings + "|" SETTINGS_SECTION "|" KEY_RUN_MAIN_PROGRAM "|" YES,
        "ReadIniValue " + Settings + "|" SETTINGS_SECTION "|" KEY_LOG_FILE "|",
        "ReadEnvironmentVariable COMSPEC",
        "GetExeDirectory",
        "DeleteOneFile D:\\Tools\\Update.exe.old",
        "ReadIniValue D:\\App\\Updata\\UpList.ini|" VERSION_SECTION "|" VERSION_KEY "|0",
        "SnapshotFile D:\\App\\Config.ini|" + Transaction + "\\config",
        "WriteWholeFileAtomically " + Transaction + "\\record",
        "WriteIniValue D:\\App\\Config.ini|" VERSION_SECTION "|" VERSION_KEY "|2.0",
        "PathOperation D:\\App\\Updata\\UpList.ini",
        "RunProgram \"" + Cmd +
            "\" /D /V:OFF /C XCOPY \"D:\\App\\Updata\" \"D:\\App\" /Y /R /C /E|wait|1|C:\\windows\\system32",
        "ReleaseHeldFiles",
        "FlushFileBelow D:\\APP\\数据\\表.DAT",
        "FlushFileBelow D:\\APP\\APP.EXE",
        "FlushFileBelow D:\\APP\\UPLIST.INI",
        "WriteWholeFileAtomically " + Transaction + "\\committed",
        "RenameFolder D:\\App\\Updata|D:\\App\\Updata.~del",
        "RunProgram \"" + Cmd +
            "\" /D /V:OFF /C RMDIR \"D:\\App\\Updata.~del\" /S /Q|wait|1|C:\\windows\\system32|no console",
        "HideStartupWindowSoon",
        "RunProgram \"D:\\App/Update.exe\"|nowait|2|",
        "DeleteOneFile " + Transaction + "\\main",
        "DeleteOneFile " + Transaction + "\\config",
        "RemoveTreeBelow " + FakeNormalise(Transaction) + "\\FILES",
        "DeleteOneFile " + Transaction + "\\record",
        "DeleteOneFile " + Transaction + "\\committed",
        "RemoveTreeBelow " + FakeNormalise(Transaction),
        "EndProgram 0",
    };
    // Compares the whole list, so an extra, missing or moved call fails the test.
    EXPECT_EQ(fake.calls, expected);
    EXPECT_EQ(fake.Bytes("D:\\App\\Config.ini"),
              "[main]\r\nx=1\r\n[" VERSION_SECTION "]\r\n" VERSION_KEY "=2.0\r\n");
    EXPECT_EQ(fake.Bytes("D:\\App\\数据\\表.dat"), "new data");
    // The folder must be gone under its first name and under the name it was given for removal.
    EXPECT_FALSE(fake.HasFile("D:\\App\\Updata\\App.exe"));
    EXPECT_FALSE(fake.HasFile("D:\\App\\Updata.~del\\App.exe"));
}

// A removal cut off half-way leaves no update folder that the next run
// would apply again without its update list (and so record version 0).
TEST_F(Worker, ARemovalCutOffLeavesNoHalfUpdateAndItsLeftoverGoesNextTime)
{
    fake.AddFile("D:\\App\\Config.ini", "[main]\r\n");
    PrepareUpdate();
    // Stands for a kill in the middle of the removal: the update list is already gone, the other
    // files remain, and the exception leaves the worker at once, before any clean-up.
    fake.onRun = [](const Text& cmd) {
        if (cmd.find(" /C RMDIR ") != Text::npos) {
            fake.files.erase(FakeNormalise("D:\\App\\Updata.~del\\UpList.ini"));
            throw ProgramEnded{0};  // killed
        }
        return Interpreter(cmd);
    };
    Run();
    // The rename came before the removal, so what is left lies under the other name and isn't
    // found as an update.
    EXPECT_FALSE(fake.directories.count(FakeNormalise("D:\\App\\Updata")));

    // The next update removes the leftover as well.
    fake.calls.clear();
    // SetUp is not called here, because the leftover of the first run has to stay.
    PrepareUpdate();
    fake.onRun = Interpreter;
    Run();
    // One removal for the leftover and one for the update just applied.
    EXPECT_EQ(fake.CallsOf("RunProgram \"" + Cmd + "\" /D /V:OFF /C RMDIR").size(), 2u);
    EXPECT_FALSE(fake.directories.count(FakeNormalise("D:\\App\\Updata.~del")));
    EXPECT_FALSE(fake.directories.count(FakeNormalise("D:\\App\\Updata")));

    // A leftover that is not a plain folder of the update's is never removed.
    fake.calls.clear();
    PrepareUpdate();
    // The name for removal is now a link to the install directory; a removal that followed it
    // would delete the installed program.
    fake.AddLink("D:\\App\\Updata.~del", "D:\\App");
    Run();
    EXPECT_EQ(fake.CallsOf("RunProgram \"" + Cmd + "\" /D /V:OFF /C RMDIR \"D:\\App\\Updata.~del").size(),
              0u);
    // With that name taken, the update folder is removed under its own name. The closing quote in
    // the searched text keeps Updata.~del from counting.
    EXPECT_EQ(fake.CallsOf("RunProgram \"" + Cmd + "\" /D /V:OFF /C RMDIR \"D:\\App\\Updata\"").size(), 1u);
}

TEST_F(Worker, ChoosesTheVersionAndWritesItEvenWhenEmpty)
{
    // The update list wins over the setting, and the setting over the default 0. A key that is
    // present but empty counts as a value: with 1.5 in the settings and an empty entry in the
    // list, an empty version is written.
    struct Case {
        std::vector<std::pair<Text, Text>> settings;
        const char* list;  // UpList.ini, or none
        Text written;
    } cases[] = {
        {{}, nullptr, "0"},
        {{{KEY_NEW_VERSION, "1.5"}}, nullptr, "1.5"},
        {{{KEY_NEW_VERSION, "1.5"}}, "[" VERSION_SECTION "]\r\n" VERSION_KEY "=3\r\n", "3"},
        {{{KEY_NEW_VERSION, "1.5"}}, "[" VERSION_SECTION "]\r\n" VERSION_KEY "=\r\n", ""},
        {{{KEY_NEW_VERSION, ""}}, nullptr, ""},
    };
    for (const Case& c : cases) {
        SetUp();
        fake.AddFile(Settings, SettingsFile(c.settings));
        // Made by hand, since PrepareUpdate would add an update list of its own.
        fake.AddDirectory("D:\\App\\Updata");
        if (c.list)
            fake.AddFile("D:\\App\\Updata\\UpList.ini", c.list);
        Run();
        EXPECT_EQ(fake.CallsOf("WriteIniValue"),
                  (std::vector<std::string>{
                      "WriteIniValue D:\\App\\Config.ini|" VERSION_SECTION "|" VERSION_KEY "|" + c.written}));
    }
}

TEST_F(Worker, RepeatsThePathOperationOnceWhenItFails)
{
    // Each inner list scripts the results of successive calls. Its length is also the number of
    // calls expected: two failures end in two calls, not a third.
    const std::vector<std::vector<bool>> results = {{true}, {false, true}, {false, false}};
    for (const auto& r : results) {
        SetUp();
        PrepareUpdate();
        fake.pathOperationResults = r;
        Run();
        EXPECT_EQ(fake.CallsOf("PathOperation"),
                  std::vector<std::string>(r.size(), "PathOperation D:\\App\\Updata\\UpList.ini"));
    }
}

TEST_F(Worker, StartsTheMainProgramOnlyOnYes)
{
    // A missing key takes the default and starts the program, while a key with an empty value
    // doesn't. The value must match as a whole, so YES with one more character is refused.
    struct Case {
        const char* value;  // nullptr: key missing
        bool launched;
    } cases[] = {{nullptr, true},   {YES, true},   {"1", false}, {"true", false},
                 {YES "的", false}, {"是", false}, {"", false}};
    for (const Case& c : cases) {
        SetUp();
        PrepareUpdate();
        fake.AddFile(Settings, c.value ? SettingsFile({{KEY_RUN_MAIN_PROGRAM, c.value}}) : SettingsFile({}));
        EXPECT_EQ(Run(), 0);
        EXPECT_EQ(fake.CallsOf("RunProgram \"D:\\App/Update.exe\"").size(), c.launched ? 1u : 0u)
            << (c.value ? c.value : "(missing)");
        EXPECT_EQ(fake.calls.back(), "EndProgram 0");
    }
}

TEST_F(Worker, AFailedCopyKeepsTheUpdateAndPutsTheConfigBack)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"interpreter not started", [] { fake.onRun = [](const Text&) { return RunResult{}; }; }},
        {"xcopy exit 4", [] { fake.onRun = [](const Text&) {
                                  return RunResult{true, 4};
                              }; }},
        {"xcopy exit 5", [] { fake.onRun = [](const Text&) {
                                  return RunResult{true, 5};
                              }; }},
        {"exit 0 but a file did not arrive",
         [] {
             // The copy reports success and then loses a file, so the exit code alone can't be
             // what decides.
             fake.onRun = [](const Text& cmd) {
                 RunResult r = Interpreter(cmd);
                 fake.files.erase(FakeNormalise("D:\\App\\数据\\表.dat"));
                 return r;
             };
         }},
        {"same size, other bytes, other time",
         [] {
             // "old program" and "new program" are both 11 bytes long, so comparing sizes would
             // miss this. The time, 3 against 7, differs as well, and the contents have to settle
             // it.
             fake.onRun = [](const Text& cmd) {
                 RunResult r = Interpreter(cmd);
                 fake.AddFile("D:\\App\\App.exe", "old program", 3);
                 return r;
             };
         }},
        {"install directory missing", [] { fake.directories.erase(FakeNormalise("D:\\App")); }},
    };
    for (const Case& c : cases) {
        SetUp();
        PrepareUpdate();
        fake.AddFile("D:\\App\\Config.ini", "[main]\nx=1\n");
        // Has to come after SetUp, which would put the normal interpreter and the install
        // directory back.
        c.arrange();
        const auto updateBefore = fake.Bytes("D:\\App\\Updata\\App.exe");
        EXPECT_EQ(Run(), 0) << c.name;
        // The update folder stays, so a later run can still apply it.
        EXPECT_TRUE(fake.CallsOf("RunProgram \"" + Cmd + "\" /D /V:OFF /C RMDIR").empty()) << c.name;
        EXPECT_EQ(fake.Bytes("D:\\App\\Updata\\App.exe"), updateBefore) << c.name;
        // Byte for byte the old file: the version added before the copy is gone and the bare \n
        // line ends are kept.
        EXPECT_EQ(fake.Bytes("D:\\App\\Config.ini"), "[main]\nx=1\n") << c.name;
        EXPECT_EQ(fake.CallsOf("ShowMessageBox"), std::vector<std::string>{ErrorBox}) << c.name;
        // The installed program is started even though the update failed.
        EXPECT_EQ(fake.CallsOf("RunProgram \"D:\\App/Update.exe\"").size(), 1u) << c.name;
    }
}

TEST_F(Worker, AFailedCopyRemovesAConfigThatWasNotThereBefore)
{
    PrepareUpdate();
    fake.onRun = [](const Text&) { return RunResult{true, 4}; };
    Run();
    // Writing the version created this file before the copy, so going back means deleting it, not
    // leaving an empty or half-filled one.
    EXPECT_FALSE(fake.HasFile("D:\\App\\Config.ini"));
    EXPECT_EQ(fake.CallsOf("DeleteOneFile D:\\App\\Config.ini").size(), 1u);
}

TEST_F(Worker, ACopyThatArrivedByContentOrSkippedHiddenFilesCounts)
{
    PrepareUpdate();
    fake.AddFile("D:\\App\\Updata\\desktop.ini", "hidden", 7);
    // The map is keyed by normalised paths; looking up the path as written could add a second
    // entry instead of marking this file.
    fake.files[FakeNormalise("D:\\App\\Updata\\desktop.ini")].hidden = true;
    // A different time with the same bytes must still count as arrived, the counterpart of the
    // case above where the bytes differ. The hidden file is never copied, and its absence must not
    // count as a failed copy.
    fake.onRun = [](const Text& cmd) {
        RunResult r = Interpreter(cmd);
        if (cmd.find("XCOPY") != Text::npos)
            fake.files[FakeNormalise("D:\\App\\App.exe")].lastWrite = 99;  // same bytes, other time
        return r;
    };
    Run();
    EXPECT_TRUE(fake.CallsOf("ShowMessageBox").empty());
    EXPECT_EQ(fake.CallsOf("RunProgram \"" + Cmd + "\" /D /V:OFF /C RMDIR").size(), 1u);
}

TEST_F(Worker, UnsafeValuesAndTargetsRunNoCommand)
{
    // Each value would make the command lines ambiguous or the removal dangerous. The interpreter
    // replaces %PATH% even inside quotes, D:Upd depends on the current directory of the drive, and
    // d:/app/ is D:\App in another spelling. Removing D:\Apps would take the install in
    // D:\Apps\App with it.
    struct Case {
        const char* name;
        Text installDir, updateFolder, systemDirectory;
    } cases[] = {
        {"quote in folder", "D:\\App", "D:\\Up\"d", System},
        {"no system folder", "D:\\App", "D:\\Upd", ""},
        {"two percents", "D:\\App", "D:\\%PATH%", System},
        {"relative folder", "D:\\App", "Upd", System},
        {"drive-relative folder", "D:\\App", "D:Upd", System},
        {"empty folder", "D:\\App", "", System},
        {"relative install", "App", "D:\\Upd", System},
        {"device path", "D:\\App", "\\\\?\\D:\\Upd", System},
        {"folder is the install", "D:\\App", "d:/app/", System},
        {"folder holds the install", "D:\\Apps\\App", "D:\\Apps", System},
        {"folder is a drive root", "D:\\App", "D:\\", System},
        {"folder is a share root", "D:\\App", "\\\\server\\share\\", System},
        {"folder does not exist", "D:\\App", "D:\\Nowhere", System},
    };
    for (const Case& c : cases) {
        SetUp();
        InstallDir = c.installDir;
        fake.systemDirectory = c.systemDirectory;
        // These folders exist so that a case is refused for its value: D:\%PATH% for its two
        // percents, not for being absent. D:\Nowhere is left out on purpose.
        fake.AddDirectory("D:\\Apps\\App");
        fake.AddDirectory("D:\\App");
        fake.AddDirectory("D:\\Upd");
        fake.AddDirectory("D:\\Up\"d");
        fake.AddDirectory("D:\\%PATH%");
        fake.AddDirectory("D:\\U%pd");
        fake.AddDirectory("D:\\A%pp");
        fake.AddDirectory("C:\\Work\\Upd");
        fake.AddDirectory("\\\\server\\share");
        fake.AddFile(Settings, SettingsFile({{KEY_UPDATE_FOLDER, c.updateFolder}}));
        EXPECT_EQ(Run(), 0) << c.name;
        // The main program may still be started; only commands for the interpreter, which carry
        // /C, are ruled out.
        for (const std::string& call : fake.CallsOf("RunProgram "))
            EXPECT_EQ(call.find(" /C "), std::string::npos) << c.name << ": " << call;
        EXPECT_TRUE(fake.CallsOf("PathOperation").empty()) << c.name;
        EXPECT_EQ(fake.CallsOf("ShowMessageBox"), std::vector<std::string>{ErrorBox}) << c.name;
    }
}

TEST_F(Worker, ANormalNestedFolderWithOnePercentIsFine)
{
    // A single percent can't enclose a variable name, so unlike a pair it is allowed, and the
    // space is covered by the quotes.
    InstallDir = "D:\\App 100%";
    fake.AddDirectory(InstallDir);
    PrepareUpdate("D:\\App 100%\\Updata");
    Run();
    EXPECT_TRUE(fake.CallsOf("ShowMessageBox").empty());
    EXPECT_EQ(fake.CallsOf("RunProgram \"" + Cmd + "\" /D /V:OFF /C RMDIR").size(), 1u);
}

// Copied over the install, the helper would become the main program.
TEST_F(Worker, RefusesAnUpdateFolderThatHoldsTheRunningHelper)
{
    // The helper directly in the update folder, then one level below it: both have to be found.
    for (const Text& helperDirectory : {Text("D:\\App\\Updata"), Text("D:\\App\\Updata\\updater")}) {
        SetUp();
        fake.exeDirectory = helperDirectory;
        PrepareUpdate();
        fake.AddFile(helperDirectory + "\\Update.exe", "helper");
        fake.AddFile("D:\\App\\Config.ini", "[main]\r\n");
        Run();
        // No interpreter command at all, so neither the copy nor the removal was tried.
        EXPECT_TRUE(fake.CallsOf("RunProgram \"" + Cmd).empty()) << helperDirectory;
        EXPECT_EQ(fake.Bytes("D:\\App\\Config.ini"), "[main]\r\n") << helperDirectory;
        EXPECT_EQ(fake.CallsOf("ShowMessageBox"), std::vector<std::string>{ErrorBox}) << helperDirectory;
        EXPECT_EQ(fake.CallsOf("RunProgram \"D:\\App/Update.exe\"").size(), 1u) << helperDirectory;
    }
}

TEST_F(Worker, NeverStartsItselfAgainNorAQuotedPath)
{
    // The path of the main program, D:\App/Update.exe, is now the helper's own, so starting it
    // would run the updater again instead of the program.
    fake.exeDirectory = "D:\\App";  // the helper lives in the install directory
    PrepareUpdate();
    Run();
    EXPECT_TRUE(fake.CallsOf("RunProgram \"D:\\App/Update.exe\"").empty());
    EXPECT_EQ(fake.calls.back(), "EndProgram 0");

    SetUp();
    // A quote in the name would end the quoted path early and turn the rest into arguments. It is
    // set after SetUp, which resets the name.
    ExeFileName = "a\".exe";
    PrepareUpdate();
    Run();
    EXPECT_TRUE(fake.CallsOf("RunProgram \"D:\\App/a").empty());
}

// A helper in the main program's own folder is the main program's file:
// an update that ships it is a self-update, not a program to place.
TEST_F(Worker, UpdatesItselfWhereItIsTheMainProgramsFile)
{
    fake.exeDirectory = "D:\\App";
    fake.AddFile("D:\\App\\Update.exe", "old helper", 3);
    // Marks the installed helper as a program in execution, so this covers replacing the file that
    // the worker itself runs from.
    fake.runningFiles = {FakeNormalise("D:\\App\\Update.exe")};
    PrepareUpdate();
    fake.AddFile("D:\\App\\Updata\\Update.exe", "new helper", 7);
    Run();
    EXPECT_TRUE(fake.CallsOf("ShowMessageBox").empty());
    EXPECT_EQ(fake.Bytes("D:\\App\\Update.exe"), "new helper");
}

TEST_F(Worker, WaitsUpToThirtySecondsForTheMainProgramToLetGo)
{
    PrepareUpdate();
    fake.AddFile("D:\\App\\Update.exe", "old");
    // The file stays held for the whole run, so the worker has to use up its full waiting time.
    // The fake's clock counts it in milliseconds, and the test doesn't really wait.
    fake.heldFiles.insert(FakeNormalise("D:\\App\\Update.exe"));
    Run();
    EXPECT_GE(fake.clock, 30000u);
    // Leaves less than 200 ms for the last step of the wait to run past the limit.
    EXPECT_LT(fake.clock, 30200u);
    // When the time is up the copy is tried all the same.
    EXPECT_EQ(fake.CallsOf("RunProgram \"" + Cmd + "\" /D /V:OFF /C XCOPY").size(), 1u);

    SetUp();
    PrepareUpdate();
    fake.AddFile("D:\\App\\Update.exe", "old");
    fake.heldFiles.insert(FakeNormalise("D:\\App\\Update.exe"));
    // The clock is checked when a command starts, because a look at it after the run couldn't tell
    // a wait before the copy from a later one.
    fake.onRun = [](const Text& cmd) {
        EXPECT_EQ(fake.clock, 0u) << "a free file is not waited for";
        return Interpreter(cmd);
    };
    // Lets go of the file before the run starts, so the worker finds it free at its first look.
    fake.heldFiles.clear();
    Run();
}
