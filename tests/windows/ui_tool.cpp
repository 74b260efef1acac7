// Answers the helper's boxes for the end-to-end tests.
//   ui_tool error-box <folder>      wait for the error box, check its texts, press OK
//   ui_tool close-confirm <folder>  ask the progress window to close, confirm with OK
//   ui_tool wait-window <folder>    wait until the progress window is on screen
// Only windows of programs that run from below <folder> count, so that tests
// running side by side do not answer each other's boxes.
// Texts are compared as code page 936 bytes (the literals here are compiled
// to that code page).
#include <windows.h>

#include <cstdio>
#include <string>

static const wchar_t* ProgressClass = L"UpdateHelperProgressWindow";

static std::wstring folder;

// Two minutes in 100 ms rounds: on a loaded machine a box can be slow to come,
// and the tests stop this tool as soon as the helper has ended.
static const int WaitRounds = 1200;

static bool OursToAnswer(HWND hwnd)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    wchar_t image[4096];
    DWORD size = 4096;
    const bool known = QueryFullProcessImageNameW(process, 0, image, &size) != 0;
    CloseHandle(process);
    return known && CompareStringOrdinal(image, static_cast<int>(folder.size()), folder.c_str(),
                                         static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

static std::string Text936(HWND hwnd)
{
    wchar_t buffer[1024];
    const int n = GetWindowTextW(hwnd, buffer, 1024);
    std::string text(static_cast<size_t>(n) * 2 + 1, '\0');
    const int m =
        WideCharToMultiByte(936, 0, buffer, n, &text[0], static_cast<int>(text.size()), nullptr, nullptr);
    text.resize(m > 0 ? static_cast<size_t>(m) : 0);
    return text;
}

struct Search {
    std::string title;
    HWND found;
};

static BOOL CALLBACK FindBox(HWND hwnd, LPARAM parameter)
{
    Search* search = reinterpret_cast<Search*>(parameter);
    wchar_t cls[64];
    GetClassNameW(hwnd, cls, 64);
    if (lstrcmpW(cls, L"#32770") == 0 && IsWindowVisible(hwnd) && Text936(hwnd) == search->title &&
        OursToAnswer(hwnd)) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

static HWND WaitForBox(const std::string& title)
{
    for (int i = 0; i < WaitRounds; ++i) {
        Search search{title, nullptr};
        EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return search.found;
        Sleep(100);
    }
    return nullptr;
}

static BOOL CALLBACK FindProgressWindow(HWND hwnd, LPARAM parameter)
{
    wchar_t cls[64];
    GetClassNameW(hwnd, cls, 64);
    if (lstrcmpW(cls, ProgressClass) == 0 && IsWindowVisible(hwnd) && OursToAnswer(hwnd)) {
        *reinterpret_cast<HWND*>(parameter) = hwnd;
        return FALSE;
    }
    return TRUE;
}

static HWND WaitForProgressWindow()
{
    for (int i = 0; i < WaitRounds; ++i) {
        HWND found = nullptr;
        EnumWindows(FindProgressWindow, reinterpret_cast<LPARAM>(&found));
        if (found)
            return found;
        Sleep(100);
    }
    return nullptr;
}

static int Answer(HWND box, const std::string& message, int button)
{
    const std::string shown = Text936(GetDlgItem(box, 0xFFFF));
    if (shown != message) {
        std::printf("not ok - box text differs: got %u bytes\n", static_cast<unsigned>(shown.size()));
        std::fflush(stdout);
        return 1;
    }
    // Said before the click: the helper may end at once, and the test then
    // stops this tool.
    std::printf("ok - box answered\n");
    std::fflush(stdout);
    SendMessageW(GetDlgItem(box, button), BM_CLICK, 0, 0);
    return 0;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 2;
    const std::wstring command = argv[1];
    folder = argv[2];
    // Lets a test see that this tool runs before it starts the helper.
    std::printf("# ready\n");
    std::fflush(stdout);
    if (command == L"error-box") {
        HWND box = WaitForBox("错误");
        if (!box) {
            std::printf("not ok - no error box\n");
            return 1;
        }
        return Answer(box, "升级复制模块出现未知错误,请重试!", IDOK);
    }
    if (command == L"wait-window")
        return WaitForProgressWindow() ? 0 : 1;
    if (command == L"close-confirm") {
        HWND window = WaitForProgressWindow();
        if (!window)
            return 1;
        PostMessageW(window, WM_CLOSE, 0, 0);
        HWND box = WaitForBox("警告");
        if (!box) {
            std::printf("not ok - no confirmation\n");
            return 1;
        }
        return Answer(box, "抱歉!正在更新文件,为防止文件读写错误,不建议您关闭此程序!\r\n\r\n确定要关闭吗?",
                      IDOK);
    }
    return 2;
}
