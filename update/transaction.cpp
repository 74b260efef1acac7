// The update as one transaction, in the manner of a rollback journal.
//
// What holds, from the first change to the end of the run:
// 1. The record (TRANSACTION_FOLDER\record) names every change the run may
//    make; it is written, in one atomic step, before the first of them.
// 2. A replaced file of the install is only ever at its own name or, moved
//    by one rename, at the same name below TRANSACTION_FOLDER\files.
// 3. The main program's file and the helper's file always hold a whole
//    program: the main program is copied aside, never moved; the running
//    helper is moved to "<name>.old" only once a copy of it waits to take
//    its name, a rename later.
// 4. The commit is one step: TRANSACTION_FOLDER\committed written. Before
//    it, a start that finds the record puts everything back; after it, it
//    finishes: what the copy left out goes back, every backup goes.
// 5. Putting back and finishing only rename and delete (no room needed),
//    and each step looks first whether it is still to do, so that either
//    may be cut off and run again. The record goes last.
#include "transaction.h"

#include <algorithm>
#include <set>

#include "../frame/utf8.h"
#include "log.h"
#include "settings.h"

namespace {

const char* const RecordHeader = "UpdateHelper transaction 1";
// The copy of the running helper that takes its name once it is moved aside.
const char* const HelperCopySuffix = ".~copy";

// The record: what a run may change, as the next start must read it.
struct Record {
    InstallFiles files;
    Text configWas;  // "saved" (a copy aside), "absent", or "kept" (never written back)
    bool mainCopied = false;
    bool helperMoves = false;
    std::vector<NativeName> folders, replaced, created;
};

Text Hex(const NativeName& name)
{
    static const char digits[] = "0123456789abcdef";
    Text hex;
    for (char16_t unit : name)
        for (int shift = 12; shift >= 0; shift -= 4)
            hex += digits[(unit >> shift) & 0xF];
    return hex;
}

bool FromHex(const Text& hex, NativeName& name)
{
    name.clear();
    if (hex.size() % 4 != 0)
        return false;
    for (size_t i = 0; i < hex.size(); i += 4) {
        char16_t unit = 0;
        for (size_t j = i; j < i + 4; ++j) {
            const char c = hex[j];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0)
                return false;
            unit = static_cast<char16_t>(unit << 4 | digit);
        }
        name.push_back(unit);
    }
    return true;
}

// A name as UTF-8 where that gives it back exactly and holds no control
// character (a quarter of the room of hex at 10,000 files); else as hex.
Text NameText(const NativeName& name)
{
    const std::string utf8 = EncodeUtf8(name);
    const bool plain = std::none_of(name.begin(), name.end(), [](char16_t unit) { return unit < 0x20; });
    return plain && DecodeUtf8(utf8) == name ? "u:" + utf8 : "x:" + Hex(name);
}

bool FromNameText(const Text& text, NativeName& name)
{
    if (text.compare(0, 2, "u:") == 0) {
        name = DecodeUtf8(text.substr(2));
        return true;
    }
    return text.compare(0, 2, "x:") == 0 && FromHex(text.substr(2), name);
}

// Paths are code page 936 texts and never hold a line end; names, in the
// system's UTF-16, are written so that every name comes back exactly.
std::string Serialise(const Record& record)
{
    // Its size known at once: at 10,000 files a record that grew by doubling
    // would pass through twice its size.
    size_t size = 4096 + record.files.installDir.size() + record.files.configFile.size() +
                  record.files.mainProgram.size() + record.files.helperPath.size();
    for (const std::vector<NativeName>* names : {&record.folders, &record.replaced, &record.created})
        for (const NativeName& name : *names)
            size += sizeof "replaced x:\r\n" + 4 * name.size();
    std::string bytes;
    bytes.reserve(size);
    bytes = std::string(RecordHeader) + "\r\n";
    const auto line = [&](const char* kind, const Text& value) { bytes += kind + (" " + value) + "\r\n"; };
    line("install", record.files.installDir);
    line("config", record.files.configFile);
    line("main", record.files.mainProgram);
    line("helper", record.files.helperPath);
    line("config-was", record.configWas);
    line("main-copied", record.mainCopied ? "1" : "0");
    line("helper-moves", record.helperMoves ? "1" : "0");
    for (const NativeName& name : record.folders)
        line("folder", NameText(name));
    for (const NativeName& name : record.replaced)
        line("replaced", NameText(name));
    for (const NativeName& name : record.created)
        line("created", NameText(name));
    line("end", "");
    return bytes;
}

