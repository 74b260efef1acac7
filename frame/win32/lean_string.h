// Included before everything else in the helper's own code (see
// CMakeLists.txt). libstdc++ declares its std::string and std::wstring
// explicitly instantiated in the library, so a program that calls a few of
// their members links the library's whole instantiation (the PE linker
// keeps every function of an object whose .eh_frame it keeps): about 60 KB
// of the exe. The library's own switch for basic_string alone (-1, which
// its assertion mode sets) instantiates only the members the program uses;
// without _GLIBCXX_ASSERTIONS it adds no check.
#pragma once

#include <bits/c++config.h>

#undef _GLIBCXX_EXTERN_TEMPLATE
#define _GLIBCXX_EXTERN_TEMPLATE -1
