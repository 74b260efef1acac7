// A sample main program that updates itself through the helper.
//
// EveryStart() is the routine that every version of a main program runs
// first, before it loads anything else of its install: it puts a waiting new
// helper in place, hands an update left over to the helper again (at most
// three times, counted in a file of the program's own), and tells its user
// that it was just updated or why an update was given up.
// Version 1 then hands an update over: it "downloads" it (here: copies its
// shipped package\) into a folder of the user's own, and its hand-over step,
// elevated when the install is under Program Files or cannot be written,
// moves it into Updata, writes the helper's settings and starts the helper.
// Version 2 reports the version that the helper recorded in Config.ini.
//
// Layout, beside this program (Sample.exe):
//   updater\Sample.exe   the helper, renamed after the main program
//   package\             the prepared update (here shipped, not downloaded)
//   Config.ini           this program's configuration
// and per user and install, in %LOCALAPPDATA%\Sample\<hash of the install>:
//   tries                the update in hand: the version that handed it over, the helper's starts
//   download\            the update as downloaded, until the hand-over
//   sample.log           what the sample tells its user (it has no window)
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "frame/ini.h"

#ifndef SAMPLE_VERSION
#define SAMPLE_VERSION 1
#endif

namespace {

// The version this program itself carries: the only witness of what runs.
const wchar_t* const ProgramVersion = SAMPLE_VERSION == 1 ? L"1.0" : L"2.0";
const wchar_t* const HandOverStep = L"/hand-over";
// Tries of one update before the program gives up on it and tells its user:
// a file that stays held fails every try the same way.
const int MaxTries = 3;

std::string ToCodePage(UINT codePage, const std::wstring& wide)
{
    const int n = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), &text[0], n, nullptr,
                            nullptr);
    return text;
}

std::wstring FromCodePage(UINT codePage, const std::string& text)
{
    const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadAll(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

// Written beside, then renamed over: a cut-off write leaves the old file.
bool WriteFileWhole(const std::wstring& path, const std::string& bytes)
{
    const std::wstring temporary = path + L".~tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool whole = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                       written == bytes.size() && FlushFileBuffers(file);
    CloseHandle(file);
    if (whole &&
        MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(temporary.c_str());
    return false;
}

// The install's own folder, as a full path (the helper starts the main
// program as "<install>/Sample.exe", with a forward slash).
std::wstring InstallDirectory()
{
    std::wstring module(32768, L'\0');
    module.resize(GetModuleFileNameW(nullptr, &module[0], static_cast<DWORD>(module.size())));
    std::wstring full(32768, L'\0');
    full.resize(GetFullPathNameW(module.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr));
    return full.substr(0, full.find_last_of(L'\\'));
}

// A folder of the user's own for this install: writable without elevation
// wherever the install is, and apart from any other install of the program.
std::wstring StateFolder(const std::wstring& dir)
{
    wchar_t base[MAX_PATH] = L"";
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base)))
        return std::wstring();
    std::wstring upper = dir;
    CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
    unsigned long hash = 2166136261UL;  // FNV-1a over the UTF-16 code units
    for (wchar_t unit : upper)
        hash = ((hash ^ static_cast<unsigned long>(unit)) * 16777619UL) & 0xFFFFFFFFUL;
    wchar_t name[16];
    swprintf(name, 16, L"%08lx", hash);
    const std::wstring program = std::wstring(base) + L"\\Sample";
    CreateDirectoryW(program.c_str(), nullptr);
    CreateDirectoryW((program + L"\\" + name).c_str(), nullptr);
    return program + L"\\" + name;
}

std::wstring state;  // StateFolder(), once known

