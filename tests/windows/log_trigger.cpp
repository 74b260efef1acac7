// Takes a file at a moment that only the helper's log shows, for the
// end-to-end tests: "log_trigger <log> <text> <path> <until> [fill]".
// Waits until <log> holds <text>, then creates <path> (and the folder it is
// in), which must not exist yet, and holds it shared for reading only, so
// that nobody can write it, until <until>: a number of milliseconds, or a
// text that the log holds after <text>. With "fill" it first writes zeros
// into the file until its volume is full. The file stays afterwards.
// Texts are compared as code page 936 bytes. Prints "# ready" once it
// watches the log, "ok - held" once it holds the file, "not ok - <why>"
// when it cannot; each wait lasts 60 s at most.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

static const DWORD PollMilliseconds = 2;
static const DWORD WaitLimitMilliseconds = 60000;

static std::string Text936(const wchar_t* wide)
{
    const int n = WideCharToMultiByte(936, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(n > 1 ? static_cast<size_t>(n - 1) : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(936, 0, wide, -1, &text[0], n, nullptr, nullptr);
    return text;
}

static std::string ReadLog(const wchar_t* path)
{
    // Shared every way: the helper appends while this reads.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

// Where <text> ends in the log, from <from> on; npos when it is not there
// within the wait.
static size_t WaitForText(const wchar_t* log, const std::string& text, size_t from)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < WaitLimitMilliseconds) {
        const std::string bytes = ReadLog(log);
        const size_t at = bytes.size() > from ? bytes.find(text, from) : std::string::npos;
        if (at != std::string::npos)
            return at + text.size();
        Sleep(PollMilliseconds);
    }
    return std::string::npos;
}

static void Say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

static unsigned long long Fill(HANDLE file)
{
    std::vector<char> zeros(65536, '\0');
    unsigned long long total = 0;
    for (DWORD chunk = 65536; chunk >= 256; chunk /= 16) {
        DWORD written = 0;
        while (WriteFile(file, zeros.data(), chunk, &written, nullptr) && written == chunk)
            total += written;
        total += written;
    }
    FlushFileBuffers(file);
    return total;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 5 && argc != 6)
        return 2;
    const bool fill = argc == 6 && std::wstring(argv[5]) == L"fill";
    if (argc == 6 && !fill)
        return 2;
    const wchar_t* log = argv[1];
    const std::wstring path = argv[3];
    const std::wstring until = argv[4];
    const bool untilText = until.find_first_not_of(L"0123456789") != std::wstring::npos;
    Say("# ready");
    const size_t seen = WaitForText(log, Text936(argv[2]), 0);
    if (seen == std::string::npos) {
        Say("not ok - the log never held the text");
        return 1;
    }
    const size_t slash = path.find_last_of(L'\\');
    if (slash != std::wstring::npos)
        CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("not ok - the file could not be created first (error %lu)\n", GetLastError());
        std::fflush(stdout);
        return 1;
    }
    if (fill) {
        std::printf("# filled with %llu bytes\n", Fill(file));
        std::fflush(stdout);
    }
    Say("ok - held");
    if (untilText) {
        if (WaitForText(log, Text936(until.c_str()), seen) == std::string::npos)
            Say("# the log never held the end text");
    } else {
        Sleep(static_cast<DWORD>(wcstoul(until.c_str(), nullptr, 10)));
    }
    CloseHandle(file);
    Say("# let go");
    return 0;
}
