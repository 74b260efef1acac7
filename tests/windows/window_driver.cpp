// Works the helper's windows from outside, as a person or the shell would:
// starts Update.exe, finds its windows by process id and checks what they
// show, then answers its message boxes.
//   usage: window_driver.exe window|close|error <path to Update.exe>
// Texts are compared as code page 936 bytes: the literals here are compiled
// to that code page, and what is read from the windows is converted to it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const DWORD Timeout = 20000;
const UINT Cp936 = 936;

#define LABEL_TEXT "新版本程序文件正在更新中,请稍等...."
static_assert(sizeof(LABEL_TEXT) - 1 == 35, "narrow literals must be code page 936");
const std::string LabelText = LABEL_TEXT;
const std::string CloseText = "抱歉!正在更新文件,为防止文件读写错误,不建议您关闭此程序!\r\n\r\n确定要关闭吗?";
const std::string CloseTitle = "警告";
const std::string ErrorText = "升级复制模块出现未知错误,请重试!";
const std::string ErrorTitle = "错误";

int passed = 0;
int failed = 0;

bool Check(bool condition, const std::string& what)
{
    std::printf("%s - %s\n", condition ? "ok" : "not ok", what.c_str());
    std::fflush(stdout);
    (condition ? passed : failed)++;
    return condition;
}

void Note(const std::string& what)
{
    std::printf("# %s\n", what.c_str());
    std::fflush(stdout);
}

