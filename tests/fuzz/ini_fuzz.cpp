// libFuzzer target for the INI engine: arbitrary content and names, in code
// page 936 bytes and in UTF-16. Besides surviving the input, a write must
// read back, must leave every other key's reading alone, must touch no line
// end, and must be idempotent. No non-ASCII literals here: clang has no GBK
// execution charset.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frame/ini.h"

namespace {

template <class C>
unsigned Code(C c)
{
    return static_cast<typename std::make_unsigned<C>::type>(c);
}

template <class C>
bool Blank(C c)
{
    const unsigned u = Code(c);
    return (u >= 0x09 && u <= 0x0D) || u == 0x1A || u == 0x20;
}

template <class Str>
Str Trimmed(const Str& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && Blank(s[b]))
        ++b;
    while (e > b && Blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

template <class Str>
bool HasLineBreak(const Str& s)
{
    for (auto c : s) {
        if (c == '\r' || c == '\n')
            return true;
    }
    return false;
}

// Byte-wise ASCII fold: looser than the engine's, so names that differ here
// are different to the engine as well.
template <class Str>
bool LooselyEqual(const Str& a, const Str& b)
{
    const Str x = Trimmed(a), y = Trimmed(b);
    if (x.size() != y.size())
        return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        unsigned p = Code(x[i]), q = Code(y[i]);
        if (p >= 'A' && p <= 'Z')
            p += 32;
        if (q >= 'A' && q <= 'Z')
            q += 32;
        if (p != q)
            return false;
    }
    return true;
}

bool EndsWithLead(const std::string& s)
{
    return !s.empty() && Code(s.back()) >= 0x81 && Code(s.back()) <= 0xFE;
}
bool EndsWithLead(const std::u16string&)
{
    return false;
}

// Names and a value that a write can store so that they read back as given.
template <class Str>
bool Storable(const Str& section, const Str& key, const Str& value)
{
    const Str s = Trimmed(section), k = Trimmed(key);
    if (s.empty() || k.empty() || HasLineBreak(section) || HasLineBreak(key))
        return false;
    if (EndsWithLead(s))
        return false;  // the lead byte would swallow the ']'
    if (k[0] == '[' || k.find('=') != Str::npos)
        return false;
    if (HasLineBreak(value) || value != Trimmed(value))
        return false;
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
        return false;
    }
    return true;
}

template <class Str>
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

template <class Str>
void Exercise(const Str& content, const Str& section, const Str& key, const Str& value,
              const Str& other_section, const Str& other_key)
{
    const auto before = IniRead(content, section, key);
    if (before)
        Check<Str>(!HasLineBreak(*before));

    const Str out = IniWrite(content, section, key, value);

    // The edit is one span; it never removes a line end.
    std::size_t prefix = 0;
    while (prefix < content.size() && prefix < out.size() && content[prefix] == out[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < content.size() - prefix && suffix < out.size() - prefix &&
           content[content.size() - 1 - suffix] == out[out.size() - 1 - suffix]) {
        ++suffix;
    }
    Check<Str>(!HasLineBreak(content.substr(prefix, content.size() - prefix - suffix)));

    if (!Storable(section, key, value))
        return;
    Check<Str>(IniRead(out, section, key) == value);
    Check<Str>(IniWrite(out, section, key, value) == out);

    const bool same_section = LooselyEqual(section, other_section);
    if (!(same_section && LooselyEqual(key, other_key))) {
        Check<Str>(IniRead(out, other_section, other_key) == IniRead(content, other_section, other_key));
    }
}

std::u16string Widen(const std::string& bytes)
{
    std::u16string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<char16_t>(Code(bytes[i]) | Code(bytes[i + 1]) << 8));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool utf16 = in.ConsumeBool();
    const std::string section = in.ConsumeRandomLengthString(16);
    const std::string key = in.ConsumeRandomLengthString(16);
    const std::string value = in.ConsumeRandomLengthString(16);
    const std::string other_section = in.ConsumeRandomLengthString(16);
    const std::string other_key = in.ConsumeRandomLengthString(16);
    const std::string content = in.ConsumeRemainingBytesAsString();
    if (utf16) {
        Exercise(Widen(content), Widen(section), Widen(key), Widen(value), Widen(other_section),
                 Widen(other_key));
    } else {
        Exercise(content, section, key, value, other_section, other_key);
    }
    return 0;
}
