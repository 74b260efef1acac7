// Holds Wine's desktop open for a whole test run. Wine closes its desktop
// when the last program that uses it ends and starts it again for the next
// one; the tests should not depend on how well a program that arrives just
// then fares. The window is never shown, so no test sees it.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    HWND window =
        CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}
