// What the transaction keeps aside, where, and how it is put back before
// the commit or finished after it: for a run and for the start that
// recovers an interrupted one.
#pragma once

#include "record.h"

// The copy of the running helper that takes its name once it is moved aside.
#define HELPER_COPY_SUFFIX ".~copy"

Text FolderOf(const Text& installDir);
Text FilesOf(const Text& installDir);
Text RecordOf(const Text& installDir);
Text CommittedOf(const Text& installDir);
Text ConfigCopyOf(const Text& installDir);
Text MainCopyOf(const Text& installDir);

std::vector<NativeName> BackupFolders(const std::vector<NativeName>& replaced);
void RemoveTransactionFolder(const Text& install);
bool IsPlaced(const std::vector<NativeName>& placed, const NativeName& name);
bool PutBack(const Record& record);
bool PutLeftOutBack(const Record& record, const std::vector<size_t>* which);
bool DeleteBackups(const Record& record);
// Both, for a start that finds a committed record.
bool Finish(const Record& record);

// One try at what an interrupted run left: nothing there, done, not yet
// (a file still held), or a record that is not this install's own.
enum class Recovered { Nothing, Done, NotYet, Refused };
Recovered RecoverOnce(const InstallFiles& files, const NativeName& helperKey, bool& committed);
