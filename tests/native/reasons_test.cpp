// The reasons a run can give are a closed list that integrators act on:
// every one has its row in README.md, every failure row there is one the
// code can write, and no code writes a reason from a literal of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "update/reasons.h"

namespace {

struct Reason {
    const char* name;
    std::string text;  // UTF-8, as README.md spells it
};

// u8"" makes each text UTF-8 whatever the execution character set.
#define LIST_REASON(name, text) {#name, u8"" text},
const std::vector<Reason> Failures = {FAILURE_REASONS(LIST_REASON)};
const std::vector<Reason> NoLaunches = {LAUNCH_REFUSALS(LIST_REASON)};
#undef LIST_REASON

const char* const OutcomeHeading = u8"### How a run ends";
const char* const FailedPrefix = u8"结果=失败:";
const char* const NoLaunchPrefix = u8"启动=无:";

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The code span that opens each table row, in the section under heading
// (to the next heading), or in the whole file when heading is empty.
std::vector<std::string> FirstCells(const std::string& markdown, const std::string& heading)
{
    std::vector<std::string> cells;
    bool inside = heading.empty();
    for (const std::string& line : Lines(markdown)) {
        if (line.rfind("#", 0) == 0) {
            inside = heading.empty() || line == heading;
            continue;
        }
        if (!inside || line.rfind("| `", 0) != 0)
            continue;
        const size_t end = line.find('`', 3);
        if (end != std::string::npos)
            cells.push_back(line.substr(3, end - 3));
    }
    return cells;
}

// A row names the reason when its cell is the prefix, maybe a placeholder
// for what comes first, the text, then nothing or a placeholder for the
// detail: "结果=失败:文件被占用:<file>". A reason that some other one
// extends ("升级文件夹含本程序" after "升级文件夹含") is never taken for it.
bool RowNames(const std::string& cell, const std::string& prefix, const std::string& text)
{
    if (cell.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::string rest = cell.substr(prefix.size());
    if (rest.rfind("<", 0) == 0 && rest.find('>') != std::string::npos && text.rfind("<", 0) != 0)
        rest = rest.substr(rest.find('>') + 1);
    if (rest.compare(0, text.size(), text) != 0)
        return false;
    rest = rest.substr(text.size());
    return rest.empty() || rest[0] == '<';
}

TEST(Reasons, ARowNamesItsReasonAndNoOther)
{
    const struct {
        const char* cell;
        const char* text;
        bool names;
    } cases[] = {
        {u8"结果=失败:磁盘空间不足", u8"磁盘空间不足", true},
        {u8"结果=失败:文件被占用:<file>", u8"文件被占用:", true},
        {u8"结果=失败:复制退出码<n>", u8"复制退出码", true},
        {u8"结果=失败:<what>可被他人修改:<path>", u8"可被他人修改:", true},
        {u8"结果=失败:升级文件夹含本程序", u8"升级文件夹含", false},
        {u8"结果=失败:磁盘空间不足了", u8"磁盘空间不足", false},
        {u8"结果=失败:文件被占用", u8"文件被占用:", false},
        {u8"拒绝=磁盘空间不足", u8"磁盘空间不足", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RowNames(c.cell, FailedPrefix, c.text), c.names) << c.cell;
}

std::vector<std::string> Unlisted(const std::vector<Reason>& reasons, const std::vector<std::string>& cells,
                                  const std::string& prefix)
{
    std::vector<std::string> missing;
    for (const Reason& reason : reasons) {
        bool listed = false;
        for (const std::string& cell : cells)
            listed = listed || RowNames(cell, prefix, reason.text);
        if (!listed)
            missing.push_back(std::string(reason.name) + " (" + prefix + reason.text + ")");
    }
    return missing;
}

std::string Joined(const std::vector<std::string>& items)
{
    std::string all;
    for (const std::string& item : items)
        all += "\n  " + item;
    return all;
}

const std::string Readme = ReadFile(std::filesystem::path(SOURCE_DIR) / "README.md");

TEST(Reasons, EveryFailureIsARowOfTheOutcomeTable)
{
    const std::vector<std::string> cells = FirstCells(Readme, OutcomeHeading);
    ASSERT_FALSE(cells.empty()) << "README.md has no table under " << OutcomeHeading;
    EXPECT_EQ(Joined(Unlisted(Failures, cells, FailedPrefix)), "")
        << "reasons in update/reasons.h without a row under " << OutcomeHeading;
}

TEST(Reasons, EveryFailureRowOfTheOutcomeTableIsAReason)
{
    std::vector<std::string> stale;
    for (const std::string& cell : FirstCells(Readme, OutcomeHeading)) {
        if (cell.rfind(FailedPrefix, 0) != 0)
            continue;
        bool known = false;
        for (const Reason& reason : Failures)
            known = known || RowNames(cell, FailedPrefix, reason.text);
        if (!known)
            stale.push_back(cell);
    }
    EXPECT_EQ(Joined(stale), "") << "rows that name no reason of update/reasons.h";
}

TEST(Reasons, EveryLaunchRefusalIsARow)
{
    EXPECT_EQ(Joined(Unlisted(NoLaunches, FirstCells(Readme, ""), NoLaunchPrefix)), "")
        << "reasons for no launch in update/reasons.h without a row in README.md";
}

// The code's own spelling without comments, cut into statements: a
// statement that returns or assigns a failure holds no text but the lists'.
std::vector<std::string> Statements(const std::string& source)
{
    std::string code;
    for (const std::string& line : Lines(source)) {
        const size_t comment = line.find("//");
        code += line.substr(0, comment) + " ";
    }
    std::vector<std::string> statements(1);
    for (char c : code) {
        if (c == ';' || c == '{' || c == '}')
            statements.emplace_back();
        else
            statements.back() += c;
    }
    return statements;
}

TEST(Reasons, NoCodeWritesAReasonOfItsOwn)
{
    // A literal with a character beyond ASCII (every reason is Chinese)
    // that a statement returns or stores as the run's failure.
    const std::regex ownReason(R"((^|\W)(return\W|(failure|refusal|reason)\w*\s*=[^=]).*"[^"]*[\x80-\xff])");
    const std::regex resultLine(u8"\"结果=失败:");
    std::vector<std::string> found;
    int resultLines = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(SOURCE_DIR) / "update")) {
        if (entry.path().extension() != ".cpp")
            continue;
        for (const std::string& statement : Statements(ReadFile(entry.path()))) {
            if (std::regex_search(statement, ownReason))
                found.push_back(entry.path().filename().string() + ":" + statement);
            if (std::regex_search(statement, resultLine))
                ++resultLines;
        }
    }
    EXPECT_EQ(Joined(found), "") << "name these reasons in update/reasons.h";
    EXPECT_EQ(resultLines, 1) << "one statement writes the failed run's last line";
}

// The scan itself: each way a reason has been written is found, and
// what is not one is not.
TEST(Reasons, TheScanFindsLiteralReasons)
{
    const std::regex ownReason(R"((^|\W)(return\W|(failure|refusal|reason)\w*\s*=[^=]).*"[^"]*[\x80-\xff])");
    const struct {
        const char* code;
        bool reason;
    } cases[] = {
        {u8"return \"磁盘空间不足\";", true},
        {u8"return \"文件被占用:\" + NativeNameText(check.file);", true},
        {u8"return what + \"可被他人修改:\" + path;", true},
        {u8"failure = \"升级文件夹含\" TRANSACTION_FOLDER;", true},
        {u8"Text failure = ok ? Text() : Text(\"上次的升级无法恢复\");", true},
        {u8"refusal =\n    \"日志文件可被他人修改\";", true},
        {u8"return Failure::NoRoom;", false},
        {u8"if (failure == \"已取消\") WaitForever();", false},
        {u8"Log(\"拒绝=\" + failure);", false},
        {u8"return {false, file.path, \"缺失\"};", false},
        {u8"return \"plain\";", false},
    };
    for (const auto& c : cases) {
        bool found = false;
        for (const std::string& statement : Statements(c.code))
            found = found || std::regex_search(statement, ownReason);
        EXPECT_EQ(found, c.reason) << c.code;
    }
}

}  // namespace
