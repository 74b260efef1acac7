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
#include <memory>
#include <set>

#include "backups.h"
#include "log.h"
#include "settings.h"
#include "reasons.h"

namespace {

const unsigned RecoveryPollMilliseconds = 100;

// What a run shares with a confirmed close on the main thread.
ProgramLock transactionLock;
Transaction* begun = nullptr;  // the one a close puts back
// A begun one's record, once an exception took it off the worker's stack.
std::unique_ptr<Record> unwound;
bool cancelled = false;

// The lock let go for a wait, taken again after it however the wait ends.
class LockLetGo {
public:
    explicit LockLetGo(ProgramLock& lock) : lock_(lock) { ReleaseLock(lock_); }
    ~LockLetGo() { AcquireLock(lock_); }
    LockLetGo(const LockLetGo&) = delete;
    LockLetGo& operator=(const LockLetGo&) = delete;

private:
    ProgramLock& lock_;
};

}  // namespace

void BeginUpdate()
{
    LockHeld hold(transactionLock);
    begun = nullptr;
    unwound.reset();
    cancelled = false;
}

Transaction::Transaction(const InstallFiles& files)
{
    record_.files = files;
}

// Nothing is put back here: a run ends only by its own steps, a close, or
// an exception, whose handler puts it back (RollBackAfterException).
Transaction::~Transaction()
{
    LockHeld hold(transactionLock);
    if (begun != this)
        return;
    if (phase_ == Phase::Begun)
        unwound = std::make_unique<Record>(std::move(record_));
    begun = nullptr;
}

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

Text Transaction::Begin(const Text& updateFolder, Changes changes, const Text& version, uint64_t deadline,
                        bool& helperMoved)
{
    LockHeld hold(transactionLock);
    const InstallFiles files = record_.files;
    helperMoved = false;
    if (cancelled)
        return Failure::Cancelled;
    const Text& install = files.installDir;
    if (PathExists(FolderOf(install)))
        return Failure::LeftoverBackups + FolderOf(install);
    Record record;
    record.files = files;
    record.mainCopied = changes.copiesMainProgram;
    record.helperMoves = changes.movesHelper;
    record.helperBelow = std::move(changes.helper);
    // The names move into the record: at 10,000 files a copy would be a
    // megabyte more.
    record.folders = std::move(changes.folders);
    record.replaced = std::move(changes.replaced);
    record.created = std::move(changes.created);
    record.placed = std::move(changes.placed);
    record.mayBeLeftOut = std::move(changes.mayBeLeftOut);
    const bool configIsFile = PathExists(files.configFile) && !IsDirectory(files.configFile);
    record.configWas = changes.shipsConfig            ? "kept"
                       : configIsFile                 ? "saved"
                       : PathExists(files.configFile) ? "kept"
                                                      : "absent";

    // Nothing of the install changes before the record stands.
    if (!MakeFolderBelow(FolderOf(install), NativeName()))
        return Failure::BackupFolderNotMade + FolderOf(install);
    // An entry the copy would make at a short name of the transaction's
    // folder would land in it.
    for (const std::vector<NativeName>* names : {&record.folders, &record.created})
        for (const NativeName& name : *names)
            if (name.find(u'\\') == NativeName::npos &&
                IsSameFile(install + "\\" + NativeNameText(name), FolderOf(install))) {
                RemoveTransactionFolder(install);
                return Failure::ShipsTransactionFolder;
            }
    if (record.configWas == "saved" && !SnapshotFile(files.configFile, ConfigCopyOf(install))) {
        RemoveTransactionFolder(install);
        return Failure::ConfigNotSaved + files.configFile;
    }
    if (changes.copiesMainProgram && !SnapshotFile(files.mainProgram, MainCopyOf(install))) {
        RemoveTransactionFolder(install);
        return Failure::MainNotBackedUp + files.mainProgram;
    }
    if (!WriteWholeFileAtomically(RecordOf(install), SerialiseRecord(record))) {
        RemoveTransactionFolder(install);
        return Failure::RecordNotWritten + RecordOf(install);
    }
    record_ = std::move(record);
    phase_ = Phase::Begun;
    begun = this;

    const Text backup = FilesOf(install);
    bool ready = MakeFolderBelow(backup, NativeName());
    for (const NativeName& folder : BackupFolders(record_.replaced))
        ready = ready && MakeFolderBelow(backup, folder);
    const uint64_t start = MillisecondsSinceStart();
    bool waited = false;
    for (const NativeName& name : record_.replaced) {
        if (!ready)
            break;
        // A placed file stays at its name, a copy aside.
        if (IsPlaced(record_.placed, name)) {
            if (CopyBelow(install, backup, name))
                continue;
            PutBack(record_);
            phase_ = Phase::Idle;
            return Failure::FileNotMoved + NativeNameText(name);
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
                PutBack(record_);
                phase_ = Phase::Idle;
                return why;
            }
            {
                LockLetGo wait(transactionLock);
                SleepMilliseconds(RecoveryPollMilliseconds);
            }
            waited = true;
            if (cancelled)
                return Failure::Cancelled;  // the close has put back what was moved
        }
    }
    if (waited)
        Log("等待=" + std::to_string(MillisecondsSinceStart() - start) + "毫秒 移开");
    if (!ready) {
        PutBack(record_);
        phase_ = Phase::Idle;
        return Failure::BackupFolderNotMade + backup;
    }

    for (const NativeName& name : record_.placed)
        if (!CopyBelow(updateFolder, install, name) || !HoldFileBelow(install, name)) {
            ReleaseHeldFiles();
            PutBack(record_);
            phase_ = Phase::Idle;
            return Failure::FileNotPlaced + NativeNameText(name);
        }

    // A configuration that the update ships is the copy's to write: an
    // entry written here would be all that is left of it should the copy
    // leave it out.
    if (!changes.shipsConfig && WriteIniValue(files.configFile, VERSION_SECTION, VERSION_KEY, version))
        Log(VERSION_KEY "=" + version);
    else if (!changes.shipsConfig)
        Log(VERSION_KEY "=无法写入 " + files.configFile);

    // The new helper beside it first, so that the helper's name never
    // stands empty but for the instant between two renames, and never
    // holds a part of a file.
    if (changes.movesHelper) {
        const Text& helper = files.helperPath;
        const Text next = helper + HELPER_COPY_SUFFIX;
        helperMoved = SnapshotFile(updateFolder + "\\" + NativeNameText(record_.helperBelow), next) &&
                      MoveReplacing(helper, helper + ".old");
        if (helperMoved && !MoveReplacing(next, helper)) {
            MoveReplacing(helper + ".old", helper);
            helperMoved = false;
        }
        if (helperMoved)
            HoldFileBelow(install, record_.helperBelow);
        DeleteOneFile(next);
        Log(helperMoved ? "本程序=移开 " + helper + ".old" : Text("本程序=无法移开"));
    }
    return Text();
}

