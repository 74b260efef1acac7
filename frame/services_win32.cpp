// The run-time services on Win32. Everything here speaks UTF-16 to Windows
// and code page 936 to the program; the conversion happens in ToWide and
// ToText only.
#include <windows.h>

#include <utility>

#include "ini.h"
#include "services.h"

namespace {

const UINT ProgramCodePage = 936;

// --- Handles ---------------------------------------------------------------

// One owner per handle; each kind states its own "no handle" value.
template <typename Kind>
class Owned {
public:
    using T = typename Kind::Type;
    Owned() = default;
    explicit Owned(T value) : value_(value) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : value_(std::exchange(other.value_, Kind::None())) {}
    Owned& operator=(Owned&& other) noexcept
    {
        std::swap(value_, other.value_);
        return *this;
    }
    ~Owned()
    {
        if (value_ != Kind::None())
            Kind::Close(value_);
    }
    T get() const { return value_; }
    explicit operator bool() const { return value_ != Kind::None(); }

private:
    T value_ = Kind::None();
};

struct KernelHandle {
    using Type = HANDLE;
    static HANDLE None() { return nullptr; }
    static void Close(HANDLE h) { CloseHandle(h); }
};
// CreateFileW reports failure as INVALID_HANDLE_VALUE, not NULL.
struct FileHandle {
    using Type = HANDLE;
    static HANDLE None() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { CloseHandle(h); }
};
struct FindHandle {
    using Type = HANDLE;
    static HANDLE None() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { FindClose(h); }
};
struct FontHandle {
    using Type = HFONT;
    static HFONT None() { return nullptr; }
    static void Close(HFONT f) { DeleteObject(f); }
};

using UniqueHandle = Owned<KernelHandle>;
using UniqueFile = Owned<FileHandle>;
using UniqueFind = Owned<FindHandle>;
using UniqueFont = Owned<FontHandle>;

// --- Code page 936 <-> UTF-16 ------------------------------------------------

std::wstring ToWide(const Text& text)
{
    if (text.empty())
        return std::wstring();
    const int size = static_cast<int>(text.size());
    const int count = MultiByteToWideChar(ProgramCodePage, 0, text.data(), size, nullptr, 0);
    if (count <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(count), L'\0');
    if (MultiByteToWideChar(ProgramCodePage, 0, text.data(), size, &wide[0], count) != count)
        return std::wstring();
    return wide;
}

// No best fit: a character that code page 936 cannot hold becomes "?", which
// no file name can hold, so a converted path never names a different file.
Text ToText(const std::wstring& wide)
{
    if (wide.empty())
        return Text();
    const int size = static_cast<int>(wide.size());
    const int count = WideCharToMultiByte(ProgramCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr,
                                          0, "?", nullptr);
    if (count <= 0)
        return Text();
    Text text(static_cast<size_t>(count), '\0');
    if (WideCharToMultiByte(ProgramCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), size, &text[0], count, "?",
                            nullptr) != count)
        return Text();
    return text;
}

std::u16string ToUtf16(const Text& text)
{
    const std::wstring wide = ToWide(text);
    return std::u16string(wide.begin(), wide.end());
}

Text FromUtf16(const std::u16string& units)
{
    return ToText(std::wstring(units.begin(), units.end()));
}

// --- Small Win32 helpers -----------------------------------------------------

std::wstring ModulePath()
{
    // GetModuleFileNameW truncates silently and returns the buffer size when
    // the buffer is too small; grow until the answer is shorter.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0)
            return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

DWORD Attributes(const Text& path)
{
    return GetFileAttributesW(ToWide(path).c_str());
}

// --- The window --------------------------------------------------------------

HWND mainWindow = nullptr;
DWORD mainThreadId = 0;
const WindowDescription* window = nullptr;
UniqueFont labelFont;
bool confirming = false;
const UINT CreatedMessage = WM_APP;

// A control that shows the wait cursor; its own procedure is kept in its
// user data.
LRESULT CALLBACK WaitCursorControlProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETCURSOR) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
    }
    const WNDPROC own = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return CallWindowProcW(own, hwnd, message, wParam, lParam);
}

LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case CreatedMessage:
        if (window->onCreated)
            window->onCreated();
        return 0;
    case WM_CLOSE:
        // One confirmation at a time: a second request while it is open is refused.
        if (!confirming && window->onQueryClose) {
            confirming = true;
            const bool close = window->onQueryClose();
            confirming = false;
            if (close)
                DestroyWindow(hwnd);
        }
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

