// Code page 936 characters: a lead byte and a valid trail byte form one
// character. The trail range holds "\" and the ASCII letters, so every scan
// of a code page 936 text steps over whole characters.
#pragma once

#include <cstddef>
#include <string>

inline bool IsLeadByte936(unsigned char byte)
{
    return byte >= 0x81 && byte <= 0xFE;
}

inline bool IsTrailByte936(unsigned char byte)
{
    return byte >= 0x40 && byte <= 0xFE && byte != 0x7F;
}

// 2 for a lead and trail pair at i, else 1 (ASCII, or a byte of no pair).
inline std::size_t CharacterLength936(const std::string& text, std::size_t i)
{
    if (i + 1 < text.size() && IsLeadByte936(static_cast<unsigned char>(text[i])) &&
        IsTrailByte936(static_cast<unsigned char>(text[i + 1])))
        return 2;
    return 1;
}

// Every byte ASCII or part of a lead and trail pair: no lone lead byte that
// a conversion could join with the next text's first byte (a quote, say).
inline bool IsWholeText936(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); i += CharacterLength936(text, i))
        if (static_cast<unsigned char>(text[i]) >= 0x80 && CharacterLength936(text, i) == 1)
            return false;
    return true;
}
