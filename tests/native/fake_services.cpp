/*
 * Simulates files, folders, links, processes and windows in memory, with all state in the one
 * global fake. Paths become map keys through FakeNormalise, and calls that look through links use
 * Resolved on top of that. Many services append a line to fake.calls, which tests read back in
 * order. Steps that change files mostly call Changing first, so that a test's callback can alter
 * the state or throw between two steps. ResetFake puts the defaults back, so it has to run before
 * a test that must not see what an earlier one left.
 */
#include "fake_services.h"

#include <functional>
#include <stdexcept>

#include "frame/ini.h"

Fake fake;

// Assigning a fresh Fake also drops the callbacks and the queued answers. References and iterators
// into the old maps, such as the one Bytes returns, must not be used after it.
void ResetFake()
{
    fake = Fake();
}

// Changes ASCII letters only, and passes over the second byte of a double-byte character, which
// may have the value of a small letter. In 0x81 0x61 the 0x61 stays, since changing it would make
// a different character.
static Text Upper(Text text)
{
    bool trail = false;
    for (char& c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (!trail && byte >= 'a' && byte <= 'z')
            c = static_cast<char>(byte - 'a' + 'A');
        // A byte can open a pair only if it does not close one. In 0x81 0x81 0x61 the second 0x81
        // ends the pair, so the 0x61 is a letter of its own and becomes 0x41.
        trail = !trail && byte >= 0x81 && byte <= 0xFE;
    }
    return text;
}

// Like GetFullPathNameW and upper-casing: separators unified and collapsed,
// "." and ".." resolved, relative paths joined to the current directory.
Text FakeNormalise(const Text& path)
{
    // An empty path stays empty; without this it would be joined to the current directory and name
    // that folder.
    if (path.empty())
        return Text();
    Text p = path;
    for (char& c : p)
        if (c == '/')
            c = '\\';
    Text prefix;
    Text rest;
    if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
        prefix = "\\\\";
        rest = p.substr(2);
    } else if (p.size() >= 2 && p[1] == ':') {
        prefix = p.substr(0, 2) + "\\";
        rest = p.substr(2);
        if (rest.empty() || rest[0] != '\\')
            return FakeNormalise(fake.currentDirectory + "\\" + rest);
    } else if (!p.empty() && p[0] == '\\') {
        // Only the drive comes from the current directory: with C:\Work, the path \Temp becomes
        // C:\TEMP.
        prefix = fake.currentDirectory.substr(0, 2) + "\\";
        rest = p;
    } else {
        // The current directory has to be absolute. A relative one would be joined to itself again
        // on each call, and the recursion would not end.
        return FakeNormalise(fake.currentDirectory + "\\" + p);
    }
    std::vector<Text> parts;
    size_t i = 0;
    while (i <= rest.size()) {
        const size_t j = rest.find('\\', i);
        const Text part = rest.substr(i, j == Text::npos ? Text::npos : j - i);
        if (part == "..") {
            // A ".." at the top has nothing to remove and is ignored, so C:\..\X is C:\X.
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (j == Text::npos)
            break;
        i = j + 1;
    }
    Text full = prefix;
    for (size_t k = 0; k < parts.size(); ++k)
        full += (k ? "\\" : "") + parts[k];
    // Upper-casing comes last and covers the prefix too, so that two spellings of a path that
    // differ only in ASCII case share one map key.
    return Upper(full);
}

static Text Parent(const Text& normalised)
{
    const size_t slash = normalised.find_last_of('\\');
    if (slash == Text::npos || slash < 3)
        return normalised.substr(0, 3);
    return normalised.substr(0, slash);
}

void Fake::AddDirectory(const Text& path)
{
    Text dir = FakeNormalise(path);
    // insert reports false for a folder already known, and the climb stops there, taking the
    // folders above it as present. For C:\A\B it adds C:\A\B and then C:\A.
    while (dir.size() > 3 && directories.insert(dir).second)
        dir = Parent(dir);
    // The loop ends before the drive root, so the root is added here; it must be in the set
    // because other calls look a file's parent up there.
    directories.insert(dir.substr(0, 3));
}

void Fake::AddFile(const Text& path, const std::string& bytes, uint64_t lastWrite)
{
    const Text full = FakeNormalise(path);
    AddDirectory(Parent(full));
    // An entry already there is reused, so flags a test has set on it, such as readOnly, survive.
    // The key is the path as spelled, not followed through links: a file meant to be seen through
    // a link has to be added under the link's target.
    FakeFile& file = files[full];
    file.bytes = bytes;
    file.lastWrite = lastWrite;
}

