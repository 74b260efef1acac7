// Holds a file open for a while, so that nobody can open it in a way the
// share mode forbids: "hold_file <path> <milliseconds> [read|none|rw]".
//   read  shared for reading only (the default): nobody can write it
//   none  not shared: nobody can open it at all
//   rw    shared for reading and writing, not for deleting: nobody can
//         delete, rename or replace it
// Creates "<path>.held" once the file is open.
#include <windows.h>

#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    const std::wstring mode = argc == 4 ? argv[3] : L"read";
    DWORD share = FILE_SHARE_READ;
    if (mode == L"none")
        share = 0;
    else if (mode == L"rw")
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    else if (mode != L"read")
        return 2;
    HANDLE file =
        CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
