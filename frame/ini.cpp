// Private-profile text, edited in place.
//
// Reading follows GetPrivateProfileString: a line is trimmed of blanks; a
// line starting with '[' and holding a ']' opens a section named by what lies
// between the '[' and the last ']'; any other non-blank line is a key, with a
// value when it holds an '='. Lines before the first section belong to none.
// Only the first section of a name is looked at, and in it the first key of
// a name; a key line without '=' has no value (the caller gets its default).
//
// Writing keeps every byte the edit does not need: the value of the key
// found is replaced where it stands, a new key goes after the last non-blank
// line of its section (blank lines separating sections stay where they are),
// and a new section goes at the end of the file, without a blank line before
// it. The file's first line end (CR LF, LF or CR) is used for new lines; CR LF
// when the file has none.
//
// Names and values are never mixed with other encodings: code page 936 bytes
// stay bytes, UTF-16 code units stay code units.
#include "frame/ini.h"

#include <cstddef>
#include <type_traits>

namespace {

// Code page 936: a lead byte and the byte after it form one character when
// that byte is a valid trail byte. The trail range holds '[' ']' '@' and the
// ASCII letters, so scanning and case folding must step over whole
// characters; the bytes that matter for the line structure (blanks, CR, LF,
// '=', quotes) are all below 0x40 and can be searched for directly.
struct Cp936 {
    static std::size_t CharLength(const std::string& s, std::size_t i, std::size_t end)
    {
        const unsigned char lead = static_cast<unsigned char>(s[i]);
        if (lead >= 0x81 && lead <= 0xFE && i + 1 < end) {
            const unsigned char trail = static_cast<unsigned char>(s[i + 1]);
            if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F)
                return 2;
        }
        return 1;  // ASCII, or a byte that is not part of a valid pair
    }
};

struct Utf16 {
    static std::size_t CharLength(const std::u16string&, std::size_t, std::size_t) { return 1; }
};

template <class Str>
struct Units;
template <>
struct Units<std::string> : Cp936 {
};
template <>
struct Units<std::u16string> : Utf16 {
};

template <class C>
unsigned Code(C c)
{
    return static_cast<typename std::make_unsigned<C>::type>(c);
}

// The platform's blanks: TAB, LF, VT, FF, CR, ^Z (DOS end of file), space.
template <class C>
bool IsBlank(C c)
{
    const unsigned u = Code(c);
    return (u >= 0x09 && u <= 0x0D) || u == 0x1A || u == 0x20;
}

template <class C>
bool IsLineEnd(C c)
{
    return c == C('\r') || c == C('\n');
}

template <class C>
unsigned FoldAscii(C c)
{
    const unsigned u = Code(c);
    return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
}

struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool empty() const { return begin == end; }
};

template <class Str>
Range Trim(const Str& s, Range r)
{
    while (r.begin < r.end && IsBlank(s[r.begin]))
        ++r.begin;
    while (r.end > r.begin && IsBlank(s[r.end - 1]))
        --r.end;
    return r;
}

// Case-insensitive for ASCII letters only; a double-byte character must
// match exactly, trail byte included.
template <class Str>
bool NamesEqual(const Str& a, Range ra, const Str& b, Range rb)
{
    if (ra.end - ra.begin != rb.end - rb.begin)
        return false;
    std::size_t i = ra.begin;
    std::size_t j = rb.begin;
    while (i < ra.end) {
        const std::size_t n = Units<Str>::CharLength(a, i, ra.end);
        if (n == 1) {
            if (FoldAscii(a[i]) != FoldAscii(b[j]))
                return false;
        } else if (a.compare(i, n, b, j, n) != 0) {
            return false;
        }
        i += n;
        j += n;
    }
    return true;
}

struct Line {
    Range text;        // without its line end
    std::size_t next;  // where the following line starts
    bool terminated() const { return next != text.end; }
};

template <class Str>
Line LineAt(const Str& s, std::size_t pos)
{
    using C = typename Str::value_type;
    std::size_t end = pos;
    while (end < s.size() && !IsLineEnd(s[end]))
        ++end;
    std::size_t next = end;
    if (next < s.size()) {
        next += (s[next] == C('\r') && next + 1 < s.size() && s[next + 1] == C('\n')) ? 2 : 1;
    }
    return Line{Range{pos, end}, next};
}

enum class Kind { kBlank, kSection, kKey };

struct Parsed {
    Kind kind = Kind::kBlank;
    Range name;              // section or key name, trimmed
    bool has_value = false;  // the key line holds an '='
    Range value;             // trimmed, quotes still on
};

template <class Str>
Parsed ParseLine(const Str& s, const Line& line)
{
    using C = typename Str::value_type;
    Parsed p;
    const Range t = Trim(s, line.text);
    if (t.empty())
        return p;

    if (s[t.begin] == C('[')) {
        std::size_t close = t.end;
        for (std::size_t i = t.begin; i < t.end; i += Units<Str>::CharLength(s, i, t.end)) {
            if (s[i] == C(']'))
                close = i;
        }
        if (close != t.end) {
            p.kind = Kind::kSection;
            p.name = Trim(s, Range{t.begin + 1, close});
            return p;
        }
        // No ']': the platform takes the line as a key.
    }

    p.kind = Kind::kKey;
    std::size_t eq = t.begin;
    while (eq < t.end && s[eq] != C('='))
        ++eq;
    if (eq == t.end) {
        p.name = t;
        return p;
    }
    p.name = Trim(s, Range{t.begin, eq});
    p.has_value = true;
    p.value = Trim(s, Range{eq + 1, t.end});
    if (p.value.empty())
        p.value = Range{eq + 1, eq + 1};
    return p;
}

