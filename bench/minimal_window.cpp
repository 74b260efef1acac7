// The reference for the helper's start-up and memory: the least a Win32 GUI
// program does to show a small window with a line of text. Built with
// HELPER_WINDOW (and the helper's manifest, common controls 6), it shows the
// helper's own window instead: the same class and styles, a group box and a
// label in the same face, at the same places.
#include <windows.h>

#ifdef EXTRA_THREAD
// For bench/memory_parts.sh: one more thread that only waits, as the helper's
// worker does while its interpreter runs.
static DWORD WINAPI Idle(void*)
{
    Sleep(INFINITE);
    return 0;
}
#endif

static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"MinimalWindow";
    if (!RegisterClassW(&windowClass))
        return 1;
#ifdef HELPER_WINDOW
    LOGFONTW face = {};
    face.lfHeight = -12;
    face.lfWeight = FW_NORMAL;
    face.lfCharSet = GB2312_CHARSET;
    lstrcpyW(face.lfFaceName, L"SimSun");
    HFONT font = CreateFontIndirectW(&face);
    HWND window = CreateWindowExW(WS_EX_APPWINDOW, L"MinimalWindow", L"",
                                  WS_POPUP | WS_BORDER | WS_SYSMENU | WS_MINIMIZEBOX, 50, 50, 254, 51,
                                  nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    HWND group = CreateWindowExW(0, L"Button",
                                 L"\x5206\x7ec4\x6846"
                                 L"1",
                                 WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 8, 2, 236, 42, window, nullptr,
                                 instance, nullptr);
    HWND label =
        CreateWindowExW(0, L"Static",
                        L"\x65b0\x7248\x672c\x7a0b\x5e8f\x6587\x4ef6\x6b63\x5728"
                        L"\x66f4\x65b0\x4e2d,\x8bf7\x7a0d\x7b49....",
                        WS_CHILD | WS_VISIBLE | SS_LEFT, 11, 10, 217, 24, group, nullptr, instance, nullptr);
    SendMessageW(group, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    show = SW_SHOWNORMAL;
#else
    HWND window = CreateWindowExW(0, L"MinimalWindow", L"Minimal", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 320, 120, nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    CreateWindowExW(0, L"STATIC", L"Please wait", WS_CHILD | WS_VISIBLE, 10, 10, 280, 20, window, nullptr,
                    instance, nullptr);
#endif
#ifdef EXTRA_THREAD
    CloseHandle(CreateThread(nullptr, 0, Idle, nullptr, 0, nullptr));
#endif
    ShowWindow(window, show);
    UpdateWindow(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