bool Parse(const std::string& bytes, Record& record)
{
    record = Record();
    size_t at = 0;
    bool ended = false, headed = false;
    while (at < bytes.size() && !ended) {
        const size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos)
            return false;
        const std::string text = bytes.substr(at, end - at);
        at = end + 2;
        if (!headed) {
            if (text != RecordHeader)
                return false;
            headed = true;
            continue;
        }
        const size_t space = text.find(' ');
        if (space == std::string::npos)
            return false;
        const std::string kind = text.substr(0, space), value = text.substr(space + 1);
        NativeName name;
        if (kind == "install")
            record.files.installDir = value;
        else if (kind == "config")
            record.files.configFile = value;
        else if (kind == "main")
            record.files.mainProgram = value;
        else if (kind == "helper")
            record.files.helperPath = value;
        else if (kind == "config-was")
            record.configWas = value;
        else if (kind == "main-copied")
            record.mainCopied = value == "1";
        else if (kind == "helper-moves")
            record.helperMoves = value == "1";
        else if (kind == "end")
            ended = true;
        else if (!FromNameText(value, name))
            return false;
        else if (kind == "folder")
            record.folders.push_back(name);
        else if (kind == "replaced")
            record.replaced.push_back(name);
        else if (kind == "created")
            record.created.push_back(name);
        else
            return false;
    }
    return ended && !record.files.installDir.empty();
}

Text FolderOf(const Text& installDir)
{
    return installDir + "\\" TRANSACTION_FOLDER;
}
Text FilesOf(const Text& installDir)
{
    return FolderOf(installDir) + "\\files";
}
Text RecordOf(const Text& installDir)
{
    return FolderOf(installDir) + "\\record";
}
Text CommittedOf(const Text& installDir)
{
    return FolderOf(installDir) + "\\committed";
}
Text ConfigCopyOf(const Text& installDir)
{
    return FolderOf(installDir) + "\\config";
}
Text MainCopyOf(const Text& installDir)
{
    return FolderOf(installDir) + "\\main";
}

// The folders above each replaced file, below the backup's root: parents
// before their children.
std::vector<NativeName> BackupFolders(const std::vector<NativeName>& replaced)
{
    std::set<NativeName> seen;
    std::vector<NativeName> folders;
    for (const NativeName& name : replaced)
        for (size_t slash = name.find(u'\\'); slash != NativeName::npos; slash = name.find(u'\\', slash + 1))
            if (seen.insert(name.substr(0, slash)).second)
                folders.push_back(name.substr(0, slash));
    std::stable_sort(folders.begin(), folders.end(), [](const NativeName& a, const NativeName& b) {
        return std::count(a.begin(), a.end(), u'\\') < std::count(b.begin(), b.end(), u'\\');
    });
    return folders;
}

void RemoveFoldersDeepestFirst(const Text& root, const std::vector<NativeName>& parentsFirst)
{
    for (auto folder = parentsFirst.rbegin(); folder != parentsFirst.rend(); ++folder)
        RemoveEmptyFolderBelow(root, *folder);
}

// The transaction's folder, once nothing in it is needed. The record goes
// before the commit mark: a mark without a record only means "clean up",
// a record without the mark would mean "put back".
void RemoveTransactionFolder(const Record& record)
{
    const Text& install = record.files.installDir;
    RemoveFoldersDeepestFirst(FilesOf(install), BackupFolders(record.replaced));
    RemoveEmptyFolderBelow(FilesOf(install), NativeName());
    // The copies aside, and what a write cut off left (its temporary).
    std::vector<DirectoryEntry> entries;
    ListDirectory(FolderOf(install), NativeName(), entries);
    for (const DirectoryEntry& entry : entries)
        if (!entry.isDirectory && entry.key != u"RECORD" && entry.key != u"COMMITTED")
            DeleteFileBelow(FolderOf(install), entry.name);
    DeleteOneFile(RecordOf(install));
    DeleteOneFile(CommittedOf(install));
    RemoveEmptyFolderBelow(FolderOf(install), NativeName());
}

