// What the program keeps of the C++ runtime's error paths under MinGW.
// The linker wraps these (see CMakeLists.txt), so that the library's own
// versions stay out of the exe: the verbose terminate handler brings in the
// demangler and MinGW's printf, the std::__throw_* helpers the exception
// classes with their copy-on-write strings (about 130 KB together).
// Every error of the library still throws, as std::bad_alloc: the program
// only ever catches "...", and a length or range error here can only come
// from running out of room. A GUI program has no stderr for the terminate
// message, so the handler only aborts, as the library's does after it.
// Kept ("used") through link-time optimisation: the program's own string
// code (lean_string.h) calls them only once the linker has wrapped them.
#include <cstdlib>
#include <new>

extern "C" {

[[noreturn]] __attribute__((used)) void __wrap__ZN9__gnu_cxx27__verbose_terminate_handlerEv()
{
    std::abort();
}

[[noreturn]] __attribute__((used)) void __wrap__ZSt17__throw_bad_allocv()
{
    throw std::bad_alloc();
}

[[noreturn]] __attribute__((used)) void __wrap__ZSt28__throw_bad_array_new_lengthv()
{
    throw std::bad_alloc();
}

[[noreturn]] __attribute__((used)) void __wrap__ZSt19__throw_logic_errorPKc(const char*)
{
    throw std::bad_alloc();
}

[[noreturn]] __attribute__((used)) void __wrap__ZSt20__throw_length_errorPKc(const char*)
{
    throw std::bad_alloc();
}

[[noreturn]] __attribute__((used)) void __wrap__ZSt20__throw_out_of_rangePKc(const char*)
{
    throw std::bad_alloc();
}

[[noreturn]] __attribute__((used)) void __wrap__ZSt24__throw_out_of_range_fmtPKcz(const char*, ...)
{
    throw std::bad_alloc();
}

[[noreturn]] __attribute__((used)) void __wrap__ZSt24__throw_invalid_argumentPKc(const char*)
{
    throw std::bad_alloc();
}
}
