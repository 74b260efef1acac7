// The fake's file services keep the promises that tests/e2e/services.sh
// checks on real files, so that the transaction's tests may rely on them:
// a copy cut off at any step, volumes, links in a removed tree, holds.
#include <gtest/gtest.h>

#include <functional>

#include "fake_services.h"

namespace {

struct Killed {};

class FakeFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetFake();
        fake.AddFile("D:\\App\\Main.exe", "new program", 7);
        fake.files[FakeNormalise("D:\\App\\Main.exe")].readOnly = true;
        fake.files[FakeNormalise("D:\\App\\Main.exe")].created = 5;
        fake.AddFile("D:\\Keep\\Main.exe", "old program", 3);
    }
};

// Every step of a copy may be the last: the name holds the old file or the
// whole new one with its attributes and times, never anything else.
TEST_F(FakeFiles, ACopyCutOffAtAnyStepLeavesTheOldFileOrTheWholeNewOne)
{
    const std::vector<std::pair<const char*, std::function<bool()>>> copies = {
        {"CopyBelow", [] { return CopyBelow("D:\\App", "D:\\Keep", FakeNative("Main.exe")); }},
        {"SnapshotFile", [] { return SnapshotFile("D:\\App\\Main.exe", "D:\\Keep\\Main.exe"); }},
    };
    for (const auto& [name, copy] : copies) {
        int cuts = 0;
        for (int killAt = 1;; ++killAt) {
            SetUp();
            int changes = 0;
            fake.onChange = [&] {
                if (++changes == killAt)
                    throw Killed{};
            };
            bool done = false;
            try {
                done = copy();
            } catch (const Killed&) {
                ++cuts;
            }
            const FakeFile& there = fake.files.at(FakeNormalise("D:\\Keep\\Main.exe"));
            const bool old = there.bytes == "old program" && there.lastWrite == 3 && !there.readOnly;
            const bool whole =
                there.bytes == "new program" && there.lastWrite == 7 && there.created == 5 && there.readOnly;
            EXPECT_TRUE(old || whole) << name << ", kill " << killAt;
            if (done) {
                EXPECT_TRUE(whole) << name;
                EXPECT_FALSE(fake.HasFile("D:\\Keep\\Main.exe.~copy")) << name;
                break;
            }
        }
        EXPECT_EQ(cuts, 2) << name << ": the temporary written, then the rename";
    }
}

// A rename stays on its volume (a drive, or a folder made one), a copy does not.
TEST_F(FakeFiles, RenamesStayOnTheirVolumeCopiesLeaveIt)
{
    const std::vector<std::pair<const char*, std::function<void()>>> elsewhere = {
        {"another drive",
         [] {
             fake.AddDirectory("E:\\far");
             fake.AddLink("D:\\Keep\\far", "E:\\far");
         }},
        {"a volume on the same drive", [] { fake.AddVolume("D:\\Keep\\far"); }},
    };
    for (const auto& [name, place] : elsewhere) {
        SetUp();
        place();
        const NativeName file = FakeNative("Main.exe");
        EXPECT_FALSE(MoveBelow("D:\\App", "D:\\Keep\\far", file, true)) << name;
        EXPECT_FALSE(MoveReplacing("D:\\App\\Main.exe", "D:\\Keep\\far\\Main.exe")) << name;
        EXPECT_TRUE(fake.HasFile("D:\\App\\Main.exe")) << name;
        EXPECT_TRUE(CopyBelow("D:\\App", "D:\\Keep\\far", file)) << name;
        std::string bytes;
        EXPECT_TRUE(ReadWholeFile("D:\\Keep\\far\\Main.exe", bytes) && bytes == "new program") << name;
        EXPECT_FALSE(CopyBelow("D:\\App", "D:\\Keep\\far\\absent", file)) << name;
        EXPECT_TRUE(MoveBelow("D:\\App", "D:\\Keep", file, true)) << name << ": on one volume";
    }
}

// A link in the tree goes as a link: what it leads to stays.
TEST_F(FakeFiles, ARemovedTreeLeavesWhatItsLinksLeadTo)
{
    fake.AddFile("D:\\App\\~T\\files\\a.dll", "backup");
    fake.AddFile("D:\\App\\~T\\Thumbs.db", "stray");
    fake.files[FakeNormalise("D:\\App\\~T\\files\\a.dll")].readOnly = true;
    fake.AddFile("D:\\Outside\\keep.txt", "keep");
    fake.AddLink("D:\\App\\~T\\files\\link", "D:\\Outside");
    EXPECT_TRUE(RemoveTreeBelow("D:\\App", FakeNative("~T")));
    EXPECT_FALSE(PathExists("D:\\App\\~T"));
    EXPECT_FALSE(IsLink("D:\\App\\~T\\files\\link"));
    EXPECT_EQ(fake.Bytes("D:\\Outside\\keep.txt"), "keep");
    EXPECT_TRUE(IsDirectory("D:\\Outside"));
    EXPECT_TRUE(IsDirectory("D:\\App"));
}

// What the helper holds cannot be written, by anyone; it can be read and
// renamed, and the hold goes with it.
TEST_F(FakeFiles, AHeldFileMayBeReadAndRenamedButNotWritten)
{
    const NativeName file = FakeNative("Main.exe");
    EXPECT_FALSE(HoldFileBelow("D:\\App", FakeNative("absent")));
    EXPECT_TRUE(HoldFileBelow("D:\\App", file));
    EXPECT_TRUE(fake.HeldByHelper("D:\\App\\Main.exe"));
    EXPECT_TRUE(IsHeldByAnotherProcess("D:\\App\\Main.exe"));
    EXPECT_EQ(GetWriteAccess("D:\\App", file), WriteAccess::Held);
    EXPECT_FALSE(FlushFileBelow("D:\\App", file));
    std::string bytes;
    EXPECT_TRUE(ReadWholeFile("D:\\App\\Main.exe", bytes));
    EXPECT_TRUE(MoveReplacing("D:\\App\\Main.exe", "D:\\App\\Main.exe.aside"));
    EXPECT_FALSE(fake.HeldByHelper("D:\\App\\Main.exe"));
    EXPECT_TRUE(fake.HeldByHelper("D:\\App\\Main.exe.aside"));
    ReleaseHeldFiles();
    EXPECT_FALSE(fake.HeldByHelper("D:\\App\\Main.exe.aside"));
    EXPECT_TRUE(FlushFileBelow("D:\\App", FakeNative("Main.exe.aside")));
}

}  // namespace