Text Transaction::Commit()
{
    ReleaseHeldFiles();
    // What the copy wrote is on the disk before the mark that keeps it;
    // outside the lock, so that a close is not kept waiting.
    if (!UpdateCancelled()) {
        const Text& install = record_.files.installDir;
        for (const std::vector<NativeName>* names : {&record_.replaced, &record_.created})
            for (const NativeName& name : *names)
                FlushFileBelow(install, name);
    }
    LockHeld hold(transactionLock);
    if (cancelled)
        return Failure::Cancelled;
    if (phase_ != Phase::Begun)
        return Text();
    if (!WriteWholeFileAtomically(CommittedOf(record_.files.installDir), "1")) {
        PutBack(record_);
        phase_ = Phase::Idle;
        return Failure::NotCommitted + CommittedOf(record_.files.installDir);
    }
    phase_ = Phase::Committed;
    if (!PutLeftOutBack(record_, &record_.mayBeLeftOut))
        Log("提交=文件未能全部放回");
    return Text();
}

void Transaction::Finish()
{
    LockHeld hold(transactionLock);
    if (cancelled || phase_ != Phase::Committed)
        return;
    if (!PutLeftOutBack(record_, &record_.mayBeLeftOut) || !DeleteBackups(record_))
        Log("提交=备份未能全部删除");
    phase_ = Phase::Idle;
}

bool Transaction::RollBack()
{
    ReleaseHeldFiles();
    LockHeld hold(transactionLock);
    if (cancelled)
        return false;
    if (phase_ == Phase::Begun && !PutBack(record_))
        Log("回滚=未完成");
    if (phase_ == Phase::Begun)
        phase_ = Phase::Idle;
    return true;
}

void CancelUpdate()
{
    LockHeld hold(transactionLock);
    cancelled = true;
    StopWaitedCommands();  // before the put-back, or the copy could write over it
    ReleaseHeldFiles();
    using Phase = Transaction::Phase;
    const Phase phase = begun ? begun->phase_ : Phase::Idle;
    if (phase == Phase::Begun && !PutBack(begun->record_))
        Log("回滚=未完成");
    CloseLog(phase == Phase::Committed ? "结果=已取消:已提交" : "结果=已取消");
    if (phase == Phase::Begun)
        begun->phase_ = Phase::Idle;
}

void RollBackAfterException()
{
    ReleaseHeldFiles();
    LockHeld hold(transactionLock);
    if (!cancelled && unwound && !PutBack(*unwound))
        Log("回滚=未完成");
    unwound.reset();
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
