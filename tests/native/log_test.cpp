// The run's log against the fake services: off without the key, one line
// per decision, and a last line that tells how the run ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "fake_services.h"
#include "worker_run.h"
#include "frame/program.h"
#include "update/transaction.h"
#include "update/settings.h"
#include "update/log.h"
#include "update/safety.h"
#include "update/worker.h"

namespace {

const Text& Settings = HelperSettings;
const Text LogPath = "D:\\Logs\\update.log";

// Plays the commands the worker runs: an XCOPY lands each file of the update folder in D:\App with
// its bytes and time, and every other command changes nothing.
RunResult Xcopy(const Text& commandLine)
{
    // The loop walks a copy of the map, as AddFile changes the original on the way. 14 is the
    // length of D:\APP\UPDATA\, so D:\APP\UPDATA\APP.EXE lands as D:\APP\APP.EXE.
    if (commandLine.find(" /C XCOPY ") != Text::npos)
        for (const auto& [path, file] : std::map<Text, FakeFile>(fake.files))
            if (path.compare(0, 14, "D:\\APP\\UPDATA\\") == 0)
                fake.AddFile("D:\\APP\\" + path.substr(14), file.bytes, file.lastWrite);
    return RunResult{true, 0};
}

// The fake spells every name as the file system matches it: upper-cased.
class RunLog : public ::testing::Test {
protected:
    // Tests that loop over cases call this again at the top of each round, so that no file, link
    // or hook of one case reaches the next.
    void SetUp() override
    {
        ResetForWorker();
        fake.AddDirectory("D:\\Logs");
        fake.AddFile("D:\\App\\Config.ini", "[main]\r\n");
        fake.AddFile("D:\\App\\Updata\\UpList.ini", "[" VERSION_SECTION "]\r\n" VERSION_KEY "=2.0\r\n", 7);
        fake.AddFile("D:\\App\\Updata\\App.exe", "new program", 7);
        fake.onRun = Xcopy;
    }

    // Replaces the whole settings file, so whatever settings a test wrote before are gone. A test
    // that needs a second entry writes the file itself and calls UpdateWorker directly.
    void Run(const Text& logKey = LogPath)
    {
        fake.AddFile(Settings, "[" SETTINGS_SECTION "]\r\n" KEY_LOG_FILE "=" + logKey + "\r\n");
        // The worker leaves by an exception when it ends the program or is blocked after a close;
        // both are swallowed so that the test can go on to read the log.
        try {
            UpdateWorker();
        } catch (const ProgramEnded&) {
        } catch (const ProgramBlocked&) {
        }
    }

    // Reads the log afresh on each call and gives its lines without their line ends. No log file
    // gives an empty list, so a test must know the log is there before it takes front() or back().
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        if (!fake.HasFile(LogPath))
            return lines;
        std::istringstream in(fake.Bytes(LogPath));
        // getline cuts at LF and leaves the CR, which is checked and then dropped. The check is an
        // EXPECT because an ASSERT cannot be used in a function that returns a value.
        for (std::string line; std::getline(in, line);) {
            EXPECT_EQ(line.back(), '\r') << "every line ends in CR LF";
            lines.push_back(line.substr(0, line.size() - 1));
        }
        return lines;
    }

