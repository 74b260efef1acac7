// Text routines on code page 936 bytes: positions count bytes, and a double-
// byte character is never split or matched in its middle.
#include "cp936.h"
#include "services.h"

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
    for (size_t i = 0; i < n; i += CharacterLength936(text, i)) {
        if (i + 1 < static_cast<size_t>(start) || n - i < sought.size())
            continue;
        size_t k = 0;
        while (k < sought.size()) {
            const size_t length = CharacterLength936(sought, k);
            if (length == 2) {  // a trail byte is never folded
                if (text.compare(i + k, 2, sought, k, 2) != 0)
                    break;
            } else {
                unsigned char a = static_cast<unsigned char>(text[i + k]);
                unsigned char b = static_cast<unsigned char>(sought[k]);
                if (ignoreCase) {
                    a = FoldAscii(a);
                    b = FoldAscii(b);
                }
                if (a != b)
                    break;
            }
            k += length;
        }
        if (k == sought.size())
            return static_cast<int>(i + 1);
    }
    return 0;
}

Text LeftText(const Text& text, int count)
{
    if (count <= 0)
        return Text();
    return text.substr(0, static_cast<size_t>(count));
}