HWND CreateControl(const ControlDescription& control, HWND parent)
{
    const bool groupBox = control.kind == ControlKind::GroupBox;
    const DWORD style = WS_CHILD | WS_VISIBLE | (groupBox ? BS_GROUPBOX : SS_LEFT);
    HWND hwnd = CreateWindowExW(0, groupBox ? L"Button" : L"Static", ToWide(control.text).c_str(), style,
                                control.left, control.top, control.width, control.height, parent, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!hwnd)
        return nullptr;
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(labelFont.get()), FALSE);
    if (control.waitCursor) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WaitCursorControlProcedure));
    }
    return hwnd;
}

// --- Files -------------------------------------------------------------------

bool ReadFileBytes(const std::wstring& path, std::string& bytes)
{
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > 0x7FFFFFFF)
        return false;
    bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(bytes.size() - done);
        if (!ReadFile(file.get(), &bytes[done], want, &got, nullptr))
            return false;
        if (got == 0)
            break;
        done += got;
    }
    bytes.resize(done);
    return true;
}

// The new content goes to a temporary file beside the original, is flushed,
// and then takes the original's place in one rename, so a kill at any moment
// leaves the old file or the new one. Not ReplaceFileW: Wine's moves the
// original out of the way first, and a kill there leaves no file at all.
// The original's attributes are carried over; its permissions are those of
// the folder, as the temporary file's are. The temporary name is fixed, so
// a leftover from a killed run is simply overwritten.
bool ReplaceAtomically(const std::wstring& path, const std::string& bytes)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return false;
    const std::wstring temporary = path + L".~new";
    {
        UniqueFile file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return false;
        size_t done = 0;
        bool written = true;
        while (written && done < bytes.size()) {
            DWORD put = 0;
            const DWORD want = static_cast<DWORD>(bytes.size() - done);
            written = WriteFile(file.get(), bytes.data() + done, want, &put, nullptr) && put > 0;
            done += put;
        }
        if (!written || !FlushFileBuffers(file.get())) {
            file = UniqueFile();
            DeleteFileW(temporary.c_str());
            return false;
        }
    }
    if (exists)
        SetFileAttributesW(temporary.c_str(), attributes);
    // A file held open without delete sharing makes the rename fail: the
    // original stays as it was.
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

// A file that starts with the UTF-16LE byte order mark is read and written
// in UTF-16, as the platform's profile functions do.
bool IsUtf16(const std::string& bytes)
{
    return bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
}

