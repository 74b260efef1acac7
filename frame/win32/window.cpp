// The progress window: its class, its procedure, the message loop and the
// message boxes.
#include "win32.h"

namespace {

HWND mainWindow = nullptr;
const WindowDescription* window = nullptr;
UniqueFont labelFont;
bool confirming = false;
bool created = false;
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

// No exception may unwind through the system's frames around a window
// procedure: one that reaches here ends the program the normal way.
template <typename Handler>
void RunHandler(Handler handler)
{
    try {
        handler();
    } catch (...) {
        EndProgram(0);
    }
}

LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case CreatedMessage:
        // Anyone can post WM_APP; the update starts once.
        if (!created && window->onCreated) {
            created = true;
            RunHandler(window->onCreated);
        }
        return 0;
    case WM_CLOSE:
        // One confirmation at a time: a second request while it is open is
        // refused. While the worker's error box is open the window is
        // disabled, and a close then could keep the main program from being
        // started.
        if (!confirming && IsWindowEnabled(hwnd) && window->onQueryClose) {
            confirming = true;
            bool close = false;
            RunHandler([&close] { close = window->onQueryClose(); });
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

}  // namespace

void ShowStartupWindow(const WindowDescription& description)
{
    window = &description;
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

int ShowMessageBox(const Text& message, unsigned style, const Text& title)
{
    // Owned by the window from either thread, so that it is modal to it and
    // the window cannot be closed behind it.
    const int button = MessageBoxW(mainWindow, ToWide(message).c_str(), ToWide(title).c_str(), style);
    if (button == 0)
        return -1;  // no box could be shown: no answer, least of all OK
    return button == IDOK ? 0 : button;
}

void HideStartupWindow()
{
    if (mainWindow)
        ShowWindow(mainWindow, SW_HIDE);
}

void HideStartupWindowSoon()
{
    if (mainWindow)
        ShowWindowAsync(mainWindow, SW_HIDE);
}
