// Every reason a run can give for failing (its log's last line is
// "结果=失败:" and one of them, some with a detail after) and for starting
// no main program ("启动=无:" and one of them). Integrators act on these
// texts, so README.md has a row for each, and tests/native/reasons_test.cpp
// fails when one is missing there or when code writes a reason from a
// literal of its own. A new reason: one line in a list below, used by its
// name (Failure::Name), and a row in README.md.
#pragma once

#include "settings.h"
#include "transaction.h"

// X(name, text): text ends with the separator before its detail, if any.
#define FAILURE_REASONS(X)                                       \
    X(RecoveryRefused, "上次的升级无法恢复")                     \
    X(ValueNot936, NOT_936_REFUSAL)                              \
    X(QuoteOrPercents, "值含引号或两个%")                        \
    X(InterpreterNotAbsolute, "命令解释器不是绝对路径")          \
    X(PathNotAbsolute, "路径不是绝对路径")                       \
    X(FolderMissing, "文件夹不存在")                             \
    X(UpdateIsRootOrAbove, "升级文件夹是根目录或含安装目录")     \
    X(UpdateIsLink, "升级文件夹是链接")                          \
    X(UpdateIsInstallOrAbove, "升级文件夹是安装目录或在其上")    \
    X(UpdateHoldsHelper, "升级文件夹含本程序")                   \
    X(FolderUnlistable, "文件夹无法列出")                        \
    X(FileHeld, "文件被占用:")                                   \
    X(FileDenied, "无权写入:")                                   \
    X(TypeClash, "文件与文件夹冲突:")                            \
    X(NoRoom, "磁盘空间不足")                                    \
    X(ShipsTransactionFolder, "升级文件夹含" TRANSACTION_FOLDER) \
    X(LeftoverBackups, "上次升级的备份未清理:")                  \
    X(BackupFolderNotMade, "备份文件夹无法建立:")                \
    X(ConfigNotSaved, "配置文件无法保存 ")                       \
    X(MainNotBackedUp, "主程序无法备份 ")                        \
    X(RecordNotWritten, "记录无法写入 ")                         \
    X(FileNotMoved, "文件无法移开:")                             \
    X(FileNotPlaced, "文件无法放置:")                            \
    X(CopyNotStarted, "复制无法启动")                            \
    X(CopyEndUnseen, "复制的结束无法得知")                       \
    X(CopyExitCode, "复制退出码")                                \
    X(InstallUnlistable, "安装目录无法列出")                     \
    X(FileNotArrived, "文件未到达 ")                             \
    X(NotCommitted, "无法提交 ")                                 \
    X(SettingsChangeable, "设置文件可被他人修改")                \
    X(UpdateChangeable, "升级文件夹可被他人修改")                \
    X(TransactionChangeable, "事务文件夹可被他人修改")

#define LAUNCH_REFUSALS(X)                       \
    X(NotAsked, KEY_RUN_MAIN_PROGRAM "不是" YES) \
    X(MainIsHelper, "主程序就是本程序")          \
    X(MainPathQuoted, "主程序路径含引号")        \
    X(MainPathNot936, "主程序路径不是代码页936")

#define DECLARE_REASON(name, text) constexpr const char* name = text;
namespace Failure {
FAILURE_REASONS(DECLARE_REASON)
// What a step returns once a close was confirmed: that run ends with
// "结果=已取消", never with a failure.
constexpr const char* Cancelled = "已取消";
}  // namespace Failure
namespace NoLaunchReason {
LAUNCH_REFUSALS(DECLARE_REASON)
}
#undef DECLARE_REASON