    // True when some line starts with prefix, so a caller may stop where the rest does not matter.
    // The "=" counts: "启动=" does not match a line "启动方式=...".
    bool Has(const std::string& prefix) const
    {
        for (const std::string& line : Lines())
            if (line.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
};

TEST_F(RunLog, IsOffWithoutAnAbsolutePath)
{
    for (const Text& key : {Text(), Text("update.log"), Text("D:update.log")}) {
        SetUp();
        Run(key);
        // Searches the full path of every file, so a log made in any folder would show. Upper
        // case, as the fake stores names that way.
        for (const auto& [path, file] : fake.files)
            EXPECT_EQ(path.find("UPDATE.LOG"), Text::npos) << key << ": " << path;
    }
}

TEST_F(RunLog, TellsEachStepOfASuccessfulRun)
{
    Run();
    const std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "开始=2026-12-21 08:00:00 D:\\Tools\\Update.exe " + Settings);
    EXPECT_TRUE(Has(KEY_UPDATE_FOLDER "=D:\\App\\Updata"));
    EXPECT_TRUE(Has("预检=通过"));
    EXPECT_TRUE(Has(VERSION_KEY "=2.0"));
    EXPECT_TRUE(
        Has("复制=\"C:\\windows\\system32\\cmd.exe\" /D /V:OFF /C XCOPY \"D:\\App\\Updata\" \"D:\\App\""));
    EXPECT_TRUE(Has("复制退出码=0"));
    EXPECT_TRUE(Has("删除=\"C:\\windows\\system32\\cmd.exe\" /D /V:OFF /C RMDIR"));
    EXPECT_TRUE(Has("启动=\"D:\\App/Update.exe\""));
    EXPECT_EQ(lines.back(), "结果=成功");
}

// Elevated, the helper starts the main program with the token of the user's
// shell; where that cannot be, with its own token, once, saying why.
TEST_F(RunLog, StartsTheMainProgramAsTheUserWhereItCanAndSaysWhichWay)
{
    const Text launch = "\"D:\\App/Update.exe\"";
    // elevated, outcome and failedCall set up the fake; line is what must follow "启动方式=", and
    // ownToken tells whether RunProgram, with the helper's own token, is the call that starts the
    // program.
    struct Case {
        const char* name;
        bool elevated;
        ShellStartOutcome outcome;
        Text failedCall;
        Text line;
        bool ownToken;
    } cases[] = {
        {"not elevated", false, ShellStartOutcome::Started, "", "本程序的权限:本程序未提权", true},
        {"unelevated shell", true, ShellStartOutcome::Started, "", "用户的权限", false},
        {"no shell", true, ShellStartOutcome::NoShell, "", "本程序的权限:无桌面外壳", true},
        {"elevated shell", true, ShellStartOutcome::ShellElevated, "", "本程序的权限:桌面外壳已提权", true},
        {"a call failed", true, ShellStartOutcome::Failed, "CreateProcessWithTokenW失败:1314",
         "本程序的权限:CreateProcessWithTokenW失败:1314", true},
    };
    for (const Case& c : cases) {
        SetUp();
        fake.elevated = c.elevated;
        fake.shellStart = ShellStart{c.outcome, c.failedCall};
        Run();
        EXPECT_EQ(fake.CallsOf("RunProgramAsShellUser"),
                  c.elevated ? std::vector<std::string>{"RunProgramAsShellUser " + launch + "|2"}
                             : std::vector<std::string>())
            << c.name;
        EXPECT_EQ(fake.CallsOf("RunProgram " + launch),
                  c.ownToken ? std::vector<std::string>{"RunProgram " + launch + "|nowait|2|"}
                             : std::vector<std::string>())
            << c.name;
        const std::vector<std::string> lines = Lines();
        // Looks for the whole line and needs one more line after it, since at[1] below reads the
        // line that says how the program was started.
        const auto at = std::find(lines.begin(), lines.end(), "启动=" + launch);
        ASSERT_NE(at, lines.end()) << c.name;
        ASSERT_NE(at + 1, lines.end()) << c.name;
        EXPECT_EQ(at[1], "启动方式=" + c.line) << c.name;
        EXPECT_EQ(lines.back(), "结果=成功") << c.name;
    }
}

// Each step's time goes to that step: a start of 40 ms before the first
// step, a copy of 800 ms, a removal and a launch of 90 ms each, a cleanup
// of 50 ms after the launch, the rest of the run costing the fake nothing.
// The time to the launch counts the start and leaves out the cleanup.
TEST_F(RunLog, SaysHowLongEachStepTook)
{
    fake.startup = 40;
    // launched turns true with the first command that has no /C, which is the main program;
    // cleanupTimed then lets the 50 ms be charged once. Both hooks hold these by reference, so
    // they may run only while this test does.
    bool launched = false, cleanupTimed = false;
    fake.onRun = [&](const Text& commandLine) {
        fake.clock += commandLine.find(" /C XCOPY ") != Text::npos ? 800 : 90;
        launched = commandLine.find(" /C ") == Text::npos;
        return Xcopy(commandLine);
    };
    fake.onChange = [&] {
        if (launched && !cleanupTimed)
            fake.clock += 50;
        cleanupTimed = cleanupTimed || launched;
    };
    Run();
    const std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    // The times stand on the line before the result. 40 + 800 + 90 + 90 = 1020 ms to the launch;
    // the 50 ms of cleanup come after it.
    EXPECT_EQ(lines[lines.size() - 2],
              "用时=准备40毫秒 恢复0毫秒 预检0毫秒 权限0毫秒 开始0毫秒 复制800毫秒 提交0毫秒 "
              "删除90毫秒 启动90毫秒 清理50毫秒 到启动1020毫秒");
}

TEST_F(RunLog, EndsWithWhyARunFailed)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Text last;
    } cases[] = {
        {"refused", [] { fake.AddLink("D:\\Alias", "D:\\App"); }, "结果=失败:升级文件夹是链接"},
        {"held",
         [] {
             fake.AddFile("D:\\App\\App.exe", "old", 3);
             fake.heldFiles.insert(FakeNormalise("D:\\App\\App.exe"));
         },
         "结果=失败:文件被占用:APP.EXE"},
        {"not arrived", [] { fake.onRun = [](const Text&) {
                                 // Reports success and copies nothing, so the failure comes from
                                 // looking for the files and not from the exit code.
                                 return RunResult{true, 0};
                             }; },
         "结果=失败:文件未到达 APP.EXE:缺失"},
    };
    for (const Case& c : cases) {
        SetUp();
        c.arrange();
        // This case needs the update folder entry beside the log entry, and Run would overwrite
        // the file with the log entry alone.
        if (std::string(c.name) == "refused") {
            fake.AddFile(Settings, "[" SETTINGS_SECTION "]\r\n" KEY_LOG_FILE "=" + LogPath +
                                       "\r\n" KEY_UPDATE_FOLDER "=D:\\Alias\r\n");
            try {
                UpdateWorker();
            } catch (const ProgramEnded&) {
            }
        } else {
            Run();
        }
        ASSERT_FALSE(Lines().empty()) << c.name;
        EXPECT_EQ(Lines().back(), c.last) << c.name;
        EXPECT_TRUE(Has("启动=\"D:\\App/Update.exe\"")) << c.name;
    }
}

