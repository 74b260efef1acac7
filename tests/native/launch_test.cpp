#include <gtest/gtest.h>

#include "fake_services.h"
#include "frame/program.h"
#include "update/launch.h"
#include "update/settings.h"

namespace {

const std::string Settings = "D:\\Tools\\Update.ini";
const std::string ReadInstallDir =
    "ReadIniValue " + Settings + "|" SETTINGS_SECTION "|" KEY_INSTALL_DIR "|" NOT_CONFIGURED;

class Launch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetFake();
        ExeFileName.clear();
        SettingsBaseName.clear();
        SettingsFilePath.clear();
        InstallDir.clear();
    }
};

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
    fake.AddFile(Settings, "[" SETTINGS_SECTION "]\r\n" KEY_INSTALL_DIR "=D:\\App\r\n");
    OnCreated();
    EXPECT_EQ(fake.calls, (std::vector<std::string>{
                              "GetExeFileName",
                              "GetExeDirectory",
                              "ClaimSingleInstance " + Settings,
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
        "ClaimSingleInstance " + Settings,
        ReadInstallDir,
        "ShowMessageBox " ERROR_MESSAGE "|16|" ERROR_TITLE,
        "EndProgram 0",
    };
    const char* files[] = {
        nullptr,                                                      // no settings file
        "[" SETTINGS_SECTION "]\r\n" KEY_UPDATE_FOLDER "=D:\\U\r\n",  // no key
        "[other]\r\n" KEY_INSTALL_DIR "=D:\\App\r\n",                 // key in another section
        "[" SETTINGS_SECTION "]\r\n" KEY_INSTALL_DIR "=" NOT_CONFIGURED "\r\n",
    };
    for (const char* content : files) {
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
    fake.AddFile(Settings, "[" SETTINGS_SECTION "]\r\n" KEY_INSTALL_DIR "=D:\\App\r\n");
    fake.otherInstance = true;
    RunOnCreated();
    EXPECT_EQ(fake.calls, (std::vector<std::string>{
                              "GetExeFileName",
                              "GetExeDirectory",
                              "ClaimSingleInstance " + Settings,
                              "EndProgram 0",
                          }));
}

TEST_F(Launch, ProgramMainRegistersFirstAndEndsIfTheLoopReturns)
{
    try {
        ProgramMain();
        FAIL();
    } catch (const ProgramEnded& end) {
        EXPECT_EQ(end.exitCode, 0);
    }
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"RegisterExitRoutine", "ShowStartupWindow",
                                                    "RunMessageLoop", "EndProgram 0"}));
}
