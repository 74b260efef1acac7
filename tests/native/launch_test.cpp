/*
 * Drives the start of the update helper, OnCreated and ProgramMain, against fake services that log
 * their calls. OnCreated works out the settings path, claims it, reads the install directory,
 * claims the install and starts the worker; a refused claim or a missing directory ends the
 * program instead. The tests compare the call log, because the order matters: a second helper has
 * to stop before it does any work. Ending is seen as a ProgramEnded exception, and the fake and
 * the program's globals are shared, so they are reset first.
 */
#include <gtest/gtest.h>

#include <set>

#include "fake_services.h"
#include "frame/program.h"
#include "update/launch.h"
#include "update/settings.h"

namespace {

const std::string Settings = "D:\\Tools\\Update.ini";
// The last part is the default passed to the read, returned when there is no such key.
const std::string ReadInstallDir =
    "ReadIniValue " + Settings + "|" SETTINGS_SECTION "|" KEY_INSTALL_DIR "|" NOT_CONFIGURED;
// The claim on the settings file: its full path, upper-cased.
const std::string SettingsClaim = "ClaimSingleInstance D:\\TOOLS\\UPDATE.INI";

std::string SettingsFor(const Text& installDir)
{
    return "[" SETTINGS_SECTION "]\r\n" KEY_INSTALL_DIR "=" + installDir + "\r\n";
}

class Launch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetFake();
        // The program's globals outlive a test, so a value left by one could satisfy the next.
        ExeFileName.clear();
        SettingsBaseName.clear();
        SettingsFilePath.clear();
        InstallDir.clear();
    }
};

// For runs that may end the program: the exception is swallowed so that the log can be examined.
// Tests that expect a normal start call OnCreated directly and fail if it ends.
void RunOnCreated()
{
    try {
        OnCreated();
    } catch (const ProgramEnded&) {
    }
}

}  // namespace

TEST_F(Launch, SetsTheGlobalsAndStartsTheWorker)
{
    fake.AddDirectory("D:\\App");
    fake.AddFile(Settings, SettingsFor("D:\\App"));
    OnCreated();
    // Counted first, so that index 4 is there to read.
    ASSERT_EQ(fake.calls.size(), 7u);
    // 31 is the length of the prefix. The id after it is not fixed here, so this entry is checked
    // apart and removed before the exact comparison.
    EXPECT_EQ(fake.calls[4].compare(0, 31, "ClaimSingleInstance install-id "), 0) << fake.calls[4];
    fake.calls.erase(fake.calls.begin() + 4);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{
                              "GetExeFileName",
                              "GetExeDirectory",
                              SettingsClaim,
                              ReadInstallDir,
                              "PathOperation D:\\App",
                              "StartThread",
                          }));
    EXPECT_EQ(ExeFileName, "Update.exe");
    EXPECT_EQ(SettingsBaseName, "Update.");
    EXPECT_EQ(SettingsFilePath, Settings);
    EXPECT_EQ(InstallDir, "D:\\App");
}

TEST_F(Launch, WithoutAnInstallDirectoryShowsTheErrorAndEnds)
{
    const std::vector<std::string> expected = {
        "GetExeFileName",
        "GetExeDirectory",
        SettingsClaim,
        ReadInstallDir,
        "ShowMessageBox " ERROR_MESSAGE "|16|" ERROR_TITLE,
        "EndProgram 0",
    };
    // The first three make the read fall back to NOT_CONFIGURED and the last holds that very text,
    // so the four look the same to the program.
    const char* files[] = {
        nullptr,                                                      // no settings file
        "[" SETTINGS_SECTION "]\r\n" KEY_UPDATE_FOLDER "=D:\\U\r\n",  // no key
        "[other]\r\n" KEY_INSTALL_DIR "=D:\\App\r\n",                 // key in another section
        "[" SETTINGS_SECTION "]\r\n" KEY_INSTALL_DIR "=" NOT_CONFIGURED "\r\n",
    };
    for (const char* content : files) {
        // The rows share one test, so the reset that GoogleTest does between tests is repeated by
        // hand.
        SetUp();
        if (content)
            fake.AddFile(Settings, content);
        const auto before = fake.files;
        RunOnCreated();
        EXPECT_EQ(fake.calls, expected) << (content ? content : "(no file)");
        EXPECT_EQ(fake.files.size(), before.size());
    }
}

TEST_F(Launch, AnInstallDirectoryThatDoesNotExistStillStartsTheWorker)
{
    fake.AddFile(Settings, "[" SETTINGS_SECTION "]\r\n" KEY_INSTALL_DIR "=D:\\Nowhere\r\n");
    OnCreated();
    EXPECT_EQ(fake.CallsOf("PathOperation"), (std::vector<std::string>{"PathOperation D:\\Nowhere"}));
    EXPECT_EQ(fake.CallsOf("StartThread").size(), 1u);
    EXPECT_TRUE(fake.CallsOf("ShowMessageBox").empty());
}