// Makes the folders above the link but not its target. The link itself is not put into directories
// either, so it counts as a folder only if its target is one.
void Fake::AddLink(const Text& path, const Text& target)
{
    const Text link = FakeNormalise(path);
    AddDirectory(Parent(link));
    links[link] = FakeNormalise(target);
}

// Looks up the path as spelled, whereas PathExists also follows links.
bool Fake::HasFile(const Text& path) const
{
    return files.count(FakeNormalise(path)) != 0;
}

// Throws std::out_of_range if there is no such file. The reference points into the map, so it
// lasts only as long as the entry.
const std::string& Fake::Bytes(const Text& path) const
{
    return files.at(FakeNormalise(path)).bytes;
}

std::vector<std::string> Fake::CallsOf(const std::string& prefix) const
{
    std::vector<std::string> found;
    for (const std::string& call : calls)
        if (call.compare(0, prefix.size(), prefix) == 0)
            found.push_back(call);
    return found;
}

NativeName FakeNative(const Text& text)
{
    NativeName native;
    // The loop variable is unsigned so that byte 0x81 becomes 0x0081; a signed char could be
    // extended to 0xFF81 instead.
    for (unsigned char c : text)
        native.push_back(c);
    return native;
}

// Reverses FakeNative exactly. A code unit above 0xFF would lose its high byte, so only names made
// of single bytes come through whole.
static Text Narrow(const NativeName& native)
{
    Text text;
    for (char16_t c : native)
        text.push_back(static_cast<char>(c));
    return text;
}

// Where the file system takes a path: through every link on its way.
static Text Resolved(const Text& path)
{
    Text full = FakeNormalise(path);
    // The limit ends a cycle, such as two links that point at each other. Each round replaces one
    // link and then searches again from the first, since the new path may lead through another
    // link.
    for (int hops = 0; hops < 40; ++hops) {
        bool followed = false;
        for (const auto& [link, target] : fake.links)
            if (full == link || full.compare(0, link.size() + 1, link + "\\") == 0) {
                // With a link C:\L to D:\T, the path C:\L\X becomes D:\T\X.
                full = target + full.substr(link.size());
                followed = true;
                break;
            }
        if (!followed)
            break;
    }
    return full;
}

static bool IsFakeDirectory(const Text& path)
{
    return fake.directories.count(Resolved(path)) != 0;
}

// The pointer leads into fake.files, so it stays valid while other files are added but not once
// its own entry is erased.
static FakeFile* FindFile(const Text& path)
{
    const auto found = fake.files.find(Resolved(path));
    return found == fake.files.end() ? nullptr : &found->second;
}

// An empty relative name means the root itself, without a backslash added to it.
static Text Below(const Text& root, const NativeName& relative)
{
    return relative.empty() ? root : root + "\\" + Narrow(relative);
}

static void Record(const std::string& call)
{
    fake.calls.push_back(call);
}

// Must run before the change it announces. If onChange throws, the steps already made stay and the
// coming one does not happen, just as when the program is killed there.
static void Changing()
{
    if (fake.onChange)
        fake.onChange();
}

// --- the services --------------------------------------------------------

void RegisterExitRoutine(Routine)
{
    Record("RegisterExitRoutine");
}
void ShowStartupWindow(const WindowDescription&)
{
    Record("ShowStartupWindow");
}
void RunMessageLoop()
{
    Record("RunMessageLoop");
}

// The throw leaves the calling code here, so nothing after the call runs, and the exit code
// travels in the exception. Recording first keeps the call visible to a test that catches it.
void EndProgram(int exitCode)
{
    Record("EndProgram " + std::to_string(exitCode));
    throw ProgramEnded{exitCode};
}

// Throws instead of blocking, so that a test can catch the point where the program would hang.
void WaitForever()
{
    Record("WaitForever");
    throw ProgramBlocked{};
}

void EndProcess(int exitCode)
{
    Record("EndProcess " + std::to_string(exitCode));
    throw ProgramEnded{exitCode};
}

int ShowMessageBox(const Text& message, unsigned style, const Text& title)
{
    Record("ShowMessageBox " + message + "|" + std::to_string(style) + "|" + title);
    // Answers are used up from the front: with 6 and 7 queued, the first box gets 6, the second 7
    // and each later one 0.
    if (fake.messageBoxAnswers.empty())
        return 0;
    const int answer = fake.messageBoxAnswers.front();
    fake.messageBoxAnswers.erase(fake.messageBoxAnswers.begin());
    return answer;
}

// The routine is dropped and never runs; a test sees only that a start was asked for.
void StartThread(Routine)
{
    Record("StartThread");
}

