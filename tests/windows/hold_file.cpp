// Holds a file open for a while, shared for reading only, so that nobody can
// open it for writing: "hold_file <path> <milliseconds>". Creates
// "<path>.held" once the file is open.
#include <windows.h>

#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 2;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    const std::wstring marker = std::wstring(argv[1]) + L".held";
    CloseHandle(CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    CloseHandle(file);
    DeleteFileW(marker.c_str());
    return 0;
}