// The sample has no window: what a real program shows its user goes to
// sample.log in its state folder.
void Tell(const std::wstring& line)
{
    HANDLE file = CreateFileW((state + L"\\sample.log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const std::string bytes = ToCodePage(CP_UTF8, line) + "\r\n";
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

std::wstring ErrorText(DWORD error)
{
    return L"error " + std::to_wstring(error);
}

// --- The update in hand, in the user's state folder -------------------------

// Written when an update is handed over and at every start of the helper;
// deleted once the update is over. It needs no log: a settings file that the
// helper cannot read writes none.
struct Tries {
    bool inHand = false;
    std::wstring from;          // the version that handed the update over
    int count = 0;              // the helper's starts for it
    unsigned long logSize = 0;  // the helper's log before its last start
};

Tries ReadTries()
{
    Tries tries;
    const std::string text = ReadAll(state + L"\\tries");
    char from[64] = "";
    int count = 0;
    unsigned long logSize = 0;
    if (text.empty())
        return tries;
    tries.inHand = true;
    // A file that cannot be read counts as given up: never a helper started for ever.
    tries.count = MaxTries;
    if (sscanf(text.c_str(), "from=%63s tries=%d log=%lu", from, &count, &logSize) == 3) {
        tries.from = FromCodePage(CP_UTF8, from);
        tries.count = count;
        tries.logSize = logSize;
    }
    return tries;
}

bool WriteTries(const Tries& tries)
{
    return WriteFileWhole(state + L"\\tries", "from=" + ToCodePage(CP_UTF8, tries.from) +
                                                  "\r\ntries=" + std::to_string(tries.count) +
                                                  "\r\nlog=" + std::to_string(tries.logSize) + "\r\n");
}

// --- What the helper's log says ---------------------------------------------

std::wstring LogPath(const std::wstring& dir)
{
    return dir + L"\\updater\\update.log";
}

unsigned long LogSize(const std::wstring& dir)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExW(LogPath(dir).c_str(), GetFileExInfoStandard, &data) ? data.nFileSizeLow : 0;
}

bool StartsWith(const std::string& line, const char* start)
{
    return line.compare(0, strlen(start), start) == 0;
}

// How the helper's runs since its last start by this program ended: the
// last "结果=" line, or why there is none. A log past its bound is cut at a
// run's start: then it is all new.
std::wstring LastReason(const std::wstring& dir, unsigned long logSizeBefore)
{
    std::string log = ReadAll(LogPath(dir));
    log = log.size() >= logSizeBefore ? log.substr(logSizeBefore) : log;
    std::string result;
    bool started = false;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find("\r\n", at);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(at, end - at);
        if (StartsWith(line, "开始=")) {
            started = true;
            result.clear();
        } else if (StartsWith(line, "结果=")) {
            result = line;
        }
        at = end + 2;
    }
    if (!result.empty())
        return FromCodePage(936, result);
    return started ? L"cut off (no 结果= after its last 开始=)" : L"none (the helper wrote no log)";
}

// --- Starting the helper, elevated where the install needs it ---------------

bool IsBelow(const std::wstring& path, const std::wstring& folder)
{
    return !folder.empty() && path.size() > folder.size() && path[folder.size()] == L'\\' &&
           CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                                static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

bool CanWriteIn(const std::wstring& dir)
{
    HANDLE probe = CreateFileW((dir + L"\\~write-test").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return GetLastError() != ERROR_ACCESS_DENIED;
    CloseHandle(probe);
    return true;
}

// Below Program Files a user's program never may write, whatever a probe
// says (under Wine every process may); elsewhere the probe decides.
bool NeedsElevation(const std::wstring& dir)
{
    wchar_t programFiles[MAX_PATH] = L"";
    if (SUCCEEDED(
            SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles)) &&
        IsBelow(dir, programFiles))
        return true;
    wchar_t native[MAX_PATH] = L"";  // the 64-bit Program Files, seen from a 32-bit program
    if (GetEnvironmentVariableW(L"ProgramW6432", native, MAX_PATH) > 0 && IsBelow(dir, native))
        return true;
    return !CanWriteIn(dir);
}

// The helper runs with the install directory as its current directory: the
// main program it starts afterwards inherits it.
DWORD StartHelper(const std::wstring& dir)
{
    std::wstring commandLine = L"\"" + dir + L"\\updater\\Sample.exe\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &startup,
                        &process))
        return GetLastError();
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ERROR_SUCCESS;
}

// --- The hand-over step: the one part that writes the install ----------------

// Links are not followed: this may run elevated in a folder the user writes.
bool RemoveTree(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        return DeleteFileW(path.c_str()) != FALSE;
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name != L"." && name != L"..")
                    RemoveTree(path + L"\\" + name);
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
    }
    return RemoveDirectoryW(path.c_str()) != FALSE;
}

// Every file checked; a link is refused, not followed.
bool CopyTree(const std::wstring& from, const std::wstring& to)
{
    if (!CreateDirectoryW(to.c_str(), nullptr))
        return false;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((from + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool copied = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            copied = false;
        else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            copied = CopyTree(from + L"\\" + name, to + L"\\" + name);
        else
            copied = CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), TRUE) != FALSE;
    } while (copied && FindNextFileW(find, &found));
    FindClose(find);
    return copied;
}

// The helper reads code page 936 whatever the system's code page is, so the
// settings are written with the project's INI code, not the platform's
// WritePrivateProfileStringA (which writes the system's ANSI code page).
bool WriteHelperSettings(const std::wstring& dir)
{
    std::string ini;
    const std::pair<const char*, std::string> entries[] = {
        {"安装目录", ToCodePage(936, dir)}, {"升级文件夹", ToCodePage(936, dir + L"\\Updata")},
        {"配置文件名", "Config.ini"},       {"新版本号", "2.0"},
        {"是否运行主程序", "真"},           {"日志文件", ToCodePage(936, LogPath(dir))},
    };
    for (const auto& [key, value] : entries)
        ini = IniWrite(ini, "目录", key, value);
    return WriteFileWhole(dir + L"\\updater\\Sample.ini", ini);
}

