/*
 * Checks the fixed description of the progress window and what its close handler does with each
 * answer. The handler runs against the shared fake, which is reset before each scripted answer and
 * records the calls in order.
 */
#include <gtest/gtest.h>

#include "fake_services.h"
#include "update/launch.h"
#include "window/progress_window.h"

TEST(ProgressWindow, MatchesItsDescription)
{
    const WindowDescription& w = ProgressWindow();
    EXPECT_EQ(w.left, 50);
    EXPECT_EQ(w.top, 50);
    EXPECT_EQ(w.width, 254);
    EXPECT_EQ(w.height, 51);
    EXPECT_EQ(w.title, "");
    EXPECT_TRUE(w.waitCursor);
    EXPECT_EQ(w.onCreated, &OnCreated);
    EXPECT_EQ(w.onQueryClose, &OnQueryClose);
    // Must stop the test on a mismatch, because both controls are read by index below.
    ASSERT_EQ(w.controls.size(), 2u);

    const ControlDescription& group = w.controls[0];
    EXPECT_EQ(group.kind, ControlKind::GroupBox);
    EXPECT_STREQ(group.name, "分组框1");
    EXPECT_EQ(group.parent, -1);
    EXPECT_EQ((std::vector<int>{group.left, group.top, group.width, group.height}),
              (std::vector<int>{8, 2, 236, 42}));
    EXPECT_EQ(group.text, "");
    EXPECT_FALSE(group.waitCursor);

    const ControlDescription& label = w.controls[1];
    EXPECT_EQ(label.kind, ControlKind::Label);
    EXPECT_STREQ(label.name, "标签_正在更新");
    EXPECT_EQ(label.parent, 0);
    EXPECT_EQ((std::vector<int>{label.left, label.top, label.width, label.height}),
              (std::vector<int>{11, 10, 217, 24}));
    // Lengths are in bytes, two for each Chinese character: the ending from byte 24 is a comma,
    // three characters and four dots, 1 + 6 + 4 = 11, which makes 35.
    EXPECT_EQ(label.text.size(), 35u);
    EXPECT_EQ(label.text.substr(0, 4), "\xD0\xC2\xB0\xE6");             // 新版
    EXPECT_EQ(label.text.substr(24), ",\xC7\xEB\xC9\xD4\xB5\xC8....");  // ,请稍等....
    EXPECT_TRUE(label.waitCursor);
}

TEST(OnQueryClose, AsksAndEndsOnlyOnOk)
{
    const std::string box =
        "ShowMessageBox " + std::string(CloseWarning) + "\r\n\r\n" + CloseQuestion + "|289|" + CloseTitle;
    EXPECT_EQ(std::string(CloseTitle), "\xBE\xAF\xB8\xE6");  // 警告

    ResetFake();
    fake.messageBoxAnswers = {2};  // Cancel
    EXPECT_FALSE(OnQueryClose());
    EXPECT_EQ(fake.calls, (std::vector<std::string>{box}));

    ResetFake();
    fake.messageBoxAnswers = {0};
    try {
        OnQueryClose();
        // Reached only if the handler returns; the fake's end of the program arrives as an
        // exception.
        FAIL() << "OK must end the program";
    } catch (const ProgramEnded& end) {
        EXPECT_EQ(end.exitCode, 0);
    }
    // Waited commands are stopped before the held files are released, and both come before the
    // exit.
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{box, "StopWaitedCommands", "ReleaseHeldFiles", "EndProgram 0"}));
}