void StopWaitedCommands()
{
    Record("StopWaitedCommands");
}

void HideStartupWindow()
{
    Record("HideStartupWindow");
}

void HideStartupWindowSoon()
{
    Record("HideStartupWindowSoon");
}

Text GetExeFileName()
{
    Record("GetExeFileName");
    return fake.exeFileName;
}

Text GetExeDirectory()
{
    Record("GetExeDirectory");
    return fake.exeDirectory;
}

Text ReadIniValue(const Text& file, const Text& section, const Text& key, const Text& defaultValue)
{
    Record("ReadIniValue " + file + "|" + section + "|" + key + "|" + defaultValue);
    // A missing file and an unreadable one both give the default, just as a missing key does.
    const FakeFile* found = FindFile(file);
    if (!found || found->unreadable)
        return defaultValue;
    const auto value = IniRead(found->bytes, section, key);
    // The value ends at its first NUL. Without one, find returns npos and substr keeps the whole
    // value.
    return value ? value->substr(0, value->find('\0')) : defaultValue;
}

static bool ReplaceInTwoSteps(const Text& path, const FakeFile& content);

bool WriteIniValue(const Text& file, const Text& section, const Text& key, const Text& value)
{
    Record("WriteIniValue " + file + "|" + section + "|" + key + "|" + value);
    const Text full = FakeNormalise(file);
    // The folder must exist already; unlike AddFile, this makes none.
    if (!fake.directories.count(Parent(full)))
        return false;
    const auto there = fake.files.find(full);
    // Starting from the old entry keeps its times and flags, and only the bytes change. A file not
    // there yet starts empty.
    FakeFile content = there != fake.files.end() ? there->second : FakeFile();
    if (content.readOnly || content.unreadable || content.unwritable)
        return false;
    content.bytes = IniWrite(content.bytes, section, key, value);
    return ReplaceInTwoSteps(file, content);
}

Text ReadEnvironmentVariable(const Text& name)
{
    Record("ReadEnvironmentVariable " + name);
    const auto found = fake.environment.find(name);
    return found == fake.environment.end() ? Text() : found->second;
}

RunResult RunProgram(const Text& commandLine, bool wait, int windowMode, const Text& currentDirectory,
                     bool startsConsolePrograms)
{
    // Comes before Record, so a run that onChange cuts off by throwing leaves no line in calls.
    Changing();
    Record("RunProgram " + commandLine + "|" + (wait ? "wait" : "nowait") + "|" + std::to_string(windowMode) +
           "|" + currentDirectory + (startsConsolePrograms ? "" : "|no console"));
    // With onRun set, the test decides the result and can act out what the program would do to the
    // files. Otherwise the run just counts as started.
    if (fake.onRun)
        return fake.onRun(commandLine);
    RunResult result;
    result.started = true;
    return result;
}

// A question, like GetSystemDirectoryPath: not recorded.
bool IsElevated()
{
    return fake.elevated;
}

ShellStart RunProgramAsShellUser(const Text& commandLine, int windowMode)
{
    Changing();
    Record("RunProgramAsShellUser " + commandLine + "|" + std::to_string(windowMode));
    return fake.shellStart;
}

Text GetSystemDirectoryPath()
{
    return fake.systemDirectory;
}

// Fails only for keys in otherClaims, compared exactly as given. Its own claims are not
// remembered, so claiming one key twice succeeds both times.
bool ClaimSingleInstance(const Text& key)
{
    Record("ClaimSingleInstance " + key);
    return !fake.otherClaims.count(key);
}

void SleepMilliseconds(unsigned milliseconds)
{
    // Time moves only here and where a test sets the clock, so waiting loops finish at once. The
    // clock moves before onSleep, so the callback sees the new time.
    fake.clock += milliseconds;
    if (fake.onSleep)
        fake.onSleep();
}

uint64_t MillisecondsSinceStart()
{
    return fake.clock;
}

uint64_t MillisecondsSinceProgramStart()
{
    // With startup at 500 and the clock at 200 this gives 700, while MillisecondsSinceStart gives
    // 200.
    return fake.startup + fake.clock;
}

bool PathOperation(const Text& path)
{
    Record("PathOperation " + path);
    // Queued results come first and skip the rule below, so a file's readOnly flag stays as it was
    // for those calls.
    if (!fake.pathOperationResults.empty()) {
        const bool result = fake.pathOperationResults.front();
        fake.pathOperationResults.erase(fake.pathOperationResults.begin());
        return result;
    }
    const Text full = FakeNormalise(path);
    if (fake.directories.count(full))
        return true;
    const auto found = fake.files.find(full);
    if (found == fake.files.end())
        return false;
    // Success on a file also clears its readOnly flag, which lets a later WriteIniValue through.
    found->second.readOnly = false;
    return true;
}