std::string Bytes936(const std::wstring& wide)
{
    if (wide.empty())
        return std::string();
    const int n = WideCharToMultiByte(Cp936, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string bytes(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(Cp936, 0, wide.data(), static_cast<int>(wide.size()), &bytes[0], n, nullptr,
                            nullptr);
    return bytes;
}

// Printable form of bytes for the log: hex, so that it reads the same in any locale.
std::string Hex(const std::string& bytes)
{
    std::string out;
    char part[4];
    for (unsigned char c : bytes) {
        std::snprintf(part, sizeof part, "%02x", c);
        out += part;
    }
    return out.empty() ? "(empty)" : out;
}

bool CheckBytes(const std::string& got, const std::string& want, const std::string& what)
{
    const bool same = got == want;
    Check(same, what);
    if (!same)
        Note("  got  " + Hex(got) + "\n#   want " + Hex(want));
    return same;
}

std::string Format(const char* format, long a, long b, long c, long d)
{
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

std::string RectText(const RECT& r)
{
    return Format("(%ld,%ld)-(%ld,%ld)", r.left, r.top, r.right, r.bottom);
}

bool SameRect(const RECT& r, long left, long top, long right, long bottom)
{
    return r.left == left && r.top == top && r.right == right && r.bottom == bottom;
}

// The text through WM_GETTEXT, which the system carries across processes;
// with a time-out, so that a hung helper fails the check instead of the run.
std::wstring WindowText(HWND hwnd)
{
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return L"<no answer>";
    std::vector<wchar_t> buffer(length + 2, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                             SMTO_ABORTIFHUNG, 5000, &copied))
        return L"<no answer>";
    return std::wstring(buffer.data(), copied);
}

std::wstring ClassOf(HWND hwnd)
{
    wchar_t name[256] = L"";
    GetClassNameW(hwnd, name, 256);
    return name;
}

std::vector<HWND> ChildrenOf(HWND parent)
{
    std::vector<HWND> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

// A child's rectangle in the client coordinates of another window.
RECT RectIn(HWND hwnd, HWND reference)
{
    RECT r = {};
    GetWindowRect(hwnd, &r);
    MapWindowPoints(HWND_DESKTOP, reference, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// --- The helper's process and its windows -----------------------------------

struct Helper {
    PROCESS_INFORMATION process = {};
    bool started = false;

    HANDLE job = nullptr;

    bool Start(const std::wstring& exe)
    {
        // The job ends the helper and what it started (the interpreter that
        // never returns) when the driver ends, whatever way it ends.
        job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (job)
            SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        std::wstring directory = exe.substr(0, exe.find_last_of(L"\\/"));
        std::wstring command = L"\"" + exe + L"\"";
        command.push_back(L'\0');
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        // Suspended until it is in the job, so nothing it starts escapes it.
        started = CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                 directory.c_str(), &startup, &process) != 0;
        if (!started)
            return false;
        if (job)
            AssignProcessToJobObject(job, process.hProcess);
        ResumeThread(process.hThread);
        return true;
    }
    bool Running() const { return WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT; }
    // The exit code, or -1 when the process has not ended within the time.
    long WaitForExit(DWORD milliseconds) const
    {
        if (WaitForSingleObject(process.hProcess, milliseconds) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        return static_cast<long>(code);
    }
    ~Helper()
    {
        if (!started)
            return;
        if (Running()) {
            TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, 5000);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        if (job)
            CloseHandle(job);
    }
};

struct Search {
    DWORD pid;
    const wchar_t* className;
    std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND hwnd, LPARAM parameter)
{
    Search& search = *reinterpret_cast<Search*>(parameter);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == search.pid && IsWindowVisible(hwnd) && ClassOf(hwnd) == search.className)
        search.found.push_back(hwnd);
    return TRUE;
}

std::vector<HWND> TopLevelWindows(DWORD pid, const wchar_t* className)
{
    Search search{pid, className, {}};
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The first visible top-level window of the class, or null after the time-out
// or once the process has ended.
HWND WaitForWindow(const Helper& helper, const wchar_t* className, DWORD milliseconds = Timeout)
{
    const ULONGLONG end = GetTickCount64() + milliseconds;
    for (;;) {
        const std::vector<HWND> found = TopLevelWindows(helper.process.dwProcessId, className);
        if (!found.empty())
            return found.front();
        if (!helper.Running()) {
            Note("the helper ended with exit code " + std::to_string(helper.WaitForExit(0)));
            return nullptr;
        }
        if (GetTickCount64() >= end)
            return nullptr;
        Sleep(50);
    }
}

bool WaitUntilGone(HWND hwnd, DWORD milliseconds = Timeout)
{
    const ULONGLONG end = GetTickCount64() + milliseconds;
    while (IsWindow(hwnd) && IsWindowVisible(hwnd)) {
        if (GetTickCount64() >= end)
            return false;
        Sleep(50);
    }
    return true;
}

const wchar_t* const MainClass = L"UpdateHelperProgressWindow";
const wchar_t* const BoxClass = L"#32770";

// The progress window, checked to stay up a moment: the update worker starts
// on the window's first event and must not end the program on its own.
HWND StartAndWaitForMainWindow(Helper& helper, const std::wstring& exe)
{
    if (!Check(helper.Start(exe), "Update.exe starts"))
        return nullptr;
    HWND main = WaitForWindow(helper, MainClass);
    if (!Check(main != nullptr, "the progress window appears"))
        return nullptr;
    Sleep(1000);
    if (!Check(helper.Running() && IsWindow(main), "the helper keeps running with its window up"))
        return nullptr;
    return main;
}

// --- Message boxes -------------------------------------------------------

bool UnderWine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct BoxFacts {
    std::string text;
    std::string title;
    std::vector<int> buttonIds;
    std::vector<int> defaultStyled;  // buttons drawn as the default (BS_DEFPUSHBUTTON)
    bool hasIcon = false;
    LRESULT defaultId = 0;
};

BoxFacts ReadBox(HWND box)
{
    BoxFacts facts;
    facts.title = Bytes936(WindowText(box));
    HWND text = GetDlgItem(box, 0xFFFF);
    facts.text = text ? Bytes936(WindowText(text)) : std::string("<no static 0xFFFF>");
    for (HWND child : ChildrenOf(box)) {
        const std::wstring name = ClassOf(child);
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        if (lstrcmpiW(name.c_str(), L"Button") == 0 && (style & WS_VISIBLE)) {
            facts.buttonIds.push_back(GetDlgCtrlID(child));
            if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                facts.defaultStyled.push_back(GetDlgCtrlID(child));
        }
        if (lstrcmpiW(name.c_str(), L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON)
            facts.hasIcon = true;
    }
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(box, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, 5000, &result))
        facts.defaultId = static_cast<LRESULT>(result);
    return facts;
}

std::string IdsText(const std::vector<int>& ids)
{
    std::string text;
    for (int id : ids)
        text += (text.empty() ? "" : ",") + std::to_string(id);
    return "[" + text + "]";
}

void CheckConfirmationBox(HWND box, const std::string& tag)
{
    const BoxFacts facts = ReadBox(box);
    CheckBytes(facts.text, CloseText, tag + ": confirmation text");
    CheckBytes(facts.title, CloseTitle, tag + ": confirmation title");
    const bool okCancel =
        facts.buttonIds.size() == 2 && ((facts.buttonIds[0] == IDOK && facts.buttonIds[1] == IDCANCEL) ||
                                        (facts.buttonIds[0] == IDCANCEL && facts.buttonIds[1] == IDOK));
    Check(okCancel, tag + ": buttons are OK and Cancel, got " + IdsText(facts.buttonIds));
    Check(facts.hasIcon, tag + ": the box shows an icon");
    Check(facts.defaultStyled == std::vector<int>{IDCANCEL},
          tag + ": Cancel alone is drawn as the default button, got " + IdsText(facts.defaultStyled));
    const std::string reported =
        "DM_GETDEFID gives " +
        std::to_string(HIWORD(facts.defaultId) == DC_HASDEFID ? LOWORD(facts.defaultId) : 0);
    // Wine's message box answers DM_GETDEFID with IDOK whatever the default
    // is (Enter still takes the default there); Windows answers truly.
    if (UnderWine())
        Note(tag + ": " + reported + " (not checked under Wine)");
    else
        Check(HIWORD(facts.defaultId) == DC_HASDEFID && LOWORD(facts.defaultId) == IDCANCEL,
              tag + ": Cancel is the dialog's default, " + reported);
}

// Clicks a button of a box the way a mouse click would end in it.
bool Click(HWND box, int id)
{
    HWND button = GetDlgItem(box, id);
    if (!button)
        return false;
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &result) != 0;
}

void SendKeys(const std::vector<WORD>& down)
{
    std::vector<INPUT> inputs;
    for (WORD key : down) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        inputs.push_back(input);
    }
    for (auto key = down.rbegin(); key != down.rend(); ++key) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = *key;
        input.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void BringToFront(HWND hwnd)
{
    // The foreground lock lets a process that received the last input hand
    // the foreground on; a key press of our own makes this process that one.
    SendKeys({VK_SHIFT});
    SetForegroundWindow(hwnd);
    SetActiveWindow(hwnd);
    for (int i = 0; i < 20 && GetForegroundWindow() != hwnd; ++i)
        Sleep(50);
}

// The one box of the helper; the second request while one is open must not
// stack another on it.
HWND WaitForBox(const Helper& helper, DWORD milliseconds = Timeout)
{
    return WaitForWindow(helper, BoxClass, milliseconds);
}

// After Cancel: the box goes, the window and the process stay.
void CheckCancelled(const Helper& helper, HWND main, HWND box, const std::string& tag)
{
    Check(WaitUntilGone(box), tag + ": the box closes");
    // Long enough for an OK taken by mistake to have ended the process.
    Check(helper.WaitForExit(2000) == -1, tag + ": the helper still runs 2 s later");
    Check(IsWindow(main) && IsWindowVisible(main), tag + ": the progress window is still there");
    Check(TopLevelWindows(helper.process.dwProcessId, BoxClass).empty(), tag + ": no box is left open");
}

// --- Scenarios ---------------------------------------------------------------

bool CheckCursor(HWND main, HWND label);

LRESULT CALLBACK ProbeProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A small window of the driver's own, showing a system cursor of its class.
struct Probe {
    HWND hwnd = nullptr;
    long x, y;  // its centre on the screen
    Probe(const wchar_t* cursor, int left) : x(left + 30), y(230)
    {
        const std::wstring name = L"WindowDriverProbe" + std::to_wstring(left);
        WNDCLASSEXW probeClass = {};
        probeClass.cbSize = sizeof probeClass;
        probeClass.lpfnWndProc = ProbeProcedure;
        probeClass.hInstance = GetModuleHandleW(nullptr);
        probeClass.hCursor = LoadCursorW(nullptr, cursor);
        probeClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        probeClass.lpszClassName = name.c_str();
        RegisterClassExW(&probeClass);
        hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, name.c_str(), L"", WS_POPUP | WS_BORDER | WS_VISIBLE, left,
                               200, 60, 60, nullptr, nullptr, probeClass.hInstance, nullptr);
    }
    ~Probe()
    {
        if (hwnd)
            DestroyWindow(hwnd);
    }
};

// Keeps our windows answering (their cursor comes from their messages).
void PumpMessages(DWORD milliseconds)
{
    const ULONGLONG end = GetTickCount64() + milliseconds;
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

void WindowScenario(const std::wstring& exe)
{
    Helper helper;
    HWND main = StartAndWaitForMainWindow(helper, exe);
    if (!main)
        return;

    RECT outer = {};
    GetWindowRect(main, &outer);
    Check(SameRect(outer, 50, 50, 304, 101), "window rect is (50,50)-(304,101), got " + RectText(outer));
    RECT client = {};
    GetClientRect(main, &client);
    Check(client.right >= 244 && client.bottom >= 44,
          "client area holds 244 x 44, got " + Format("%ld x %ld", client.right, client.bottom, 0, 0));

    const LONG style = GetWindowLongW(main, GWL_STYLE);
    const LONG exStyle = GetWindowLongW(main, GWL_EXSTYLE);
    Note(Format("style 0x%08lx, extended style 0x%08lx", style, exStyle, 0, 0));
    Check((style & WS_POPUP) && !(style & WS_CHILD), "a pop-up, top-level window");
    Check((style & WS_BORDER) != 0, "thin border (WS_BORDER)");
    Check((style & WS_CAPTION) != WS_CAPTION && !(style & WS_DLGFRAME), "no caption (WS_DLGFRAME clear)");
    Check(!(style & WS_THICKFRAME), "no sizing frame");
    Check((style & WS_SYSMENU) != 0, "system menu style, for Alt+F4 and the taskbar's close");
    Check((exStyle & WS_EX_APPWINDOW) && !(exStyle & WS_EX_TOOLWINDOW), "taskbar button (WS_EX_APPWINDOW)");
    Check(GetWindow(main, GW_OWNER) == nullptr, "the window has no owner");
    CheckBytes(Bytes936(WindowText(main)), "", "title is empty");

    const std::vector<HWND> children = ChildrenOf(main);
    if (!Check(children.size() == 1, "one child window, got " + std::to_string(children.size())))
        return;
    HWND group = children[0];
    Check(ClassOf(group) == L"Button", "the child is of class Button");
    const LONG groupStyle = GetWindowLongW(group, GWL_STYLE);
    Check((groupStyle & BS_TYPEMASK) == BS_GROUPBOX, "the child is a group box");
    Check((groupStyle & WS_VISIBLE) != 0, "the group box is visible");
    Check(GetAncestor(group, GA_PARENT) == main, "the group box's parent is the window");
    const RECT groupRect = RectIn(group, main);
    Check(SameRect(groupRect, 8, 2, 244, 44), "group box at (8,2)-(244,44), got " + RectText(groupRect));
    CheckBytes(Bytes936(WindowText(group)), "", "group box caption is empty");

    const std::vector<HWND> grandchildren = ChildrenOf(group);
    if (!Check(grandchildren.size() == 1,
               "one window in the group box, got " + std::to_string(grandchildren.size())))
        return;
    HWND label = grandchildren[0];
    Check(ClassOf(label) == L"Static", "the label is of class Static");
    Check(GetAncestor(label, GA_PARENT) == group, "the label's parent is the group box");
    Check((GetWindowLongW(label, GWL_STYLE) & WS_VISIBLE) != 0, "the label is visible");
    const RECT labelRect = RectIn(label, main);
    Check(SameRect(labelRect, 19, 12, 236, 36),
          "label at (19,12)-(236,36) in the window, got " + RectText(labelRect));
    const RECT labelInGroup = RectIn(label, group);
    Check(SameRect(labelInGroup, 11, 10, 228, 34),
          "label at (11,10)-(228,34) in the group box, got " + RectText(labelInGroup));
    CheckBytes(Bytes936(WindowText(label)), LabelText, "label text");
    Check(ChildrenOf(label).empty(), "the label has no children");

    CheckCursor(main, label);

    // The shell script takes its screenshot while the window is up, and
    // compares the pointer's look over the label with the look over two
    // windows of ours, one with the wait cursor and one with the arrow.
    // It waits for this line.
    Probe wait(IDC_WAIT, 400), arrow(IDC_ARROW, 500);
    RECT r = {};
    GetWindowRect(label, &r);
    Note(Format("probes: label %ld %ld", (r.left + r.right) / 2, (r.top + r.bottom) / 2, 0, 0) +
         Format(" wait %ld %ld arrow %ld %ld", wait.x, wait.y, arrow.x, arrow.y));
    Note("window up for the screenshot");
    const char* hold = std::getenv("WINDOW_DRIVER_HOLD_MS");
    PumpMessages(hold ? static_cast<DWORD>(std::atoi(hold)) : 0);
    Check(helper.Running(), "the helper is still running at the end");
}

// The cursor handle of another process may be a different handle for the
// same system cursor, so each route says whether it could decide at all.
enum class Answer { Same, Different, Undecided };

const char* Name(Answer a)
{
    return a == Answer::Same ? "wait cursor" : a == Answer::Different ? "other cursor" : "undecided";
}

// The cursor's image bits, or empty when the handle is not readable here.
std::string CursorImage(HCURSOR cursor)
{
    ICONINFO info = {};
    if (!cursor || !GetIconInfo(cursor, &info))
        return std::string();
    std::string image;
    for (HBITMAP bitmap : {info.hbmMask, info.hbmColor}) {
        if (!bitmap)
            continue;
        BITMAP facts = {};
        GetObjectW(bitmap, sizeof facts, &facts);
        std::string bits(static_cast<size_t>(facts.bmWidthBytes) * facts.bmHeight, '\0');
        if (!bits.empty())
            bits.resize(static_cast<size_t>(GetBitmapBits(bitmap, static_cast<LONG>(bits.size()), &bits[0])));
        image += Format("%ldx%ld:", facts.bmWidth, facts.bmHeight, 0, 0) + bits;
        DeleteObject(bitmap);
    }
    return image;
}

Answer Compare(HCURSOR seen, HCURSOR wait, HCURSOR arrow, const std::string& waitImage)
{
    if (seen == wait)
        return Answer::Same;
    if (seen == arrow)
        return Answer::Different;
    const std::string image = CursorImage(seen);
    if (image.empty() || waitImage.empty())
        return Answer::Undecided;
    return image == waitImage ? Answer::Same : Answer::Different;
}

bool CheckCursor(HWND main, HWND label)
{
    HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    const std::string waitImage = CursorImage(wait);
    Note("own IDC_WAIT handle " + Hex(std::string(reinterpret_cast<char*>(&wait), sizeof wait)) + ", image " +
         std::to_string(waitImage.size()) + " bytes");

    // Route 1: the window class's cursor, read across the process boundary.
    HCURSOR classCursor = reinterpret_cast<HCURSOR>(GetClassLongPtrW(main, GCLP_HCURSOR));
    const Answer byClass = Compare(classCursor, wait, arrow, waitImage);
    Note(std::string("class cursor handle ") +
         Hex(std::string(reinterpret_cast<char*>(&classCursor), sizeof classCursor)) + ": " + Name(byClass));

    // Route 2: the cursor shown with the pointer over the label.
    BringToFront(main);
    RECT r = {};
    GetWindowRect(label, &r);
    POINT before = {};
    GetCursorPos(&before);
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    // A little move makes the system ask the window for its cursor again.
    Sleep(200);
    SetCursorPos((r.left + r.right) / 2 + 1, (r.top + r.bottom) / 2);
    Sleep(500);
    CURSORINFO shown = {};
    shown.cbSize = sizeof shown;
    Answer byPointer = Answer::Undecided;
    if (GetCursorInfo(&shown) && (shown.flags & CURSOR_SHOWING))
        byPointer = Compare(shown.hCursor, wait, arrow, waitImage);
    Note(std::string("cursor over the label, handle ") +
         Hex(std::string(reinterpret_cast<char*>(&shown.hCursor), sizeof shown.hCursor)) + ": " +
         Name(byPointer));
    SetCursorPos(before.x, before.y);

    if (byClass == Answer::Undecided && byPointer == Answer::Undecided) {
        // Wine keeps cursor objects per process: nothing here can tell them apart.
        Note("SKIP cursor: no route can read the helper's cursor from this process");
        return true;
    }
    bool good = true;
    if (byClass != Answer::Undecided)
        good &= Check(byClass == Answer::Same, "the window class's cursor is the wait cursor");
    if (byPointer != Answer::Undecided)
        good &= Check(byPointer == Answer::Same, "the pointer over the label shows the wait cursor");
    return good;
}

void CloseScenario(const std::wstring& exe)
{
    Helper helper;
    HWND main = StartAndWaitForMainWindow(helper, exe);
    if (!main)
        return;

    // 1. WM_CLOSE, answered with Cancel by a click.
    PostMessageW(main, WM_CLOSE, 0, 0);
    HWND box = WaitForBox(helper);
    if (!Check(box != nullptr, "WM_CLOSE: a confirmation box appears"))
        return;
    Check(GetWindow(box, GW_OWNER) == main, "WM_CLOSE: the box belongs to the progress window");
    CheckConfirmationBox(box, "WM_CLOSE");
    PostMessageW(main, WM_CLOSE, 0, 0);
    Sleep(1000);
    Check(TopLevelWindows(helper.process.dwProcessId, BoxClass).size() == 1,
          "a close request while the box is open adds no second box");
    Check(Click(box, IDCANCEL), "WM_CLOSE: Cancel clicked");
    CheckCancelled(helper, main, box, "WM_CLOSE then Cancel");

    // 2. The taskbar's way, answered with Enter, which must take the default.
    PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    box = WaitForBox(helper);
    if (!Check(box != nullptr, "SC_CLOSE: the confirmation box appears again"))
        return;
    CheckConfirmationBox(box, "SC_CLOSE");
    BringToFront(box);
    SendKeys({VK_RETURN});
    if (!WaitUntilGone(box, 3000)) {
        Note("Enter by SendInput did not reach the box; posting it to the focused button");
        HWND focus = GetDlgItem(box, IDCANCEL);
        GUITHREADINFO gui = {};
        gui.cbSize = sizeof gui;
        if (GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &gui) && gui.hwndFocus)
            focus = gui.hwndFocus;
        PostMessageW(focus, WM_KEYDOWN, VK_RETURN, 1);
        PostMessageW(focus, WM_KEYUP, VK_RETURN, 0xC0000001);
    } else {
        Note("Enter by SendInput reached the box");
    }
    CheckCancelled(helper, main, box, "SC_CLOSE then Enter");

    // 3. Alt+F4 with the window in front, answered with Cancel by WM_COMMAND.
    BringToFront(main);
    Note(std::string("progress window in front: ") + (GetForegroundWindow() == main ? "yes" : "no"));
    SendKeys({VK_MENU, VK_F4});
    box = WaitForBox(helper, 5000);
    if (Check(box != nullptr, "Alt+F4: the confirmation box appears again")) {
        CheckConfirmationBox(box, "Alt+F4");
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box, IDCANCEL)));
        CheckCancelled(helper, main, box, "Alt+F4 then Cancel");
    }

    // 4. And OK ends the program with exit code 0.
    PostMessageW(main, WM_CLOSE, 0, 0);
    box = WaitForBox(helper);
    if (!Check(box != nullptr, "WM_CLOSE: the confirmation box appears once more"))
        return;
    CheckConfirmationBox(box, "last WM_CLOSE");
    Check(Click(box, IDOK), "OK clicked");
    const long code = helper.WaitForExit(5000);
    Check(code == 0, "after OK the helper ends within 5 s with exit code 0, got " + std::to_string(code));
}

