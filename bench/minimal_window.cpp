// The reference for the helper's start-up and memory: the least a Win32 GUI
// program does to show a small window with a line of text.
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
    HWND window = CreateWindowExW(0, L"MinimalWindow", L"Minimal", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 320, 120, nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    CreateWindowExW(0, L"STATIC", L"Please wait", WS_CHILD | WS_VISIBLE, 10, 10, 280, 20, window, nullptr,
                    instance, nullptr);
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
