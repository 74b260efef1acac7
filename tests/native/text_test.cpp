/*
 * Checks byte-based text searching and cutting, and the settings path built from an executable's
 * name. Each check is an EXPECT, so a failing row does not stop the rest. Chinese literals must
 * compile to code page 936 bytes, or positions such as the 5 for the first Chinese name shift.
 */
#include <gtest/gtest.h>

#include "frame/services.h"
#include "update/settings.h"

// "表" is B1 ED, "刓" is 84 5C and "乗" is 81 56: trail bytes that look like
// ASCII ("\" and "V") must never match on their own.
TEST(FindText, CountsBytesAndNeverMatchesInsideACharacter)
{
    // Positions count from 1, and 0 means not found. From start 3, the search meets lead byte 84,
    // passes its trail 5C at 4 and matches the real backslash at 5.
    struct Case {
        Text text, sought;
        int start;
        bool ignoreCase;
        int expected;
    } cases[] = {
        {"Update.exe", ".", 1, false, 7},
        {"Update.beta.exe", ".", 1, false, 7},
        {"Update.beta.exe", ".", 8, false, 12},
        {"升级.exe", ".", 1, false, 5},
        {"Update", ".", 1, false, 0},
        {"", ".", 1, false, 0},
        {"abc", "", 1, false, 0},
        {"\x84\x5C.exe", "\\", 1, false, 0},
        {"a\\\x84\x5C\\", "\\", 3, false, 5},
        {"\x81V", "V", 1, false, 0},
        {"\x81Vv", "V", 1, true, 3},
        {"UPDATE.EXE", ".exe", 1, true, 7},
        {"UPDATE.EXE", ".exe", 1, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindText(c.text, c.sought, c.start, c.ignoreCase), c.expected)
            << c.text << " / " << c.sought;
}

TEST(LeftText, TakesTheFirstBytes)
{
    EXPECT_EQ(LeftText("Update.exe", 7), "Update.");
    EXPECT_EQ(LeftText("Update.exe", 0), "");
    EXPECT_EQ(LeftText("Update.exe", -3), "");
    EXPECT_EQ(LeftText("abc", 10), "abc");
}

TEST(SettingsFile, IsNamedAfterTheExecutableUpToItsFirstDot)
{
    // The base name keeps its dot, so "Update." plus "ini" gives the file name.
    struct Case {
        Text exe, path;
    } cases[] = {
        {"Update.exe", "D:\\Tools\\Update.ini"},
        {"Update.beta.exe", "D:\\Tools\\Update.ini"},
        {"Update.EXE", "D:\\Tools\\Update.ini"},
        {"升级程序.exe", "D:\\Tools\\升级程序.ini"},
        // No "." at all: the base name is empty.
        {"Update", "D:\\Tools\\ini"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsFilePathOf("D:\\Tools", SettingsBaseNameOf(c.exe)), c.path) << c.exe;
}

TEST(Texts, AreCodePage936Bytes)
{
    // Hex escapes keep the expected bytes independent of this file's encoding.
    EXPECT_EQ(Text(SETTINGS_SECTION), "\xC4\xBF\xC2\xBC");
    EXPECT_EQ(Text(NOT_CONFIGURED), "\xB4\xED\xCE\xF3");
    EXPECT_EQ(Text(YES), "\xD5\xE6");
}