void ErrorScenario(const std::wstring& exe)
{
    Helper helper;
    if (!Check(helper.Start(exe), "Update.exe starts"))
        return;
    HWND box = WaitForBox(helper);
    if (!Check(box != nullptr, "the error box appears"))
        return;
    Check(!TopLevelWindows(helper.process.dwProcessId, MainClass).empty(),
          "the progress window is up behind the box");
    const BoxFacts facts = ReadBox(box);
    CheckBytes(facts.text, ErrorText, "error text");
    CheckBytes(facts.title, ErrorTitle, "error title");
    Check(facts.buttonIds.size() == 1 && facts.buttonIds[0] == IDOK,
          "one button, OK, got " + IdsText(facts.buttonIds));
    Check(facts.hasIcon, "the box shows an icon");
    Check(facts.defaultStyled == std::vector<int>{IDOK}, "OK is the default button");
    Sleep(500);
    Check(helper.Running() && IsWindow(box), "the helper waits for the answer");
    Check(Click(box, IDOK), "OK clicked");
    const long code = helper.WaitForExit(Timeout);
    Check(code == 0, "the helper ends with exit code 0, got " + std::to_string(code));
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_driver window|close|error <path to Update.exe>\n");
        return 2;
    }
    const std::wstring scenario = argv[1];
    const std::wstring exe = argv[2];
    if (GetFileAttributesW(exe.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "window_driver: no such file\n");
        return 2;
    }
    if (scenario == L"window")
        WindowScenario(exe);
    else if (scenario == L"close")
        CloseScenario(exe);
    else if (scenario == L"error")
        ErrorScenario(exe);
    else {
        std::fprintf(stderr, "window_driver: unknown scenario\n");
        return 2;
    }
    std::printf("window_driver: %d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