TEST_F(RunLog, ACopyTriedThreeTimesSaysSoEachTime)
{
    fake.onRun = [](const Text&) { return RunResult{true, 0}; };
    Run();
    size_t tries = 0, missing = 0;
    for (const std::string& line : Lines()) {
        // rfind with position 0 is a test for the start of the line. "复制退出码=" does not start with
        // "复制=", so each try counts once.
        tries += line.rfind("复制=", 0) == 0;
        missing += line == "未到达=APP.EXE:缺失";
    }
    EXPECT_EQ(tries, 3u);
    EXPECT_EQ(missing, 3u);
}

TEST_F(RunLog, ACancelledRunEndsThereAndWritesNoMore)
{
    fake.onRun = [](const Text& cmd) {
        CancelUpdate();
        return Xcopy(cmd);
    };
    Run();
    EXPECT_EQ(Lines().back(), "结果=已取消");
}

// An older log of many runs, each starting with its own line.
std::string OlderRuns(size_t atLeast)
{
    std::string old;
    // Adds whole runs until the text is longer than atLeast, so it always ends with a complete
    // run. The number in each run makes its lines unlike those of the others.
    for (int i = 0; old.size() <= atLeast; ++i)
        old += LOG_RUN_START "2026-01-01 00:00:00 run " + std::to_string(i) + "\r\nline of run " +
               std::to_string(i) + "\r\n结果=成功\r\n";
    return old;
}

