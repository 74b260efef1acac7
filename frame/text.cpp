// Text routines on code page 936 bytes: positions count bytes, and a double-
// byte character is never split or matched in its middle.
#include "services.h"

static bool IsLeadByte936(unsigned char byte)
{
    return byte >= 0x81 && byte <= 0xFE;
}

static unsigned char FoldAscii(unsigned char byte)
{
    return (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// 0 when the sought text does not occur (or is empty); the settings file of
// an executable without "." is then named after the empty text.
int FindText(const Text& text, const Text& sought, int start, bool ignoreCase)
{
    if (sought.empty() || start < 1)
        return 0;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (i + 1 >= static_cast<size_t>(start) && n - i >= sought.size()) {
            size_t k = 0;
            bool trail = false;  // a trail byte is never folded
            for (; k < sought.size(); ++k) {
                unsigned char a = static_cast<unsigned char>(text[i + k]);
                unsigned char b = static_cast<unsigned char>(sought[k]);
                if (ignoreCase && !trail) {
                    a = FoldAscii(a);
                    b = FoldAscii(b);
                }
                if (a != b)
                    break;
                trail = !trail && IsLeadByte936(b);
            }
            if (k == sought.size())
                return static_cast<int>(i + 1);
        }
        const bool pair = IsLeadByte936(static_cast<unsigned char>(text[i])) && i + 1 < n;
        i += pair ? 2 : 1;
    }
    return 0;
}

Text LeftText(const Text& text, int count)
{
    if (count <= 0)
        return Text();
    return text.substr(0, static_cast<size_t>(count));
}
