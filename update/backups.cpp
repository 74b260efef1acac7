#include "backups.h"

#include <algorithm>
#include <set>

#include "log.h"
#include "transaction.h"

static const char16_t* const TransactionFolderName = u"" TRANSACTION_FOLDER;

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

static void RemoveFoldersDeepestFirst(const Text& root, const std::vector<NativeName>& parentsFirst)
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
static bool Restore(const Text& from, const Text& to, const NativeName& name)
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
static bool PutConfigBack(const Record& record)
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
        DeleteOneFile(record.files.helperPath + HELPER_COPY_SUFFIX);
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
        DeleteOneFile(record.files.helperPath + HELPER_COPY_SUFFIX);
    }
    RemoveTransactionFolder(install);
    return !PathExists(FolderOf(install));
}

bool Finish(const Record& record)
{
    return PutLeftOutBack(record, nullptr) && DeleteBackups(record);
}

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
    if (!ReadWholeFile(RecordOf(install), bytes, UINT64_MAX) ||
        !ParseRecord(bytes, files, helperKey, record)) {
        Log("恢复=记录无法读取");
        return Recovered::Refused;
    }
    committed = PathExists(CommittedOf(install));
    return (committed ? Finish(record) : PutBack(record)) ? Recovered::Done : Recovered::NotYet;
}
