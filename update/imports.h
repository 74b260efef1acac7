// The DLLs a program names in its import tables, read from its file.
#pragma once

#include <vector>

#include "../frame/services.h"

// The file names in the import table and the delay-load import table of a
// PE32 or PE32+ program, byte for byte as stored (no case folding), each
// once, in the order the tables give them. Only plain names: one with a
// path or a drive is not a file of the program's folder. A file that is
// not a program, or one that is damaged, gives what could be read safely,
// often nothing. Reads a few small blocks, however large the file.
std::vector<Text> DllsImportedFrom(const Text& programPath);