std::u16string DecodeUtf16(const std::string& bytes)
{
    std::u16string units((bytes.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                         static_cast<unsigned char>(bytes[3 + 2 * i]) << 8);
    return units;
}

std::string EncodeUtf16(const std::u16string& units)
{
    std::string bytes("\xFF\xFE", 2);
    for (char16_t unit : units) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

uint64_t Combine(DWORD high, DWORD low)
{
    return (static_cast<uint64_t>(high) << 32) | low;
}

}  // namespace

// --- Lifetime ----------------------------------------------------------------

void ShowStartupWindow(const WindowDescription& description)
{
    window = &description;
    mainThreadId = GetCurrentThreadId();
    const HINSTANCE instance = GetModuleHandleW(nullptr);

    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(129));
    windowClass.hCursor = LoadCursorW(nullptr, description.waitCursor ? IDC_WAIT : IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"UpdateHelperProgressWindow";
    RegisterClassExW(&windowClass);

    // A 9-point face that holds the Chinese text, on any system code page.
    LOGFONTW font = {};
    font.lfHeight = -12;
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = GB2312_CHARSET;
    lstrcpyW(font.lfFaceName, L"SimSun");
    labelFont = UniqueFont(CreateFontIndirectW(&font));

    // A thin border and no caption: the 254 x 51 outer size leaves the group
    // box equal margins. WS_SYSMENU keeps Alt+F4 and the taskbar's close.
    mainWindow =
        CreateWindowExW(WS_EX_APPWINDOW, windowClass.lpszClassName, ToWide(description.title).c_str(),
                        WS_POPUP | WS_BORDER | WS_SYSMENU | WS_MINIMIZEBOX, description.left, description.top,
                        description.width, description.height, nullptr, nullptr, instance, nullptr);
    if (!mainWindow) {
        // Without its window the program has nothing to serve: let the loop
        // return, so that the program ends.
        PostQuitMessage(0);
        return;
    }
    std::vector<HWND> controls;
    for (const ControlDescription& control : description.controls) {
        HWND parent = control.parent < 0 ? mainWindow : controls.at(static_cast<size_t>(control.parent));
        controls.push_back(CreateControl(control, parent));
    }
    ShowWindow(mainWindow, SW_SHOWNORMAL);
    UpdateWindow(mainWindow);
    PostMessageW(mainWindow, CreatedMessage, 0, 0);
}

void RunMessageLoop()
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void WaitForever()
{
    for (;;)
        Sleep(INFINITE);
}

void EndProcess(int exitCode)
{
    ExitProcess(static_cast<UINT>(exitCode));
}

int ShowMessageBox(const Text& message, unsigned style, const Text& title)
{
    // Owned by the window when asked on its thread, so that it is modal to it.
    HWND owner = GetCurrentThreadId() == mainThreadId ? mainWindow : nullptr;
    const int button = MessageBoxW(owner, ToWide(message).c_str(), ToWide(title).c_str(), style);
    return button == IDOK ? 0 : button;
}

namespace {
DWORD WINAPI ThreadStart(LPVOID parameter)
{
    reinterpret_cast<Routine>(parameter)();
    return 0;
}
}  // namespace

void StartThread(Routine routine)
{
    UniqueHandle thread(CreateThread(nullptr, 0, ThreadStart, reinterpret_cast<LPVOID>(routine), 0, nullptr));
}

// --- Texts -------------------------------------------------------------------

Text GetExeFileName()
{
    const std::wstring path = ModulePath();
    return ToText(path.substr(path.find_last_of(L"\\/") + 1));
}

Text GetExeDirectory()
{
    const std::wstring path = ModulePath();
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? Text() : ToText(path.substr(0, slash));
}

// --- Settings ----------------------------------------------------------------

Text ReadIniValue(const Text& file, const Text& section, const Text& key, const Text& defaultValue)
{
    std::string bytes;
    if (!ReadFileBytes(ToWide(file), bytes))
        return defaultValue;
    if (IsUtf16(bytes)) {
        const std::u16string units = DecodeUtf16(bytes);
        const auto value = IniRead(units, ToUtf16(section), ToUtf16(key));
        return value ? FromUtf16(*value) : defaultValue;
    }
    const auto value = IniRead(bytes, section, key);
    return value ? *value : defaultValue;
}

bool WriteIniValue(const Text& file, const Text& section, const Text& key, const Text& value)
{
    const std::wstring path = ToWide(file);
    std::string bytes;
    if (!ReadFileBytes(path, bytes)) {
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            return false;  // there, but unreadable: never overwrite it blind
        bytes.clear();
    }
    std::string updated;
    if (IsUtf16(bytes)) {
        const std::u16string units = DecodeUtf16(bytes);
        const std::u16string result = IniWrite(units, ToUtf16(section), ToUtf16(key), ToUtf16(value));
        updated = EncodeUtf16(result);
    } else {
        updated = IniWrite(bytes, section, key, value);
    }
    return ReplaceAtomically(path, updated);
}

Text ReadEnvironmentVariable(const Text& name)
{
    const std::wstring wideName = ToWide(name);
    std::wstring value;
    DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    // The variable may change between the two calls; try again while it grows.
    while (size > 0) {
        value.assign(size, L'\0');
        const DWORD n = GetEnvironmentVariableW(wideName.c_str(), &value[0], size);
        if (n < size) {
            value.resize(n);
            return ToText(value);
        }
        size = n;
    }
    return Text();
}

// --- Processes ---------------------------------------------------------------

RunResult RunProgram(const Text& commandLine, bool wait, int windowMode, const Text& currentDirectory)
{
    RunResult result;
    std::wstring buffer = ToWide(commandLine);  // CreateProcessW may write into it
    buffer.push_back(L'\0');
    const std::wstring directory = ToWide(currentDirectory);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(windowMode == 1 ? SW_HIDE : SW_SHOWNORMAL);
    PROCESS_INFORMATION process = {};
    // Never the console of whoever started the helper: under Wine the
    // interpreter would write into its output, and a pipe that nobody drains
    // stops XCOPY for good. A hidden child gets no console window at all,
    // which also spares Wine drawing XCOPY's listing.
    const DWORD console = windowMode == 1 ? CREATE_NO_WINDOW : CREATE_NEW_CONSOLE;
    if (!CreateProcessW(nullptr, &buffer[0], nullptr, nullptr, FALSE, console, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &process))
        return result;
    UniqueHandle thread(process.hThread);
    UniqueHandle child(process.hProcess);
    result.started = true;
    if (wait) {
        WaitForSingleObject(child.get(), INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(child.get(), &code);
        result.exitCode = code;
    }
    return result;
}

Text GetSystemDirectoryPath()
{
    const UINT size = GetSystemDirectoryW(nullptr, 0);
    if (size == 0)
        return Text();
    std::wstring path(size, L'\0');
    const UINT n = GetSystemDirectoryW(&path[0], size);
    path.resize(n < size ? n : 0);
    return ToText(path);
}

bool ClaimSingleInstance(const Text& name)
{
    // Held until the process ends; the system releases it then.
    static UniqueHandle claim;
    std::wstring upper = ToWide(NormalisePath(name));
    // FNV-1a over the upper-cased full path: a mutex name cannot hold "\".
    uint64_t hash = 1469598103934665603ull;
    for (wchar_t c : upper) {
        hash ^= static_cast<uint16_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t mutexName[64];
    wsprintfW(mutexName, L"Local\\UpdateHelper-%08lx%08lx", static_cast<unsigned long>(hash >> 32),
              static_cast<unsigned long>(hash & 0xFFFFFFFFu));
    claim = UniqueHandle(CreateMutexW(nullptr, FALSE, mutexName));
    return claim && GetLastError() != ERROR_ALREADY_EXISTS;
}

void SleepMilliseconds(unsigned milliseconds)
{
    Sleep(milliseconds);
}

uint64_t MillisecondsSinceStart()
{
    return GetTickCount64();
}

// --- Files -------------------------------------------------------------------

// Makes the file at the path writable: clears the read-only attribute of an
// existing file, and never creates, deletes or moves anything. True when the
// path names an existing file or folder that is not read-only afterwards.
bool PathOperation(const Text& path)
{
    const std::wstring wide = ToWide(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        attributes = GetFileAttributesW(wide.c_str());
    }
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_READONLY);
}

bool IsDirectory(const Text& path)
{
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Text NormalisePath(const Text& path)
{
    const std::wstring wide = ToWide(path);
    if (wide.empty())
        return Text();
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return Text();
    std::wstring full(size, L'\0');
    const DWORD n = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
    if (n == 0 || n >= size)
        return Text();
    full.resize(n);
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    CharUpperBuffW(&full[0], static_cast<DWORD>(full.size()));
    return ToText(full);
}

bool ReadWholeFile(const Text& path, std::string& bytes)
{
    return ReadFileBytes(ToWide(path), bytes);
}

bool WriteWholeFileAtomically(const Text& path, const std::string& bytes)
{
    return ReplaceAtomically(ToWide(path), bytes);
}

bool DeleteOneFile(const Text& path)
{
    return DeleteFileW(ToWide(path).c_str()) != 0;
}

std::vector<DirectoryEntry> ListDirectory(const Text& path)
{
    std::vector<DirectoryEntry> entries;
    WIN32_FIND_DATAW found;
    UniqueFind find(FindFirstFileW((ToWide(path) + L"\\*").c_str(), &found));
    if (!find)
        return entries;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        DirectoryEntry entry;
        entry.name = ToText(name);
        entry.isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.hiddenOrSystem =
            (found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
        entry.size = Combine(found.nFileSizeHigh, found.nFileSizeLow);
        entry.lastWrite = Combine(found.ftLastWriteTime.dwHighDateTime, found.ftLastWriteTime.dwLowDateTime);
        entries.push_back(entry);
    } while (FindNextFileW(find.get(), &found));
    return entries;
}

bool FilesHaveSameBytes(const Text& a, const Text& b)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    UniqueFile first(CreateFileW(ToWide(a).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    UniqueFile second(CreateFileW(ToWide(b).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!first || !second)
        return false;
    const DWORD chunk = 1 << 16;
    std::vector<char> bufferA(chunk), bufferB(chunk);
    for (;;) {
        DWORD gotA = 0, gotB = 0;
        if (!ReadFile(first.get(), bufferA.data(), chunk, &gotA, nullptr) ||
            !ReadFile(second.get(), bufferB.data(), chunk, &gotB, nullptr))
            return false;
        if (gotA != gotB || memcmp(bufferA.data(), bufferB.data(), gotA) != 0)
            return false;
        if (gotA == 0)
            return true;
    }
}

bool IsHeldByAnotherProcess(const Text& path)
{
    UniqueFile file(CreateFileW(ToWide(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return !file && GetLastError() == ERROR_SHARING_VIOLATION;
}
