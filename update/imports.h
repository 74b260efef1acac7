// TEMPORARY stand-in until the import reader lands.
#pragma once
#include <vector>

#include "../frame/services.h"

inline std::vector<Text> DllsImportedFrom(const Text&)
{
    return {};
}