// How the hand-over step ends: its exit code, for the program that asked.
enum StepResult : DWORD {
    StepDone = 0,
    StepCopyFailed = 101,
    StepSettingsFailed = 102,
    StepPlaceFailed = 103,
    StepHelperFailed = 104,
};

std::wstring StepText(DWORD result)
{
    switch (result) {
    case StepDone:
        return L"done";
    case StepCopyFailed:
        return L"the download could not be copied into the install";
    case StepSettingsFailed:
        return L"updater\\Sample.ini could not be written";
    case StepPlaceFailed:
        return L"the update could not be put in place as Updata";
    case StepHelperFailed:
        return L"the helper could not be started";
    default:
        return L"ended with " + std::to_wstring(result);
    }
}

// With a download: copies it into <install>\Updata (the copy gets the
// install's permissions, which a moved folder of the user's would not) and
// writes the settings; then, or without one, starts the helper, which
// inherits this step's elevation. Updata appears in one rename, last, so a
// step cut off leaves no half update that a later start would hand over.
DWORD HandOver(const std::wstring& dir, const std::wstring& download)
{
    if (!download.empty()) {
        const std::wstring partial = dir + L"\\Updata.~part";
        if (!RemoveTree(partial) || !CopyTree(download, partial)) {
            RemoveTree(partial);
            return StepCopyFailed;
        }
        DWORD placed = StepDone;
        if (!WriteHelperSettings(dir))
            placed = StepSettingsFailed;
        else if (!MoveFileExW(partial.c_str(), (dir + L"\\Updata").c_str(), MOVEFILE_WRITE_THROUGH))
            placed = StepPlaceFailed;
        if (placed != StepDone) {
            RemoveTree(partial);  // no half update left in the install
            return placed;
        }
    }
    return StartHelper(dir) == ERROR_SUCCESS ? StepDone : StepHelperFailed;
}

// The hand-over step runs in this process where it may write the install;
// elsewhere it is this program again, started elevated ("runas") with an
// argument, and waited for. Under Wine runas just runs it.
DWORD RunHandOver(const std::wstring& dir, const std::wstring& download)
{
    if (!NeedsElevation(dir))
        return HandOver(dir, download);
    wchar_t self[32768];
    GetModuleFileNameW(nullptr, self, 32768);
    std::wstring parameters = HandOverStep;
    if (!download.empty())
        parameters += L" \"" + download + L"\"";
    SHELLEXECUTEINFOW execute = {};
    execute.cbSize = sizeof execute;
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    execute.lpVerb = L"runas";
    execute.lpFile = self;
    execute.lpParameters = parameters.c_str();
    execute.lpDirectory = dir.c_str();
    execute.nShow = SW_HIDE;
    if (!ShellExecuteExW(&execute))
        return GetLastError();  // ERROR_CANCELLED: the user said no
    DWORD result = StepHelperFailed;
    if (execute.hProcess) {
        WaitForSingleObject(execute.hProcess, INFINITE);
        GetExitCodeProcess(execute.hProcess, &result);
        CloseHandle(execute.hProcess);
    }
    Tell(L"the elevated step (runas) ended: " + StepText(result));
    return result;
}

// --- The routine every start runs first --------------------------------------