bool PathExists(const Text& path)
{
    return IsFakeDirectory(path) || FindFile(path);
}

// Leaves bytes untouched on failure. A folder counts as a failure too.
bool GetFileSize(const Text& path, uint64_t& bytes)
{
    const FakeFile* found = IsFakeDirectory(path) ? nullptr : FindFile(path);
    if (found)
        bytes = found->bytes.size();
    return found != nullptr;
}

bool IsDirectory(const Text& path)
{
    return IsFakeDirectory(path);
}

bool IsLink(const Text& path)
{
    return fake.links.count(FakeNormalise(path)) != 0;
}

Text NormalisePath(const Text& path)
{
    return FakeNormalise(path);
}

static Text VolumeOf(const Text& place);

// One identity per place the file system resolves a path to.
bool GetFileIdentity(const Text& path, FileIdentity& identity)
{
    if (!PathExists(path))
        return false;
    // Hashing the resolved place gives a folder and a link to it the same identity, so callers can
    // tell that two spellings mean one place.
    const Text place = Resolved(path);
    identity.volume = static_cast<uint32_t>(std::hash<std::string>()(VolumeOf(place)));
    identity.index = std::hash<std::string>()(place);
    return true;
}

bool GetFolderChain(const Text& path, std::vector<FileIdentity>& chain)
{
    chain.clear();
    if (!IsFakeDirectory(path))
        return false;
    // Climbs the resolved path, from the folder itself up to the drive root: C:\A\B gives three
    // identities.
    for (Text place = Resolved(path);; place = Parent(place)) {
        FileIdentity identity;
        GetFileIdentity(place, identity);
        chain.push_back(identity);
        // Tested after the push so that the root is included. Parent gives the root back for the
        // root, so without this exit the loop would not end.
        if (place.size() <= 3)
            return true;
    }
}

bool ReadWholeFile(const Text& path, std::string& bytes, uint64_t limit)
{
    const FakeFile* found = FindFile(path);
    // A file longer than the limit is refused, not cut, and bytes stays as it was.
    if (!found || found->unreadable || found->bytes.size() > limit)
        return false;
    bytes = found->bytes;
    return true;
}

bool ReadFileRange(const Text& path, uint64_t offset, size_t size, std::string& bytes)
{
    const FakeFile* found = FindFile(path);
    if (!found || found->unreadable)
        return false;
    // Notes the size asked for, not the size delivered, and only for a file that can be read.
    fake.rangeReads.push_back(size);
    // substr throws for an offset past the end, hence the test. Reading 4 bytes at offset 8 of a
    // 10-byte file gives 2, and reading at the end gives none but still succeeds.
    bytes =
        offset < found->bytes.size() ? found->bytes.substr(static_cast<size_t>(offset), size) : std::string();
    return true;
}

// As the real one: a temporary file beside it, then one rename, each a
// change that a kill may come before.
static bool ReplaceInTwoSteps(const Text& path, const FakeFile& content)
{
    const Text full = FakeNormalise(path);
    const auto there = fake.files.find(full);
    // Refused before the first Changing, so a failed replacement leaves no temporary file and does
    // not reach the callback.
    if ((there != fake.files.end() && there->second.unwritable) || fake.runningFiles.count(full))
        return false;
    Changing();
    fake.files[full + ".~NEW"] = content;
    // A throw here leaves the old file whole with the finished temporary file beside it; a test
    // can check that the program copes with that leftover.
    Changing();
    fake.files[full] = content;
    fake.files.erase(full + ".~NEW");
    // The hold belonged to the file that was replaced, so the new one starts without it.
    fake.heldByHelper.erase(full);
    return true;
}

bool WriteWholeFileAtomically(const Text& path, const std::string& bytes)
{
    Record("WriteWholeFileAtomically " + path);
    const auto there = fake.files.find(FakeNormalise(path));
    // The old entry's flags and times carry over to the new content; a new file gets the defaults.
    FakeFile content = there != fake.files.end() ? there->second : FakeFile();
    content.bytes = bytes;
    return ReplaceInTwoSteps(path, content);
}

bool DeleteOneFile(const Text& path)
{
    Changing();
    Record("DeleteOneFile " + path);
    if (fake.runningFiles.count(FakeNormalise(path)))
        return false;
    fake.heldByHelper.erase(FakeNormalise(path));
    // A file that is not there gives false here, whereas DeleteFileBelow counts it as success.
    return fake.files.erase(FakeNormalise(path)) != 0;
}