TEST_F(Launch, ASecondHelperForTheSameSettingsTouchesNothing)
{
    fake.AddFile(Settings, SettingsFor("D:\\App"));
    // The settings file counts as claimed by another helper. The expected log has no ReadIniValue,
    // so the claim has to come before the read.
    fake.otherClaims = {"D:\\TOOLS\\UPDATE.INI"};
    RunOnCreated();
    EXPECT_EQ(fake.calls, (std::vector<std::string>{
                              "GetExeFileName",
                              "GetExeDirectory",
                              SettingsClaim,
                              "EndProgram 0",
                          }));
}

// The claims of one helper, as a second one meets them.
std::set<Text> ClaimsOf(const Text& exeDirectory, const Text& installDir)
{
    ResetFake();
    fake.exeDirectory = exeDirectory;
    fake.AddDirectory("D:\\App");
    fake.AddFile(exeDirectory + "\\Update.ini", SettingsFor(installDir));
    // Runs a complete start, so the set holds both the settings claim and the install claim.
    OnCreated();
    std::set<Text> claims;
    // sizeof counts the NUL, hence the - 1, which leaves the claimed name alone.
    for (const std::string& call : fake.CallsOf("ClaimSingleInstance "))
        claims.insert(call.substr(sizeof "ClaimSingleInstance " - 1));
    return claims;
}

// A second helper for the running one's install, reached through another
// spelling, would put back what the first has under way: it ends at once.
TEST_F(Launch, ASecondHelperForTheSameInstallHoweverSpelledTouchesNothing)
{
    struct Case {
        const char* name;
        Text exeDirectory, installDir;
        bool runs;
    } cases[] = {
        {"another settings file", "D:\\Other", "D:\\App", false},
        {"another spelling", "D:\\Other", "d:/app/", false},
        {"a folder link to the install", "D:\\Other", "D:\\Link", false},
        {"another drive letter", "E:\\Tools", "E:\\App", false},
        {"a short name", "D:\\Other", "D:\\APP~1", false},
        {"another install", "D:\\Other", "D:\\App2", true},
    };
    for (const Case& c : cases) {
        // The first helper's claims are gathered before the reset and then handed to the second as
        // already taken.
        const std::set<Text> first = ClaimsOf("D:\\Tools", "D:\\App");
        ResetFake();
        fake.otherClaims = first;
        fake.exeDirectory = c.exeDirectory;
        fake.AddDirectory("D:\\App");
        fake.AddDirectory("D:\\App2");
        fake.AddLink("D:\\Link", "D:\\App");
        fake.AddLink("E:\\App", "D:\\App");  // as the drive alias sees it
        fake.AddLink("D:\\APP~1", "D:\\App");
        fake.AddFile(c.exeDirectory + "\\Update.ini", SettingsFor(c.installDir));
        const auto files = fake.files;
        RunOnCreated();
        EXPECT_EQ(fake.CallsOf("StartThread").size(), c.runs ? 1u : 0u) << c.name;
        if (c.runs)
            continue;
        EXPECT_EQ(fake.calls.back(), "EndProgram 0") << c.name;
        // File name, directory, settings claim, settings read, install claim and EndProgram. The
        // settings paths differ, so the first claim succeeds and the second one stops the helper.
        EXPECT_EQ(fake.calls.size(), 6u) << c.name;  // up to the install's claim
        EXPECT_TRUE(fake.CallsOf("PathOperation").empty()) << c.name;
        EXPECT_TRUE(fake.CallsOf("ShowMessageBox").empty()) << c.name;
        EXPECT_EQ(fake.files.size(), files.size()) << c.name;
    }
}

// No identity yet: the install's spelling is claimed instead.
TEST_F(Launch, AnInstallThatDoesNotExistIsClaimedByItsSpelling)
{
    const std::set<Text> first = ClaimsOf("D:\\Tools", "D:\\Nowhere");
    // Case and a trailing backslash must not matter, so both spellings have to meet the first
    // helper's claim.
    for (const Text& spelled : {Text("D:\\Nowhere"), Text("d:\\NOWHERE\\")}) {
        ResetFake();
        fake.otherClaims = first;
        fake.exeDirectory = "D:\\Other";
        fake.AddFile("D:\\Other\\Update.ini", SettingsFor(spelled));
        RunOnCreated();
        EXPECT_TRUE(fake.CallsOf("StartThread").empty()) << spelled;
        EXPECT_EQ(fake.calls.back(), "EndProgram 0") << spelled;
    }
}

TEST_F(Launch, ProgramMainRegistersFirstAndEndsIfTheLoopReturns)
{
    try {
        ProgramMain();
        // Reached if ProgramMain returns, which it must not do even though the fake message loop
        // does.
        FAIL();
    } catch (const ProgramEnded& end) {
        EXPECT_EQ(end.exitCode, 0);
    }
    // The exit routine has to be registered before the window is shown.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"RegisterExitRoutine", "ShowStartupWindow",
                                                    "RunMessageLoop", "EndProgram 0"}));
}