struct Found {
    bool section = false;  // the first section of the name
    Line last;             // its last non-blank line (the header when empty)
    bool key = false;      // the first key of the name in it
    Line key_line;
    Parsed entry;
};

template <class Str>
Found Find(const Str& s, const Str& section, Range rs, const Str& key, Range rk)
{
    Found f;
    for (std::size_t pos = 0; pos < s.size();) {
        const Line line = LineAt(s, pos);
        pos = line.next;
        const Parsed p = ParseLine(s, line);
        if (p.kind == Kind::kSection) {
            if (f.section)
                break;  // left the section: the key is not in it
            if (NamesEqual(s, p.name, section, rs)) {
                f.section = true;
                f.last = line;
            }
        } else if (p.kind == Kind::kKey && f.section) {
            f.last = line;
            if (NamesEqual(s, p.name, key, rk)) {
                f.key = true;
                f.key_line = line;
                f.entry = p;
                break;
            }
        }
    }
    return f;
}

// The file's own line end, from its first line; CR LF for a file without one.
template <class Str>
Str LineEndOf(const Str& s)
{
    using C = typename Str::value_type;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == C('\n'))
            return Str(1, C('\n'));
        if (s[i] == C('\r')) {
            if (i + 1 < s.size() && s[i + 1] == C('\n'))
                break;
            return Str(1, C('\r'));
        }
    }
    return Str{C('\r'), C('\n')};
}

template <class Str>
std::optional<Str> Read(const Str& content, const Str& section, const Str& key)
{
    using C = typename Str::value_type;
    const Range rs = Trim(section, Range{0, section.size()});
    const Range rk = Trim(key, Range{0, key.size()});
    if (rs.empty() || rk.empty())
        return std::nullopt;

    const Found f = Find(content, section, rs, key, rk);
    if (!f.key || !f.entry.has_value)
        return std::nullopt;

    Range v = f.entry.value;
    // A matching pair of quotes around the value goes; a lone one stays.
    if (v.end - v.begin >= 2) {
        const C first = content[v.begin];
        if ((first == C('"') || first == C('\'')) && content[v.end - 1] == first) {
            ++v.begin;
            --v.end;
        }
    }
    return content.substr(v.begin, v.end - v.begin);
}

template <class Str>
Str Write(const Str& content, const Str& section, const Str& key, const Str& value)
{
    using C = typename Str::value_type;
    const Range rs = Trim(section, Range{0, section.size()});
    const Range rk = Trim(key, Range{0, key.size()});
    if (rs.empty() || rk.empty())
        return content;

    // Leading blanks of the value are dropped, as the platform does; a value
    // starting with a line break would otherwise split the line.
    std::size_t vb = 0;
    while (vb < value.size() && IsBlank(value[vb]))
        ++vb;
    const Str new_value = value.substr(vb);
    const Str key_name = key.substr(rk.begin, rk.end - rk.begin);
    const Str eol = LineEndOf(content);

    const Found f = Find(content, section, rs, key, rk);
    Str out;
    out.reserve(content.size() + section.size() + key.size() + value.size() + 8);

    if (f.key) {
        // In place: the key's spelling, the blanks around '=' and anything after
        // the value's trimmed end stay.
        std::size_t cut_begin;
        std::size_t cut_end;
        Str insert;
        if (f.entry.has_value) {
            cut_begin = f.entry.value.begin;
            cut_end = f.entry.value.end;
        } else {
            cut_begin = cut_end = f.entry.name.end;
            insert.push_back(C('='));
        }
        insert += new_value;
        out.append(content, 0, cut_begin);
        out += insert;
        out.append(content, cut_end, Str::npos);
        return out;
    }

    if (f.section) {
        const std::size_t at = f.last.next;
        out.append(content, 0, at);
        if (!f.last.terminated())
            out += eol;
        out += key_name;
        out.push_back(C('='));
        out += new_value;
        out += eol;
        out.append(content, at, Str::npos);
        return out;
    }

    out = content;
    if (!out.empty() && !IsLineEnd(out.back()))
        out += eol;
    out.push_back(C('['));
    out.append(section, rs.begin, rs.end - rs.begin);
    out.push_back(C(']'));
    out += eol;
    out += key_name;
    out.push_back(C('='));
    out += new_value;
    out += eol;
    return out;
}

}  // namespace

std::optional<std::string> IniRead(const std::string& content, const std::string& section,
                                   const std::string& key)
{
    return Read(content, section, key);
}

std::string IniWrite(const std::string& content, const std::string& section, const std::string& key,
                     const std::string& value)
{
    return Write(content, section, key, value);
}

std::optional<std::u16string> IniRead(const std::u16string& content, const std::u16string& section,
                                      const std::u16string& key)
{
    return Read(content, section, key);
}

std::u16string IniWrite(const std::u16string& content, const std::u16string& section,
                        const std::u16string& key, const std::u16string& value)
{
    return Write(content, section, key, value);
}