// As the real one: no link at the path nor among the folders above it.
static bool IsOwnLogPlace(const Text& path)
{
    // The path is normalised but not resolved, because resolving would replace the very links this
    // looks for.
    Text place = FakeNormalise(path);
    if (fake.fileLinks.count(place))
        return false;
    for (; place.size() > 3; place = Parent(place))
        if (fake.links.count(place))
            return false;
    return true;
}

bool ReadLogFile(const Text& path, std::string& bytes)
{
    bytes.clear();
    if (!IsOwnLogPlace(path))
        return false;
    const auto found = fake.files.find(FakeNormalise(path));
    if (found == fake.files.end())
        return true;
    if (found->second.unreadable || found->second.bytes.size() > MaxFileBytes)
        return false;
    bytes = found->second.bytes;
    return true;
}

bool AppendToLogFile(const Text& path, const std::string& bytes)
{
    if (!IsOwnLogPlace(path))
        return false;
    // operator[] makes the file if it is not there. Appending is neither recorded nor announced
    // through Changing, so log lines do not shift a test's count of calls or changes.
    fake.files[FakeNormalise(path)].bytes += bytes;
    return true;
}

bool ReplaceLogFile(const Text& path, const std::string& bytes)
{
    Record("ReplaceLogFile " + path);
    if (!IsOwnLogPlace(path))
        return false;
    // Starts from a fresh entry, so the old log's flags and times are not kept, unlike in
    // WriteWholeFileAtomically.
    FakeFile content;
    content.bytes = bytes;
    return ReplaceInTwoSteps(path, content);
}

Text NativeNameText(const NativeName& name)
{
    return Narrow(name);
}

// A fixed text, so that tests can compare output that contains the time exactly.
Text LocalTimeText()
{
    return "2026-12-21 08:00:00";
}

bool RenameFolder(const Text& from, const Text& to)
{
    Changing();
    Record("RenameFolder " + from + "|" + to);
    const Text source = FakeNormalise(from), target = FakeNormalise(to);
    // The source must be a real folder, not a link, and nothing may exist at the target. The
    // target itself is not there yet, so its parent tells which volume it would be on.
    if (!fake.directories.count(source) || PathExists(to) || fake.links.count(source) ||
        VolumeOf(Resolved(from)) != VolumeOf(Resolved(Parent(target))))
        return false;
    const auto moved = [&](const Text& path) {
        return path == source || path.compare(0, source.size() + 1, source + "\\") == 0;
    };
    // Walks a copy, because the body erases from the set and inserts into it.
    for (const Text& dir : std::set<Text>(fake.directories))
        if (moved(dir)) {
            fake.directories.erase(dir);
            // Swaps only the leading part: renaming C:\A to C:\B turns C:\A\X into C:\B\X.
            fake.directories.insert(target + dir.substr(source.size()));
        }
    for (const auto& [path, file] : std::map<Text, FakeFile>(fake.files))
        if (moved(path)) {
            fake.files.erase(path);
            fake.files[target + path.substr(source.size())] = file;
        }
    return true;
}

static DirectoryEntry Entry(const Text& name, bool isDirectory)
{
    DirectoryEntry entry;
    entry.name = FakeNative(name);
    entry.key = FakeNative(Upper(name));
    entry.isDirectory = isDirectory;
    return entry;
}

bool ListDirectory(const Text& root, const NativeName& relative, std::vector<DirectoryEntry>& entries)
{
    entries.clear();
    const Text spelled = Below(root, relative);
    // Checked on the path as spelled, before links are followed, so a folder can be unlistable
    // through one spelling and listable through another.
    if (fake.unlistable.count(FakeNormalise(spelled)))
        return false;
    const Text dir = Resolved(spelled);
    const Text prefix = dir + "\\";
    // Accepts direct children only. Under C:\A it takes C:\A\B but not C:\A\B\C, which has a
    // further backslash, nor C:\A itself.
    const auto child = [&](const Text& path) {
        return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
               path.find('\\', prefix.size()) == Text::npos;
    };
    // A path that is also a link is left to the next loop, so that it is listed once and with
    // isLink set. Folders come first, then links, then files, each group in key order.
    for (const Text& d : fake.directories)
        if (child(d) && !fake.links.count(d)) {
            entries.push_back(Entry(d.substr(prefix.size()), true));
            entries.back().hiddenOrSystem = fake.hiddenFolders.count(d) != 0;
        }
    for (const auto& [link, target] : fake.links)
        if (child(link)) {
            entries.push_back(Entry(link.substr(prefix.size()), true));
            entries.back().isLink = true;
            entries.back().hiddenOrSystem = fake.hiddenFolders.count(link) != 0;
        }
    for (const auto& [name, file] : fake.files)
        if (child(name)) {
            DirectoryEntry entry = Entry(name.substr(prefix.size()), false);
            entry.size = file.bytes.size();
            entry.lastWrite = file.lastWrite;
            entry.hiddenOrSystem = file.hidden;
            entries.push_back(entry);
        }
    return true;
}

