// The C++ runtime as the helper links it, its error paths wrapped:
//   runtime_check errors     each error of the library is thrown and caught
//   runtime_check terminate  an exception that leaves a noexcept function
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

static int failures = 0;

template <class Throws>
static void Caught(const char* what, Throws throws)
{
    bool caught = false;
    try {
        throws();
    } catch (...) {
        caught = true;
    }
    std::printf("%s - %s\n", caught ? "ok" : "not ok", what);
    failures += caught ? 0 : 1;
}

static volatile size_t huge = static_cast<size_t>(-1) / 2;
static const char* volatile none = nullptr;

#pragma GCC diagnostic ignored "-Wterminate"
static void Escapes() noexcept
{
    throw 1;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc > 1 && std::wcscmp(argv[1], L"terminate") == 0) {
        std::printf("terminating\n");
        std::fflush(stdout);
        Escapes();
        std::printf("still running\n");
        return 1;
    }
    Caught("substr past the end", [] { std::string("ab").substr(3); });
    Caught("wide substr past the end", [] { std::wstring(L"ab").substr(3); });
    Caught("vector at past the end", [] { std::vector<int>(2).at(2); });
    Caught("string longer than it can be", [] {
        std::string text;
        text.reserve(huge);
    });
    Caught("string from a null pointer", [] { std::string text(none); });
    Caught("vector longer than it can be", [] { std::vector<int> numbers(huge); });
    return failures;
}
