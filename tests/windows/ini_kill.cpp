// Rewrites one INI entry again and again through the helper's own
// WriteIniValue, so that a test can kill it at any moment:
// "ini_kill <file> <rounds>". Round i writes the value "<i>:" followed by
// i % 97 letters, so that the file grows and shrinks.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "frame/services.h"

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 2;
    char file[4096];
    if (!WideCharToMultiByte(936, 0, argv[1], -1, file, sizeof file, nullptr, nullptr))
        return 2;
    const int rounds = _wtoi(argv[2]);
    for (int i = 0; i < rounds; ++i) {
        const Text value = std::to_string(i) + ":" + std::string(static_cast<size_t>(i % 97), 'v');
        if (!WriteIniValue(file, "版本", "版本号", value))
            return 1;
    }
    return 0;
}