// A missing or unreadable file on either side gives false, so two missing files do not count as
// the same.
bool FilesHaveSameBytes(const Text& rootA, const Text& rootB, const NativeName& relative)
{
    const FakeFile* first = FindFile(Below(rootA, relative));
    const FakeFile* second = FindFile(Below(rootB, relative));
    return first && second && !first->unreadable && !second->unreadable && first->bytes == second->bytes;
}

NativeName KeyOf(const NativeName& name)
{
    return FakeNative(Upper(Narrow(name)));
}

NativeName KeyBelow(const Text& folder, const Text& path)
{
    const Text outer = FakeNormalise(folder);
    const Text inner = FakeNormalise(path);
    // The folder itself and anything outside it give an empty name. With folder C:\A, the path
    // C:\A\B\C gives B\C, while C:\AB gives nothing.
    if (inner.size() <= outer.size() + 1 || inner.compare(0, outer.size() + 1, outer + "\\") != 0)
        return NativeName();
    return FakeNative(inner.substr(outer.size() + 1));
}

bool IsHeldByAnotherProcess(const Text& path)
{
    // The helper's own hold looks the same from here.
    return (fake.heldFiles.count(Resolved(path)) || fake.heldByHelper.count(Resolved(path))) &&
           FindFile(path);
}

WriteAccess GetWriteAccess(const Text& root, const NativeName& relative)
{
    ++fake.writeAccessChecks;
    const Text path = Below(root, relative);
    // Denied is decided before held, so a file that is both reports Denied. A file that is not
    // there reports Free.
    if (fake.deniedFiles.count(Resolved(path)) && FindFile(path))
        return WriteAccess::Denied;
    return IsHeldByAnotherProcess(path) ? WriteAccess::Held : WriteAccess::Free;
}

bool GetFreeBytes(const Text&, uint64_t& bytes)
{
    bytes = fake.freeBytes;
    return true;
}

bool ExistsBelow(const Text& root, const NativeName& relative)
{
    return PathExists(Below(root, relative));
}

bool MakeFolderBelow(const Text& root, const NativeName& relative)
{
    Changing();
    const Text path = Resolved(Below(root, relative));
    // A folder already there counts as success, since the insert then changes nothing. Its parent
    // must exist, so a chain has to be made from the top down.
    if (fake.files.count(path) || !fake.directories.count(Parent(path)))
        return false;
    fake.directories.insert(path);
    return true;
}

bool RemoveEmptyFolderBelow(const Text& root, const NativeName& relative)
{
    Changing();
    const Text path = Resolved(Below(root, relative));
    for (const Text& dir : fake.directories)
        if (dir.compare(0, path.size() + 1, path + "\\") == 0)
            return false;
    for (const auto& [name, file] : fake.files)
        if (name.compare(0, path.size() + 1, path + "\\") == 0)
            return false;
    return fake.directories.erase(path) != 0;
}

bool DeleteFileBelow(const Text& root, const NativeName& relative)
{
    Changing();
    const Text path = Resolved(Below(root, relative));
    Record("DeleteFileBelow " + path);
    // For a held or refused file the result depends on whether it is there at all; true means that
    // no file is left at the path.
    if (fake.heldFiles.count(path) || fake.refusedMoves.count(path))
        return !fake.files.count(path);
    fake.files.erase(path);
    fake.heldByHelper.erase(path);
    return true;
}

static void MoveHold(const Text& from, const Text& to);

// Expects the target's folder to exist and to be on the same volume. A caller that has to cross
// volumes needs CopyBelow and then a delete.
bool MoveBelow(const Text& fromRoot, const Text& toRoot, const NativeName& relative, bool replace)
{
    Changing();
    const Text from = Resolved(Below(fromRoot, relative));
    const Text to = Resolved(Below(toRoot, relative));
    Record("MoveBelow " + from + "|" + to);
    const auto found = fake.files.find(from);
    // A file this user may not write he may not rename either.
    if (found == fake.files.end() || fake.heldFiles.count(from) || fake.deniedFiles.count(from) ||
        fake.refusedMoves.count(from) || !fake.directories.count(Parent(to)) || fake.directories.count(to) ||
        (!replace && fake.files.count(to)) || VolumeOf(from) != VolumeOf(to))
        return false;
    // Adding the target leaves found valid, as a map insert moves no other entry, so the content
    // can be copied before the source goes.
    fake.files[to] = found->second;
    fake.files.erase(from);
    MoveHold(from, to);
    return true;
}

