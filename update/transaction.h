// The update's changes to the install as one transaction: every start puts
// back, or finishes, what an interrupted run left; a run's changes are all
// undone until the copy is verified, and all kept after.
#pragma once

#include <functional>

#include "../frame/services.h"
#include "changes.h"
#include "record.h"
#include "safety.h"

// Where the transaction keeps its record and what it moved aside: a folder
// of the install, so that every rename stays on the install's volume.
#define TRANSACTION_FOLDER "~UpdateHelper.transaction"

// A fresh run: nothing begun, nothing cancelled. Before the worker starts.
void BeginUpdate();
// Before anything else looks at the install: puts back what an interrupted
// run changed, or finishes one that had committed, trying again until the
// deadline while a file to put back is held. False when something could
// not be put back, or the record is not this run's install's (files: this
// run's; helperKey: the running helper's key in the install, or empty):
// the update must not run then.
bool RecoverInstall(const InstallFiles& files, const NativeName& helperKey, uint64_t deadline);
// One run's changes as one transaction: the worker creates it, begins it
// before the copy, commits it or rolls it back after the copy, and
// finishes it once the main program has started. It owns the record (the
// plan's names, moved into it); a confirmed close acts on the one begun.
class Transaction {
public:
    explicit Transaction(const InstallFiles& files);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // The record, then every change before the copy: the configuration and
    // the main program copied aside, the replaced files moved aside, the
    // placed files written, the version entry (a write that fails is logged
    // and the update goes on), the helper moved aside and the new one at its
    // name (helperMoved: false when that was refused).
    // A replaced file that another process holds cannot be moved aside: it
    // is waited for until the deadline (logged as the check before logs it).
    // Empty when the copy may run; else why not, with everything put back.
    Text Begin(const Text& updateFolder, Changes changes, const Text& version, uint64_t deadline,
               bool& helperMoved);
    // After a verified copy: the commit, after which nothing undoes it, and
    // what the copy left out back at its name. Empty when committed; else
    // why not, with everything put back. "已取消" when a confirmed close
    // already put it back.
    Text Commit();
    // After the main program's start: the backups and the record go. A run
    // cut off before they are gone leaves them to the next start, which
    // finishes.
    void Finish();
    // After a copy that did not arrive, or anything that cut the run short.
    // False when a confirmed close already did.
    bool RollBack();

private:
    friend void CancelUpdate();
    enum class Phase { Idle, Begun, Committed };
    Record record_;
    Phase phase_ = Phase::Idle;
};

// After an exception ended the worker: puts back the transaction it had
// begun, as a failure would.
void RollBackAfterException();
// On a close that the user confirmed: stops the copy, puts back what was
// changed unless the update has committed, and logs how the run ended.
void CancelUpdate();
// True once a close was confirmed: no command may start after it.
bool UpdateCancelled();
// Runs step unless a close was confirmed (false then); a close confirmed
// meanwhile waits for its end, so that what it starts never starts after one.
bool RunUnlessCancelled(const std::function<void()>& step);