// Returns false when the program must exit now: the helper was started and
// replaces its files.
bool EveryStart(const std::wstring& dir)
{
    // A new helper that an update could not put at the running helper's name.
    const std::wstring helper = dir + L"\\updater\\Sample.exe";
    if (Exists(helper + L".new")) {
        if (MoveFileExW((helper + L".new").c_str(), helper.c_str(), MOVEFILE_REPLACE_EXISTING))
            Tell(L"put the waiting new helper in place");
        else
            Tell(L"the waiting new helper could not be put in place: " + ErrorText(GetLastError()));
    }

    Tries tries = ReadTries();
    // The helper's record of a run it has not ended: until a helper start
    // ends it, the install may be a mix, and the update folder must stay.
    // Once committed, the update is in: the helper that started this program
    // is still deleting what it kept aside (or the next start will), and a
    // helper started now would find it running and start nothing.
    const std::wstring transaction = dir + L"\\~UpdateHelper.transaction";
    const bool unfinished = Exists(transaction) && !Exists(transaction + L"\\committed");
    const bool updateWaits = Exists(dir + L"\\Updata");
    // The version that handed the update over is not this one: the update
    // was applied. The program's own file is always a whole old or new one;
    // the config's version entry is not proof (written before the copy, put
    // back by the next helper start, or never written when it cannot be).
    const bool updated = tries.inHand && !tries.from.empty() && tries.from != ProgramVersion;

    if (unfinished || (updateWaits && !updated)) {
        if (tries.count >= MaxTries) {
            Tell(L"given up on the update after " + std::to_wstring(tries.count) +
                 L" tries; the helper's log says: " + LastReason(dir, tries.logSize) +
                 (unfinished ? L"; the last run is unfinished, the install may be a mix" : L""));
            return true;  // the update folder stays, for the user or support
        }
        if (!tries.inHand)
            tries.from = ProgramVersion;
        ++tries.count;
        tries.logSize = LogSize(dir);
        if (!WriteTries(tries)) {
            Tell(L"the tries could not be counted: " + ErrorText(GetLastError()) +
                 L"; the helper not started");
            return true;
        }
        const DWORD result = RunHandOver(dir, L"");
        if (result == StepDone) {
            Tell(L"an update was left over: started the helper again (try " + std::to_wstring(tries.count) +
                 L" of " + std::to_wstring(MaxTries) + L")");
            return false;
        }
        Tell(L"an update was left over, but the helper could not be started: " + StepText(result));
        return true;
    }

    if (tries.inHand) {
        if (updated)
            Tell(L"just updated from " + tries.from + L" to " + ProgramVersion);
        if (updateWaits)  // kept by the helper: a link in it, or the only copy of a new helper
            Tell(L"the update folder was kept; the helper's log says: " + LastReason(dir, tries.logSize));
        if (!DeleteFileW((state + L"\\tries").c_str()))
            Tell(L"the tries file could not be deleted: " + ErrorText(GetLastError()));
    }
    return true;
}

// --- Version 1: hands an update over -------------------------------------------

// The helper reads and writes code page 936 only: a path that it cannot
// spell would name another file. WC_NO_BEST_FIT_CHARS keeps a look-alike
// from passing for the character.
[[maybe_unused]] bool FitsCodePage936(const std::wstring& text)
{
    BOOL usedDefault = FALSE;
    WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0,
                        nullptr, &usedDefault);
    return !usedDefault;
}

[[maybe_unused]] void HandOverAnUpdate(const std::wstring& dir)
{
    if (Exists(dir + L"\\Updata") || Exists(dir + L"\\~UpdateHelper.transaction")) {
        Tell(L"version 1: an update still waits; no new one handed over");
        return;
    }
    if (!FitsCodePage936(dir)) {
        Tell(L"version 1: the install path does not fit code page 936; no update");
        return;
    }
    // Downloaded where this user may write, whatever the install's folder.
    const std::wstring download = state + L"\\download";
    if (!RemoveTree(download) || !CopyTree(dir + L"\\package", download)) {
        Tell(L"version 1: the download failed: " + ErrorText(GetLastError()));
        return;
    }
    // Counted before the helper's first start: nothing after it runs for sure.
    Tries tries;
    tries.from = ProgramVersion;
    tries.count = 1;
    tries.logSize = LogSize(dir);
    if (!WriteTries(tries)) {
        Tell(L"version 1: the tries could not be written: " + ErrorText(GetLastError()) + L"; no update");
        return;
    }
    const DWORD result = RunHandOver(dir, download);
    if (result != StepDone) {
        Tell(L"version 1: the update could not be handed over: " + StepText(result));
        // Nothing was handed over unless Updata is in place; the next start
        // then hands it to the helper again.
        if (!Exists(dir + L"\\Updata"))
            DeleteFileW((state + L"\\tries").c_str());
        return;
    }
    if (!RemoveTree(download))
        Tell(L"version 1: the download could not be removed: " + ErrorText(GetLastError()));
    Tell(L"version 1: started the helper");
    // To show a main program that is slow to exit; the helper waits for it.
    wchar_t delay[16] = L"";
    if (GetEnvironmentVariableW(L"SAMPLE_EXIT_DELAY_MS", delay, 16) > 0)
        Sleep(static_cast<DWORD>(_wtoi(delay)));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const std::wstring dir = InstallDirectory();
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv && argc >= 2 && lstrcmpW(argv[1], HandOverStep) == 0)
        return static_cast<int>(HandOver(dir, argc >= 3 ? argv[2] : L""));

    // First, before anything else of the install is loaded: after a kill
    // its files may be a mix, or aside in the helper's transaction folder,
    // until the helper's next start. A program with DLLs of its own loads
    // them after this (LoadLibrary, or delay-loaded), not from its imports.
    state = StateFolder(dir);
    if (!EveryStart(dir))
        return 0;
#if SAMPLE_VERSION == 1
    Tell(L"version 1: running");
    HandOverAnUpdate(dir);
#else
    const auto version = IniRead(ReadAll(dir + L"\\Config.ini"), "版本", "版本号");
    Tell(L"version 2: running, Config.ini says " +
         (version ? FromCodePage(936, *version) : std::wstring(L"nothing")));
#endif
    return 0;
}