TEST_F(RunLog, KeepsItsNewestRunsPastTheBound)
{
    const std::string old = OlderRuns(300 * 1024);
    fake.AddFile(LogPath, old);
    Run();
    const std::string& now = fake.Bytes(LogPath);
    // From about 307,200 old bytes at most half may stay, and 4096 bytes leave room for the lines
    // of the new run.
    EXPECT_LT(now.size(), old.size() / 2 + 4096);
    // sizeof a string literal counts the closing NUL, hence the 1 taken off. The cut must fall at
    // the start of a run, never within one.
    EXPECT_EQ(now.compare(0, sizeof LOG_RUN_START - 1, LOG_RUN_START), 0) << "starts with a run";
    EXPECT_NE(now.find(old.substr(old.size() - 40)), std::string::npos) << "the newest lines stay";
    EXPECT_EQ(Lines().back(), "结果=成功");
}

// Only the helper's own log is ever written: any other file it could be
// named on keeps every byte, and the run is the same without the log.
TEST_F(RunLog, IsOffWhereItCouldHurt)
{
    struct Case {
        const char* name;
        Text log;
        std::function<void()> arrange;
    } cases[] = {
        {"the configuration", "D:\\App\\Config.ini", [] {}},
        {"a configuration not there yet", "D:\\Alias\\config.INI",
         [] {
             // With the file gone there is no file to compare with, only the folder behind the
             // link and a name in other case.
             fake.files.erase(FakeNormalise("D:\\App\\Config.ini"));
             fake.AddLink("D:\\Alias", "D:\\App");
         }},
        {"the settings", Settings, [] {}},
        {"the running helper", "D:\\Tools\\Update.exe", [] {}},
        {"in the update folder", "D:\\App\\Updata\\update.log", [] {}},
        {"in the update folder through a link", "D:\\Alias\\update.log",
         [] { fake.AddLink("D:\\Alias", "D:\\App\\Updata"); }},
        {"a user's data file", "D:\\Logs\\data.dat",
         [] { fake.AddFile("D:\\Logs\\data.dat", std::string(400 * 1024, 'd')); }},
        {"a link at the log's name", "D:\\Logs\\linked.log",
         [] { fake.fileLinks.insert(FakeNormalise("D:\\Logs\\linked.log")); }},
        {"a log below a folder link", "D:\\LogLink\\update.log",
         [] { fake.AddLink("D:\\LogLink", "D:\\Logs"); }},
        {"a log that cannot be cut", LogPath,
         [] {
             fake.AddFile(LogPath, OlderRuns(300 * 1024));
             fake.files[FakeNormalise(LogPath)].unwritable = true;
         }},
    };
    for (const Case& c : cases) {
        // Two runs from the same start: the first with the log under test, the second with the
        // usual log. What the run itself changes is the same in both, so a difference comes from
        // the log.
        SetUp();
        c.arrange();
        Run(c.log);
        EXPECT_EQ(fake.Bytes(Settings), "[" SETTINGS_SECTION "]\r\n" KEY_LOG_FILE "=" + c.log + "\r\n")
            << c.name;
        std::map<Text, std::string> before;
        for (const auto& [path, file] : fake.files)
            before[path] = file.bytes;
        SetUp();
        c.arrange();
        Run();  // the same run with a log elsewhere, for what the run itself changes
        for (const auto& [path, bytes] : before) {
            // The usual log differs by design in the second run, and the settings name another
            // log, so both are passed over; the settings were checked above.
            if ((path == FakeNormalise(LogPath) && c.log != LogPath) || path == FakeNormalise(Settings))
                continue;
            EXPECT_EQ(bytes, fake.files.count(path) ? fake.files[path].bytes : "(none)")
                << c.name << ": " << path;
        }
    }
}