// --- volumes, copies, holds and trees -----------------------------------

void Fake::AddVolume(const Text& folder)
{
    AddDirectory(folder);
    volumeRoots.insert(FakeNormalise(folder));
}

bool Fake::HeldByHelper(const Text& path) const
{
    return heldByHelper.count(Resolved(path)) != 0;
}

// The drive, or the deepest volume root that holds the place.
static Text VolumeOf(const Text& place)
{
    Text volume = place.substr(0, 2);
    size_t longest = 0;
    for (const Text& root : fake.volumeRoots)
        if (root.size() > longest && (place == root || place.compare(0, root.size() + 1, root + "\\") == 0)) {
            volume = root;
            longest = root.size();
        }
    return volume;
}

// Where a path's own entry lies: its folder resolved through links, its
// last name not, so that a link there is the link and not its target.
static Text Placed(const Text& path)
{
    const Text full = FakeNormalise(path);
    const size_t slash = full.find_last_of('\\');
    // An entry directly under the drive root has no folder above it that could be a link.
    if (slash == Text::npos || slash < 3)
        return full;
    // With a link C:\L to D:\T, the path C:\L\K becomes D:\T\K, and stays that even if D:\T\K is a
    // link itself.
    return Resolved(full.substr(0, slash)) + full.substr(slash);
}

// The hold goes with the file it was taken on; a file renamed over a held
// one is not held.
static void MoveHold(const Text& from, const Text& to)
{
    // The old mark must be read before the target's is cleared. Moving a held file over an unheld
    // one leaves the target held, and the reverse leaves it free.
    const bool held = fake.heldByHelper.erase(from) != 0;
    fake.heldByHelper.erase(to);
    if (held)
        fake.heldByHelper.insert(to);
}

// As the real copy: the whole copy under a temporary name beside the
// target, then one rename over it; each a change that a kill may come
// before. Both paths resolved.
static bool CopyInTwoSteps(const Text& from, const Text& to)
{
    const auto source = fake.files.find(from);
    if (source == fake.files.end() || source->second.unreadable || !fake.directories.count(Parent(to)) ||
        fake.directories.count(to) || fake.links.count(to))
        return false;
    // Copied before Changing, since the callback may alter the files and leave source pointing at
    // an erased entry.
    FakeFile copy = source->second;
    // The flag stands for someone holding the source open, which says nothing about the new file.
    copy.unwritable = false;
    const Text temporary = to + ".~COPY";
    Changing();
    fake.files[temporary] = copy;
    Changing();
    // Looked up only after the second Changing, so a callback can still put the target in use
    // between the two steps. The copy then fails, takes its temporary file away and leaves the
    // target as it was.
    const auto there = fake.files.find(to);
    if ((there != fake.files.end() && there->second.unwritable) || fake.runningFiles.count(to) ||
        fake.heldFiles.count(to)) {
        fake.files.erase(temporary);
        return false;
    }
    fake.files[to] = copy;
    fake.files.erase(temporary);
    fake.heldByHelper.erase(to);
    return true;
}

bool SnapshotFile(const Text& path, const Text& snapshot)
{
    Record("SnapshotFile " + path + "|" + snapshot);
    return CopyInTwoSteps(Resolved(path), Resolved(snapshot));
}

bool MoveReplacing(const Text& from, const Text& to)
{
    Changing();
    Record("MoveReplacing " + from);
    const Text source = Resolved(from), target = Resolved(to);
    const auto found = fake.files.find(source);
    // A running file may be the source but not the target.
    if (found == fake.files.end() || fake.refusedMoves.count(source) || fake.runningFiles.count(target) ||
        fake.heldFiles.count(source) || fake.directories.count(target) ||
        VolumeOf(source) != VolumeOf(target))
        return false;
    fake.files[target] = found->second;
    fake.files.erase(source);
    // The program goes on running from the renamed file, so the mark moves with it and the old
    // name is free for a new file.
    if (fake.runningFiles.erase(source))
        fake.runningFiles.insert(target);
    MoveHold(source, target);
    return true;
}

