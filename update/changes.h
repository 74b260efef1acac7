// The changes the update makes before its copy, and their undoing.
#pragma once

#include "../frame/services.h"

// A fresh run: nothing to put back, nothing cancelled. Before the worker starts.
void BeginUpdate();
// On a close that the user confirmed: stops the copy, puts back what was changed.
void CancelUpdate();
// True once a close was confirmed: no command may start after it.
bool UpdateCancelled();
// The configuration kept beside itself, then the version entry written, as
// one step that a close cannot cut. Empty when the update may go on (a
// write that failed is logged and goes on); else why not.
Text WriteVersion(const Text& mainConfigFile, const Text& version);
// The running helper's file renamed to "<name>.old"; false when refused.
bool MoveHelperAside(const Text& helperPath);
// After the copy: kept when it arrived, put back when it did not. False
// when a confirmed close has put it back already and is ending the program.
bool Settle(bool copied);