// Puts back what the record names, as far as it was done. True when all
// of it is back (the running helper aside: it holds a whole program).
bool PutBack(const Record& record)
{
    const Text& install = record.files.installDir;
    const Text files = FilesOf(install);
    bool whole = true;
    for (const NativeName& name : record.created)
        whole = DeleteFileBelow(install, name) && whole;
    for (const NativeName& name : record.replaced)
        if (ExistsBelow(files, name))
            whole = MoveBelow(files, install, name, true) && whole;
    if (record.mainCopied && PathExists(MainCopyOf(install)))
        whole = MoveReplacing(MainCopyOf(install), record.files.mainProgram) && whole;
    // A later start runs from the helper's name, which it cannot replace;
    // what it runs is a whole helper all the same.
    if (record.helperMoves && PathExists(record.files.helperPath + ".old"))
        MoveReplacing(record.files.helperPath + ".old", record.files.helperPath);
    if (record.helperMoves)
        DeleteOneFile(record.files.helperPath + HelperCopySuffix);
    if (record.configWas == "saved" && PathExists(ConfigCopyOf(install)))
        whole = MoveReplacing(ConfigCopyOf(install), record.files.configFile) && whole;
    else if (record.configWas == "absent")
        DeleteOneFile(record.files.configFile);
    RemoveFoldersDeepestFirst(install, record.folders);
    if (whole)
        RemoveTransactionFolder(record);
    return whole;
}

// After the commit: what the copy left out (hidden files, on Windows) goes
// back to its name, every other backup goes. True when nothing is left.
bool Finish(const Record& record)
{
    const Text& install = record.files.installDir;
    const Text files = FilesOf(install);
    bool done = true;
    // Most backups have a new file at their name: one look and one delete
    // each, where every look is a trip to the file system.
    for (const NativeName& name : record.replaced) {
        if (ExistsBelow(install, name))
            done = DeleteFileBelow(files, name) && done;
        else if (ExistsBelow(files, name))
            done = MoveBelow(files, install, name, false) && done;
    }
    DeleteOneFile(MainCopyOf(install));
    DeleteOneFile(ConfigCopyOf(install));
    // The running helper's old file goes at a later start.
    if (record.helperMoves) {
        DeleteOneFile(record.files.helperPath + ".old");
        DeleteOneFile(record.files.helperPath + HelperCopySuffix);
    }
    done = done && !PathExists(MainCopyOf(install)) && !PathExists(ConfigCopyOf(install));
    if (done)
        RemoveTransactionFolder(record);
    return done;
}

// What a run shares with a confirmed close on the main thread.
ProgramLock transactionLock;
enum class Phase { Idle, Begun, Committed } phase = Phase::Idle;
Record active;
bool cancelled = false;

}  // namespace

Plan PlanChanges(const UpdateTree& tree, const Destination& before, const NativeName& mainKey,
                 const NativeName& helperKey, const NativeName& configKey)
{
    Plan plan;
    for (size_t i = 0; i < tree.folders.size(); ++i)
        if (!before.folders[i].exists)
            plan.folders.push_back(tree.folders[i].path);
    for (size_t i = 0; i < tree.files.size(); ++i) {
        const TreeEntry& file = tree.files[i];
        const bool replaces = before.files[i].exists;
        if (HasKey(file, helperKey) && replaces)
            plan.movesHelper = true;
        else if (HasKey(file, mainKey) && replaces)
            plan.copiesMainProgram = true;
        else
            (replaces ? plan.replaced : plan.created).push_back(file.path);
        if (HasKey(file, configKey))
            plan.shipsConfig = true;
    }
    return plan;
}

void BeginUpdate()
{
    LockHeld hold(transactionLock);
    phase = Phase::Idle;
    active = Record();
    cancelled = false;
}

bool RecoverInstall(const Text& installDir)
{
    LockHeld hold(transactionLock);
    const Text folder = FolderOf(installDir);
    if (!IsDirectory(folder))
        return true;
    std::string bytes;
    Record record;
    if (!ReadWholeFile(RecordOf(installDir), bytes)) {
        // Cut off before its record was written, or after its commit was
        // finished: nothing of the install was changed, or all of it kept.
        record.files.installDir = installDir;
        RemoveTransactionFolder(record);
        Log("恢复=清理");
        return true;
    }
    // A record that names another install (the folder copied elsewhere
    // with it) must not change that one.
    if (!Parse(bytes, record) || !IsSameFile(record.files.installDir, installDir)) {
        Log("恢复=记录无法读取");
        return false;
    }
    const bool committed = PathExists(CommittedOf(installDir));
    const bool done = committed ? Finish(record) : PutBack(record);
    Log(Text("恢复=") + (committed ? "完成" : "回滚") + (done ? "" : ":未完成"));
    // A commit whose backups could not all go yet is no reason to wait.
    return done || committed;
}