bool CopyBelow(const Text& fromRoot, const Text& toRoot, const NativeName& relative)
{
    const Text from = Resolved(Below(fromRoot, relative));
    const Text to = Resolved(Below(toRoot, relative));
    Record("CopyBelow " + from + "|" + to);
    return CopyInTwoSteps(from, to);
}

// It opens the file for writing: a file nobody may write cannot be flushed,
// one the helper holds neither.
bool FlushFileBelow(const Text& root, const NativeName& relative)
{
    const Text path = Resolved(Below(root, relative));
    Record("FlushFileBelow " + path);
    return fake.files.count(path) && !fake.heldFiles.count(path) && !fake.deniedFiles.count(path) &&
           !fake.heldByHelper.count(path);
}

bool HoldFileBelow(const Text& root, const NativeName& relative)
{
    const Text path = Resolved(Below(root, relative));
    Record("HoldFileBelow " + path);
    const auto found = fake.files.find(path);
    if (found == fake.files.end() || found->second.unreadable)
        return false;
    // The set keeps one mark per file, so holding twice is the same as once, and ReleaseHeldFiles
    // lifts them all together.
    fake.heldByHelper.insert(path);
    return true;
}

void ReleaseHeldFiles()
{
    Record("ReleaseHeldFiles");
    fake.heldByHelper.clear();
}

// Links below go as links, files one by one (but for those another
// process holds or that may not go), then the folders deepest first.
bool RemoveTreeBelow(const Text& root, const NativeName& relative)
{
    // Placed, not Resolved: if the name itself is a link, the link goes and the tree it points to
    // stays.
    const Text path = Placed(Below(root, relative));
    Record("RemoveTreeBelow " + path);
    const auto below = [&](const Text& place) {
        return place == path || place.compare(0, path.size() + 1, path + "\\") == 0;
    };
    for (const auto& [link, target] : std::map<Text, Text>(fake.links))
        if (below(link)) {
            Changing();
            fake.links.erase(link);
            fake.hiddenFolders.erase(link);
        }
    // Walks a copy, because the body erases from the real map and the callback may change it too.
    for (const auto& [name, file] : std::map<Text, FakeFile>(fake.files))
        if (below(name) && !fake.heldFiles.count(name) && !fake.refusedMoves.count(name) &&
            !fake.runningFiles.count(name)) {
            Changing();
            fake.files.erase(name);
            fake.heldByHelper.erase(name);
        }
    const std::set<Text> folders = fake.directories;
    // A folder's path is the beginning of its children's paths and sorts before them, so going
    // backwards reaches C:\A\B before C:\A.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        if (!below(*folder))
            continue;
        const Text inside = *folder + "\\";
        const auto holds = [&](const Text& place) { return place.compare(0, inside.size(), inside) == 0; };
        // Checked against the current state, not the copy. A file that had to stay keeps its
        // folder, and in turn each folder above it up to the root of the tree.
        bool empty = true;
        for (const Text& dir : fake.directories)
            empty = empty && !holds(dir);
        for (const auto& [name, file] : fake.files)
            empty = empty && !holds(name);
        if (!empty)
            continue;
        Changing();
        fake.directories.erase(*folder);
        fake.hiddenFolders.erase(*folder);
    }
    // Tells whether anything is left at the top path. One file kept further down keeps the folders
    // above it, so the result is then false.
    return !fake.files.count(path) && !fake.directories.count(path) && !fake.links.count(path);
}

bool GetSecurityBelow(const Text& root, const NativeName& relative, PathSecurity& security)
{
    const Text spelled = FakeNormalise(Below(root, relative));
    const bool isLink = fake.links.count(spelled) || fake.fileLinks.count(spelled);
    // A link answers for itself, with its own entry in fake.security; another path answers for the
    // place it leads to.
    const Text place = isLink ? spelled : Resolved(spelled);
    if (!isLink && !fake.directories.count(place) && !fake.files.count(place))
        return false;
    const auto found = fake.security.find(place);
    if (found != fake.security.end()) {
        security = found->second;
    } else {
        const uint32_t all = 0x1F01FF;
        // Clears what the caller passed in before the default is filled: the user as owner, and
        // one mask for three entries.
        security = PathSecurity();
        security.owner = fake.userSid;
        security.dacl = {
            {true, "S-1-5-18", all, 0}, {true, "S-1-5-32-544", all, 0}, {true, fake.userSid, all, 0}};
    }
    return true;
}

Text GetUserSid()
{
    return fake.userSid;
}

// Empty for a path where nothing exists, so a caller can tell that apart from a path without
// links, which comes back normalised.
Text ResolvedPath(const Text& path)
{
    return PathExists(path) ? Resolved(path) : Text();
}