// A value that is not code page 936 names nothing for certain: the run is
// refused, the log says so and no command runs with it.
TEST_F(RunLog, RefusesASettingThatIsNotCodePage936)
{
    // In each value a lead byte lacks a valid trail byte: at the end of a value the next byte in
    // the file is CR, and in the second it is a quote.
    const struct {
        const char* key;
        Text value;
    } cases[] = {
        {KEY_UPDATE_FOLDER, "D:\\App\\Updata\xB6"},
        {KEY_CONFIG_FILE_NAME, "Config\x81\".ini"},
        {KEY_NEW_VERSION, "2.0\x81"},
        {KEY_RUN_MAIN_PROGRAM, "\xD5"},
    };
    for (const auto& c : cases) {
        SetUp();
        fake.AddFile(Settings, "[" SETTINGS_SECTION "]\r\n" KEY_LOG_FILE "=" + LogPath + "\r\n" + c.key +
                                   "=" + c.value + "\r\n");
        try {
            UpdateWorker();
        } catch (const ProgramEnded&) {
        }
        EXPECT_TRUE(Has("拒绝=" NOT_936_REFUSAL)) << c.key;
        EXPECT_EQ(Lines().back(), "结果=失败:" NOT_936_REFUSAL) << c.key;
        for (const std::string& call : fake.CallsOf("RunProgram "))
            EXPECT_EQ(call.find(" /C "), std::string::npos) << c.key << ": " << call;
        EXPECT_FALSE(fake.HasFile("D:\\App\\App.exe")) << c.key << ": nothing was copied";
    }
}

// The copy and the removal run through the system folder's cmd.exe whatever
// COMSPEC names; a COMSPEC that is not that file, by any spelling, is
// logged as not used.
TEST_F(RunLog, RunsTheSystemsOwnInterpreterWhateverCOMSPECNames)
{
    const Text Comspec = "C:\\windows\\system32\\cmd.exe";
    const struct {
        const char* name;
        const char* comspec;  // nullptr: unset
        bool notUsed;
    } cases[] = {
        {"the system's cmd.exe", "C:\\windows\\system32\\cmd.exe", false},
        {"the same by another spelling", "c:/WINDOWS/System32/CMD.EXE", false},
        {"the same through a folder link", "C:\\Sys\\cmd.exe", false},
        {"another program", "D:\\Tools\\evil.exe", true},
        {"another program with a quote", "D:\\x\" & del", true},
        {"a relative name", "cmd.exe", true},
        {"unset", nullptr, true},
    };
    for (const auto& c : cases) {
        SetUp();
        // The files exist so that a COMSPEC can be compared as a file and not only as text:
        // C:\Sys\cmd.exe reaches the system's own through the link, and C:\Work\cmd.exe is another
        // file of the same name.
        fake.AddFile(Comspec, "cmd");
        fake.AddFile("D:\\Tools\\evil.exe", "evil");
        fake.AddFile("C:\\Work\\cmd.exe", "a cmd.exe in the current folder");
        fake.AddLink("C:\\Sys", "C:\\windows\\system32");
        if (c.comspec)
            fake.environment["COMSPEC"] = c.comspec;
        else
            fake.environment.erase("COMSPEC");
        Run();
        size_t commands = 0;
        for (const std::string& call : fake.CallsOf("RunProgram ")) {
            if (call.find(" /C ") == std::string::npos)
                continue;
            ++commands;
            EXPECT_EQ(call.rfind("RunProgram \"" + Comspec + "\" /D /V:OFF /C ", 0), 0u)
                << c.name << ": " << call;
        }
        // Proves that the loop above had commands to look at: one XCOPY and one RMDIR.
        EXPECT_EQ(commands, 2u) << c.name << ": the copy and the removal";
        EXPECT_TRUE(Has("COMSPEC=" + Text(c.comspec ? c.comspec : ""))) << c.name;
        // Compares two bools, so the note must be missing for the three spellings of the system's
        // file as well as present for the other four.
        EXPECT_EQ(Has("命令解释器=" + Comspec + " (COMSPEC未用)"), c.notUsed) << c.name;
        EXPECT_EQ(Lines().back(), "结果=成功") << c.name;
    }
}

}  // namespace