Text BeginChanges(const InstallFiles& files, const Text& updateFolder, Plan plan, const Text& version,
                  bool& helperMoved)
{
    LockHeld hold(transactionLock);
    helperMoved = false;
    if (cancelled)
        return "已取消";
    const Text& install = files.installDir;
    if (PathExists(FolderOf(install)))
        return "上次升级的备份未清理:" + FolderOf(install);
    Record record;
    record.files = files;
    record.mainCopied = plan.copiesMainProgram;
    record.helperMoves = plan.movesHelper;
    // The names move into the record: at 10,000 files a copy would be a
    // megabyte more.
    record.folders = std::move(plan.folders);
    record.replaced = std::move(plan.replaced);
    record.created = std::move(plan.created);
    const bool configIsFile = PathExists(files.configFile) && !IsDirectory(files.configFile);
    record.configWas = plan.shipsConfig               ? "kept"
                       : configIsFile                 ? "saved"
                       : PathExists(files.configFile) ? "kept"
                                                      : "absent";

    // Nothing of the install changes before the record stands.
    if (!MakeFolderBelow(FolderOf(install), NativeName()))
        return "备份文件夹无法建立:" + FolderOf(install);
    if (record.configWas == "saved" && !SnapshotFile(files.configFile, ConfigCopyOf(install))) {
        RemoveTransactionFolder(record);
        return "配置文件无法保存 " + files.configFile;
    }
    if (plan.copiesMainProgram && !SnapshotFile(files.mainProgram, MainCopyOf(install))) {
        DeleteOneFile(ConfigCopyOf(install));
        RemoveTransactionFolder(record);
        return "主程序无法备份 " + files.mainProgram;
    }
    if (!WriteWholeFileAtomically(RecordOf(install), Serialise(record))) {
        DeleteOneFile(ConfigCopyOf(install));
        DeleteOneFile(MainCopyOf(install));
        RemoveTransactionFolder(record);
        return "记录无法写入 " + RecordOf(install);
    }
    active = std::move(record);
    phase = Phase::Begun;

    const Text backup = FilesOf(install);
    bool ready = MakeFolderBelow(backup, NativeName());
    for (const NativeName& folder : BackupFolders(active.replaced))
        ready = ready && MakeFolderBelow(backup, folder);
    for (const NativeName& name : active.replaced) {
        if (!ready)
            break;
        // A file held without delete sharing cannot be moved: one that has
        // the update's bytes already may stay (the check before let it pass).
        if (!MoveBelow(install, backup, name, false) && !FilesHaveSameBytes(updateFolder, install, name)) {
            PutBack(active);
            phase = Phase::Idle;
            return "文件无法移开:" + NativeNameText(name);
        }
    }
    if (!ready) {
        PutBack(active);
        phase = Phase::Idle;
        return "备份文件夹无法建立:" + backup;
    }

    if (WriteIniValue(files.configFile, VERSION_SECTION, VERSION_KEY, version))
        Log(VERSION_KEY "=" + version);
    else
        Log(VERSION_KEY "=无法写入 " + files.configFile);

    // A copy first, so that the helper's name never stands empty but for
    // the instant between two renames.
    if (plan.movesHelper) {
        const Text& helper = files.helperPath;
        const Text next = helper + HelperCopySuffix;
        helperMoved = SnapshotFile(helper, next) && MoveReplacing(helper, helper + ".old");
        if (helperMoved && !MoveReplacing(next, helper)) {
            MoveReplacing(helper + ".old", helper);
            helperMoved = false;
        }
        DeleteOneFile(next);
        Log(helperMoved ? "本程序=移开 " + helper + ".old" : Text("本程序=无法移开"));
    }
    return Text();
}

Text CommitChanges()
{
    LockHeld hold(transactionLock);
    if (cancelled)
        return "已取消";
    if (phase != Phase::Begun)
        return Text();
    if (!WriteWholeFileAtomically(CommittedOf(active.files.installDir), "1")) {
        PutBack(active);
        phase = Phase::Idle;
        return "无法提交 " + CommittedOf(active.files.installDir);
    }
    phase = Phase::Committed;
    if (!Finish(active))
        Log("提交=备份未能全部删除");
    return Text();
}

bool RollBackChanges()
{
    LockHeld hold(transactionLock);
    if (cancelled)
        return false;
    if (phase == Phase::Begun && !PutBack(active))
        Log("回滚=未完成");
    if (phase == Phase::Begun)
        phase = Phase::Idle;
    return true;
}

void CancelUpdate()
{
    LockHeld hold(transactionLock);
    cancelled = true;
    StopWaitedCommands();  // before the put-back, or the copy could write over it
    if (phase == Phase::Begun && !PutBack(active))
        Log("回滚=未完成");
    CloseLog(phase == Phase::Committed ? "结果=已取消:已提交" : "结果=已取消");
    if (phase == Phase::Begun)
        phase = Phase::Idle;
}

bool UpdateCancelled()
{
    LockHeld hold(transactionLock);
    return cancelled;
}
