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
// 5. Putting back and finishing only rename and delete (no room needed,
//    but for a backup on another volume, which was copied), and each step
//    looks first whether it is still to do, so that either may be cut off
//    and run again. The record goes last.
// 6. The record names the install's files below the install, so that it
//    holds when the install is moved, renamed or reached by another letter;
//    a start acts on it only when those are its own files.
#include "transaction.h"

#include <algorithm>
#include <set>

#include "../frame/utf8.h"
#include "log.h"
#include "settings.h"

namespace {

const char* const RecordHeader = "UpdateHelper transaction 2";
// An older helper's record names the install's files by absolute paths.
const char* const AbsoluteRecordHeader = "UpdateHelper transaction 1";
const char16_t* const TransactionFolderName = u"" TRANSACTION_FOLDER;
// The copy of the running helper that takes its name once it is moved aside.
const char* const HelperCopySuffix = ".~copy";
const unsigned RecoveryPollMilliseconds = 100;

// The record: what a run may change, as the next start must read it.
struct Record {
    InstallFiles files;      // this run's, whose files the record must name
    NativeName helperBelow;  // the running helper below the install, when it moves
    Text configWas;          // "saved" (a copy aside), "absent", or "kept" (never written back)
    bool mainCopied = false;
    bool helperMoves = false;
    std::vector<NativeName> folders, replaced, created;
    std::vector<NativeName> placed;  // of those, the ones the helper writes itself
    // Not kept on the disk: the replaced files (by index) that the copy may
    // leave out, which the commit looks for.
    std::vector<size_t> mayBeLeftOut;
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
// The part of path after the install's spelling and one separator: the
// configuration and the main program are formed so.
Text BelowInstall(const Record& record, const Text& path)
{
    return path.substr(std::min(path.size(), record.files.installDir.size() + 1));
}

std::string Serialise(const Record& record)
{
    // Its size known at once: at 10,000 files a record that grew by doubling
    // would pass through twice its size.
    size_t size = 4096 + record.files.installDir.size() + record.files.configFile.size() +
                  record.files.mainProgram.size() + record.files.helperPath.size();
    for (const std::vector<NativeName>* names :
         {&record.folders, &record.replaced, &record.created, &record.placed})
        for (const NativeName& name : *names)
            size += sizeof "replaced x:\r\n" + 4 * name.size();
    std::string bytes;
    bytes.reserve(size);
    bytes = std::string(RecordHeader) + "\r\n";
    const auto line = [&](const char* kind, const Text& value) { bytes += kind + (" " + value) + "\r\n"; };
    line("config", BelowInstall(record, record.files.configFile));
    line("main", BelowInstall(record, record.files.mainProgram));
    if (record.helperMoves)
        line("helper", NameText(record.helperBelow));
    line("config-was", record.configWas);
    line("main-copied", record.mainCopied ? "1" : "0");
    line("helper-moves", record.helperMoves ? "1" : "0");
    for (const NativeName& name : record.folders)
        line("folder", NameText(name));
    for (const NativeName& name : record.replaced)
        line("replaced", NameText(name));
    for (const NativeName& name : record.created)
        line("created", NameText(name));
    for (const NativeName& name : record.placed)
        line("placed", NameText(name));
    line("end", "");
    return bytes;
}

// A device name (CON, NUL, COM1 ...), which opens a device wherever it stands.
bool IsDeviceName(const NativeName& part)
{
    NativeName base = part.substr(0, part.find(u'.'));
    while (!base.empty() && base.back() == u' ')
        base.pop_back();
    for (char16_t& unit : base)
        if (unit >= u'a' && unit <= u'z')
            unit = static_cast<char16_t>(unit - u'a' + u'A');
    for (const char16_t* device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
        if (base == device)
            return true;
    return base.size() == 4 && (base.compare(0, 3, u"COM") == 0 || base.compare(0, 3, u"LPT") == 0) &&
           base[3] >= u'1' && base[3] <= u'9';
}

// A name below the install as a record may hold it: no root, drive,
// stream, "." or ".." part and no device, so that acting on it stays
// inside the install.
bool PlainBelow(const NativeName& name)
{
    if (name.empty() || name.find_first_of(u":/") != NativeName::npos)
        return false;
    for (size_t start = 0;;) {
        const size_t end = std::min(name.find(u'\\', start), name.size());
        const NativeName part = name.substr(start, end - start);
        if (part.empty() || part == u"." || part == u".." || IsDeviceName(part))
            return false;
        if (end == name.size())
            return true;
        start = end + 1;
    }
}

// The record of this run's install, naming this run's files (by spelling
// or identity): false for anything else, which the start must not act on.
bool Parse(const std::string& bytes, const InstallFiles& files, const NativeName& helperKey, Record& record)
{
    record = Record();
    record.files = files;
    size_t at = 0;
    bool ended = false;
    int version = 0;
    Text install, config, main, helper;
    while (at < bytes.size() && !ended) {
        const size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos)
            return false;
        const std::string text = bytes.substr(at, end - at);
        at = end + 2;
        if (version == 0) {
            version = text == RecordHeader ? 2 : text == AbsoluteRecordHeader ? 1 : -1;
            if (version < 0)
                return false;
            continue;
        }
        const size_t space = text.find(' ');
        if (space == std::string::npos)
            return false;
        const std::string kind = text.substr(0, space), value = text.substr(space + 1);
        NativeName name;
        if (kind == "install")
            install = value;
        else if (kind == "config")
            config = value;
        else if (kind == "main")
            main = value;
        else if (kind == "helper")
            helper = value;
        else if (kind == "config-was")
            record.configWas = value;
        else if (kind == "main-copied")
            record.mainCopied = value == "1";
        else if (kind == "helper-moves")
            record.helperMoves = value == "1";
        else if (kind == "end")
            ended = true;
        else if (!FromNameText(value, name) || !PlainBelow(name))
            return false;
        else if (kind == "folder")
            record.folders.push_back(name);
        else if (kind == "replaced")
            record.replaced.push_back(name);
        else if (kind == "created")
            record.created.push_back(name);
        else if (kind == "placed")
            record.placed.push_back(name);
        else
            return false;
    }
    if (!ended)
        return false;
    if (version == 1)
        return IsSameFile(install, files.installDir) && IsSameFile(config, files.configFile) &&
               IsSameFile(main, files.mainProgram) &&
               (!record.helperMoves || (!helperKey.empty() && IsSameFile(helper, files.helperPath)));
    const auto ownFile = [&](const Text& below, const Text& path) {
        return below == BelowInstall(record, path) || IsSameFile(files.installDir + "\\" + below, path);
    };
    if (!ownFile(config, files.configFile) || !ownFile(main, files.mainProgram))
        return false;
    if (record.helperMoves && (!FromNameText(helper, record.helperBelow) || helperKey.empty() ||
                               KeyOf(record.helperBelow) != helperKey))
        return false;
    return true;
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

// The transaction's folder, once nothing in it is needed, with whatever
// else is there (a cut-off write's temporary, Explorer's Thumbs.db). The
// record goes before the commit mark: a mark without a record only means
// "clean up", a record without the mark would mean "put back".
void RemoveTransactionFolder(const Text& install)
{
    const Text folder = FolderOf(install);
    std::vector<DirectoryEntry> entries;
    ListDirectory(folder, NativeName(), entries);
    for (const DirectoryEntry& entry : entries)
        if (entry.key != u"RECORD" && entry.key != u"COMMITTED")
            RemoveTreeBelow(folder, entry.name);
    DeleteOneFile(RecordOf(install));
    DeleteOneFile(CommittedOf(install));
    RemoveTreeBelow(install, TransactionFolderName);
}

// A backup back at its name: one rename, or a copy from another volume.
bool Restore(const Text& from, const Text& to, const NativeName& name)
{
    return MoveBelow(from, to, name, true) || (CopyBelow(from, to, name) && DeleteFileBelow(from, name));
}

bool IsPlaced(const std::vector<NativeName>& placed, const NativeName& name)
{
    return std::any_of(placed.begin(), placed.end(), [&](const NativeName& one) {
        return one.size() == name.size() && KeyOf(one) == KeyOf(name);
    });
}

// The configuration as it was, where it was changed: one that was never
// written (the entry could not be, or the run ended before) stays as it is.
bool PutConfigBack(const Record& record)
{
    const Text copy = ConfigCopyOf(record.files.installDir);
    if (record.configWas == "absent")
        DeleteOneFile(record.files.configFile);
    if (record.configWas != "saved" || !PathExists(copy))
        return true;
    std::string was, now;
    if (ReadWholeFile(copy, was) && ReadWholeFile(record.files.configFile, now) && was == now)
        return DeleteOneFile(copy);
    return MoveReplacing(copy, record.files.configFile);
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
    // What the copy wrote at a replaced name goes first, so that the name
    // comes back in the install's own spelling; not at a placed one, which
    // must hold a whole file at every instant.
    for (const NativeName& name : record.replaced)
        if (ExistsBelow(files, name)) {
            if (!IsPlaced(record.placed, name))
                DeleteFileBelow(install, name);
            whole = Restore(files, install, name) && whole;
        }
    if (record.mainCopied && PathExists(MainCopyOf(install)))
        whole = MoveReplacing(MainCopyOf(install), record.files.mainProgram) && whole;
    // A later start runs from the helper's name, which it cannot replace;
    // what it runs is a whole helper all the same.
    if (record.helperMoves && PathExists(record.files.helperPath + ".old"))
        MoveReplacing(record.files.helperPath + ".old", record.files.helperPath);
    if (record.helperMoves)
        DeleteOneFile(record.files.helperPath + HelperCopySuffix);
    whole = PutConfigBack(record) && whole;
    RemoveFoldersDeepestFirst(install, record.folders);
    if (whole)
        RemoveTransactionFolder(install);
    return whole;
}

// After the commit: what the copy left out (hidden files, on Windows) goes
// back to its name. Of the replaced files only those at the indexes in
// which, or all of them when it is null. True when all are at their names.
bool PutLeftOutBack(const Record& record, const std::vector<size_t>* which)
{
    const Text& install = record.files.installDir;
    const Text files = FilesOf(install);
    bool done = true;
    // The helper writes no name that the update ships, so a file there is
    // the copy's.
    const auto putBack = [&](const NativeName& name) {
        if (!ExistsBelow(install, name) && ExistsBelow(files, name))
            done = Restore(files, install, name) && done;
    };
    if (which)
        for (size_t i : *which)
            putBack(record.replaced[i]);
    else
        for (const NativeName& name : record.replaced)
            putBack(name);
    return done;
}

// Once every file is at its name: the backups go, the record last. True
// when nothing is left.
bool DeleteBackups(const Record& record)
{
    const Text& install = record.files.installDir;
    DeleteOneFile(MainCopyOf(install));
    DeleteOneFile(ConfigCopyOf(install));
    // The running helper's old file goes at a later start.
    if (record.helperMoves) {
        DeleteOneFile(record.files.helperPath + ".old");
        DeleteOneFile(record.files.helperPath + HelperCopySuffix);
    }
    RemoveTransactionFolder(install);
    return !PathExists(FolderOf(install));
}

bool Finish(const Record& record)
{
    return PutLeftOutBack(record, nullptr) && DeleteBackups(record);
}

// What a run shares with a confirmed close on the main thread.
ProgramLock transactionLock;
enum class Phase { Idle, Begun, Committed } phase = Phase::Idle;
Record active;
bool cancelled = false;

}  // namespace

Plan PlanChanges(const UpdateTree& tree, const Destination& before, const NativeName& mainKey,
                 const NativeName& helperKey, const NativeName& configKey,
                 const std::vector<NativeName>& libraryKeys)
{
    Plan plan;
    for (size_t i = 0; i < tree.folders.size(); ++i)
        if (!before.folders[i].exists)
            plan.folders.push_back(tree.folders[i].path);
    size_t spelled = 0;
    for (size_t i = 0; i < tree.files.size(); ++i) {
        const TreeEntry& file = tree.files[i];
        const bool replaces = before.files[i].exists;
        // A replaced file goes aside and comes back by its own name.
        while (spelled < before.spellings.size() && before.spellings[spelled].first < i)
            ++spelled;
        const bool ownSpelling = spelled < before.spellings.size() && before.spellings[spelled].first == i;
        if (HasKey(file, helperKey) && replaces) {
            plan.movesHelper = true;
            plan.helper = file.path;
        } else if (HasKey(file, mainKey) && replaces) {
            plan.copiesMainProgram = true;
        } else if (replaces) {
            if (file.entry.hiddenOrSystem)
                plan.mayBeLeftOut.push_back(plan.replaced.size());
            plan.replaced.push_back(ownSpelling ? before.spellings[spelled].second : file.path);
        } else {
            plan.created.push_back(file.path);
        }
        if (HasKey(file, configKey))
            plan.shipsConfig = true;
        const bool library = std::any_of(libraryKeys.begin(), libraryKeys.end(),
                                         [&](const NativeName& key) { return HasKey(file, key); });
        if ((HasKey(file, mainKey) || library) && !HasKey(file, helperKey))
            plan.placed.push_back(ownSpelling ? before.spellings[spelled].second : file.path);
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

namespace {

enum class Recovered { Nothing, Done, NotYet, Refused };

Recovered RecoverOnce(const InstallFiles& files, const NativeName& helperKey, bool& committed)
{
    const Text& install = files.installDir;
    if (!IsDirectory(FolderOf(install)))
        return Recovered::Nothing;
    if (!PathExists(RecordOf(install))) {
        // Cut off before its record was written, or after its commit was
        // finished: nothing of the install was changed, or all of it kept.
        RemoveTransactionFolder(install);
        Log("恢复=清理");
        return Recovered::Nothing;
    }
    // Read at any size: a record that is there but cannot be read is never
    // "no record", which would strand what it names.
    std::string bytes;
    Record record;
    if (!ReadWholeFile(RecordOf(install), bytes, UINT64_MAX) || !Parse(bytes, files, helperKey, record)) {
        Log("恢复=记录无法读取");
        return Recovered::Refused;
    }
    committed = PathExists(CommittedOf(install));
    return (committed ? Finish(record) : PutBack(record)) ? Recovered::Done : Recovered::NotYet;
}

}  // namespace

bool RecoverInstall(const InstallFiles& files, const NativeName& helperKey, uint64_t deadline)
{
    for (;;) {
        bool committed = false;
        Recovered result;
        {
            LockHeld hold(transactionLock);
            if (cancelled)
                return false;
            result = RecoverOnce(files, helperKey, committed);
        }
        if (result == Recovered::Nothing || result == Recovered::Refused)
            return result == Recovered::Nothing;
        // A commit whose backups could not all go yet is no reason to wait.
        if (result == Recovered::Done || committed || MillisecondsSinceStart() >= deadline) {
            Log(Text("恢复=") + (committed ? "完成" : "回滚") + (result == Recovered::Done ? "" : ":未完成"));
            return result == Recovered::Done || committed;
        }
        // The main program that started this helper may still be exiting:
        // until it has, its file cannot be put back.
        SleepMilliseconds(RecoveryPollMilliseconds);
    }
}

Text BeginChanges(const InstallFiles& files, const Text& updateFolder, Plan plan, const Text& version,
                  uint64_t deadline, bool& helperMoved)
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
    record.helperBelow = std::move(plan.helper);
    // The names move into the record: at 10,000 files a copy would be a
    // megabyte more.
    record.folders = std::move(plan.folders);
    record.replaced = std::move(plan.replaced);
    record.created = std::move(plan.created);
    record.placed = std::move(plan.placed);
    record.mayBeLeftOut = std::move(plan.mayBeLeftOut);
    const bool configIsFile = PathExists(files.configFile) && !IsDirectory(files.configFile);
    record.configWas = plan.shipsConfig               ? "kept"
                       : configIsFile                 ? "saved"
                       : PathExists(files.configFile) ? "kept"
                                                      : "absent";

    // Nothing of the install changes before the record stands.
    if (!MakeFolderBelow(FolderOf(install), NativeName()))
        return "备份文件夹无法建立:" + FolderOf(install);
    // An entry the copy would make at a short name of the transaction's
    // folder would land in it.
    for (const std::vector<NativeName>* names : {&record.folders, &record.created})
        for (const NativeName& name : *names)
            if (name.find(u'\\') == NativeName::npos &&
                IsSameFile(install + "\\" + NativeNameText(name), FolderOf(install))) {
                RemoveTransactionFolder(install);
                return "升级文件夹含" TRANSACTION_FOLDER;
            }
    if (record.configWas == "saved" && !SnapshotFile(files.configFile, ConfigCopyOf(install))) {
        RemoveTransactionFolder(install);
        return "配置文件无法保存 " + files.configFile;
    }
    if (plan.copiesMainProgram && !SnapshotFile(files.mainProgram, MainCopyOf(install))) {
        RemoveTransactionFolder(install);
        return "主程序无法备份 " + files.mainProgram;
    }
    if (!WriteWholeFileAtomically(RecordOf(install), Serialise(record))) {
        RemoveTransactionFolder(install);
        return "记录无法写入 " + RecordOf(install);
    }
    active = std::move(record);
    phase = Phase::Begun;

    const Text backup = FilesOf(install);
    bool ready = MakeFolderBelow(backup, NativeName());
    for (const NativeName& folder : BackupFolders(active.replaced))
        ready = ready && MakeFolderBelow(backup, folder);
    const uint64_t start = MillisecondsSinceStart();
    bool waited = false;
    for (const NativeName& name : active.replaced) {
        if (!ready)
            break;
        // A placed file stays at its name, a copy aside.
        if (IsPlaced(active.placed, name)) {
            if (CopyBelow(install, backup, name))
                continue;
            PutBack(active);
            phase = Phase::Idle;
            return "文件无法移开:" + NativeNameText(name);
        }
        // A file held without delete sharing cannot be moved: that is the
        // check that no process holds it. One that has the update's bytes
        // already may stay; one that is held is waited for, the lock let go
        // meanwhile so that a close is not kept waiting. One in a folder of
        // the install on another volume, free, is copied aside, and the copy
        // writes over it in place.
        for (;;) {
            if (MoveBelow(install, backup, name, false) || FilesHaveSameBytes(updateFolder, install, name))
                break;
            const WriteAccess access = GetWriteAccess(install, name);
            if (access == WriteAccess::Free && CopyBelow(install, backup, name))
                break;
            if (access != WriteAccess::Held || MillisecondsSinceStart() >= deadline) {
                const Text why = (access == WriteAccess::Held     ? "文件被占用:"
                                  : access == WriteAccess::Denied ? "无权写入:"
                                                                  : "文件无法移开:") +
                                 NativeNameText(name);
                Log("预检=" + why + " 等待" + std::to_string(MillisecondsSinceStart() - start) + "毫秒");
                PutBack(active);
                phase = Phase::Idle;
                return why;
            }
            ReleaseLock(transactionLock);
            SleepMilliseconds(RecoveryPollMilliseconds);
            AcquireLock(transactionLock);
            waited = true;
            if (cancelled)
                return "已取消";  // the close has put back what was moved
        }
    }
    if (waited)
        Log("等待=" + std::to_string(MillisecondsSinceStart() - start) + "毫秒 移开");
    if (!ready) {
        PutBack(active);
        phase = Phase::Idle;
        return "备份文件夹无法建立:" + backup;
    }

    for (const NativeName& name : active.placed)
        if (!CopyBelow(updateFolder, install, name) || !HoldFileBelow(install, name)) {
            ReleaseHeldFiles();
            PutBack(active);
            phase = Phase::Idle;
            return "文件无法放置:" + NativeNameText(name);
        }

    // A configuration that the update ships is the copy's to write: an
    // entry written here would be all that is left of it should the copy
    // leave it out.
    if (!plan.shipsConfig && WriteIniValue(files.configFile, VERSION_SECTION, VERSION_KEY, version))
        Log(VERSION_KEY "=" + version);
    else if (!plan.shipsConfig)
        Log(VERSION_KEY "=无法写入 " + files.configFile);

    // The new helper beside it first, so that the helper's name never
    // stands empty but for the instant between two renames, and never
    // holds a part of a file.
    if (plan.movesHelper) {
        const Text& helper = files.helperPath;
        const Text next = helper + HelperCopySuffix;
        helperMoved = SnapshotFile(updateFolder + "\\" + NativeNameText(active.helperBelow), next) &&
                      MoveReplacing(helper, helper + ".old");
        if (helperMoved && !MoveReplacing(next, helper)) {
            MoveReplacing(helper + ".old", helper);
            helperMoved = false;
        }
        if (helperMoved)
            HoldFileBelow(install, active.helperBelow);
        DeleteOneFile(next);
        Log(helperMoved ? "本程序=移开 " + helper + ".old" : Text("本程序=无法移开"));
    }
    return Text();
}

Text CommitChanges()
{
    ReleaseHeldFiles();
    // What the copy wrote is on the disk before the mark that keeps it;
    // outside the lock, so that a close is not kept waiting.
    if (!UpdateCancelled()) {
        const Text& install = active.files.installDir;
        for (const std::vector<NativeName>* names : {&active.replaced, &active.created})
            for (const NativeName& name : *names)
                FlushFileBelow(install, name);
    }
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
    if (!PutLeftOutBack(active, &active.mayBeLeftOut))
        Log("提交=文件未能全部放回");
    return Text();
}

void FinishChanges()
{
    LockHeld hold(transactionLock);
    if (cancelled || phase != Phase::Committed)
        return;
    if (!PutLeftOutBack(active, &active.mayBeLeftOut) || !DeleteBackups(active))
        Log("提交=备份未能全部删除");
    phase = Phase::Idle;
}

bool RollBackChanges()
{
    ReleaseHeldFiles();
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
    ReleaseHeldFiles();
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

bool RunUnlessCancelled(const std::function<void()>& step)
{
    LockHeld hold(transactionLock);
    if (cancelled)
        return false;
    step();
    return true;
}
