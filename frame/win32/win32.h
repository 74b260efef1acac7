// What the Win32 service files share: the code page conversions, the module
// path, paths for file access, whole-file reads and atomic writes. Not seen
// by the program.
#pragma once

#include <windows.h>

#include <string>

#include "../services.h"
#include "handles.h"

std::wstring ToWide(const Text& text);
Text ToText(const std::wstring& wide);
std::u16string ToUtf16(const Text& text);
Text FromUtf16(const std::u16string& units);
std::wstring ModulePath();

// GetFullPathNameW's answer; empty when there is none.
std::wstring FullPath(const std::wstring& path);
// The path for file access: the "\\?\\" form of its full path, so that
// paths over MAX_PATH work too; as given when it has no full form.
std::wstring FilePath(const Text& path);
// At most MaxFileBytes; a larger file counts as unreadable.
bool ReadFileBytes(const std::wstring& path, std::string& bytes, uint64_t limit = MaxFileBytes);
// Whether another process holds the file so that it cannot be written.
bool IsHeld(const std::wstring& path);
WriteAccess WriteAccessOf(const std::wstring& path);
bool ReplaceAtomically(const std::wstring& path, const std::string& bytes);
// One rename over what is at "to", a read-only file too.
bool RenameOver(const std::wstring& from, const std::wstring& to);
// A copy of any size, with the source's attributes, times and security,
// written beside "to" and flushed, then renamed over it.
bool CopyDurably(const std::wstring& from, const std::wstring& to);
// Deletes the file or empty folder at path itself, read-only too: a link,
// never its target (where the platform cannot, it stays).
bool DeleteItself(const std::wstring& path);

// Where an elevated helper's single-instance claims live.
enum class ClaimPlace {
    Namespace,     // in the claim's own namespace, whose prefix is the claim's name
    NoNamespaces,  // the system has none, or this token may not create one: Local\ as before
    Unreachable,   // another helper's, which cannot be opened: the claim is held
};
ClaimPlace AdministratorsNamespace(const std::wstring& claimName);
// Only the Administrators and SYSTEM; null when it cannot be made.
SECURITY_ATTRIBUTES* AdministratorsOnly();
