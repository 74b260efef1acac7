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

#include "frame/cp936.h"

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
        // Within the range: a pair cut by its end counts as single bytes.
        return i + 1 < end ? CharacterLength936(s, i) : 1;
    }
};

struct Utf16 {
    static std::size_t CharLength(const std::u16string&, std::size_t, std::size_t) { return 1; }
};

template <class String>
struct Units;
template <>
struct Units<std::string> : Cp936 {
};
template <>
struct Units<std::u16string> : Utf16 {
};

template <class CodeUnit>
unsigned Code(CodeUnit c)
{
    return static_cast<typename std::make_unsigned<CodeUnit>::type>(c);
}

// The platform's blanks: TAB, LF, VT, FF, CR, ^Z (DOS end of file), space.
template <class CodeUnit>
bool IsBlank(CodeUnit c)
{
    const unsigned u = Code(c);
    return (u >= 0x09 && u <= 0x0D) || u == 0x1A || u == 0x20;
}

template <class CodeUnit>
bool IsLineEnd(CodeUnit c)
{
    return c == CodeUnit('\r') || c == CodeUnit('\n');
}

template <class CodeUnit>
unsigned FoldAscii(CodeUnit c)
{
    const unsigned u = Code(c);
    return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
}

struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool Empty() const { return begin == end; }
};

template <class String>
Range Trim(const String& s, Range r)
{
    while (r.begin < r.end && IsBlank(s[r.begin]))
        ++r.begin;
    while (r.end > r.begin && IsBlank(s[r.end - 1]))
        --r.end;
    return r;
}

// Case-insensitive for ASCII letters only; a double-byte character must
// match exactly, trail byte included.
template <class String>
bool NamesEqual(const String& a, Range ra, const String& b, Range rb)
{
    if (ra.end - ra.begin != rb.end - rb.begin)
        return false;
    std::size_t i = ra.begin;
    std::size_t j = rb.begin;
    while (i < ra.end) {
        const std::size_t n = Units<String>::CharLength(a, i, ra.end);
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
    bool Terminated() const { return next != text.end; }
};

template <class String>
Line LineAt(const String& s, std::size_t pos)
{
    using CodeUnit = typename String::value_type;
    std::size_t end = pos;
    while (end < s.size() && !IsLineEnd(s[end]))
        ++end;
    std::size_t next = end;
    if (next < s.size()) {
        next += (s[next] == CodeUnit('\r') && next + 1 < s.size() && s[next + 1] == CodeUnit('\n')) ? 2 : 1;
    }
    return Line{Range{pos, end}, next};
}

enum class Kind { Blank, Section, Key };

struct Parsed {
    Kind kind = Kind::Blank;
    Range name;             // section or key name, trimmed
    bool hasValue = false;  // the key line holds an '='
    Range value;            // trimmed, quotes still on
};

template <class String>
Parsed ParseLine(const String& s, const Line& line)
{
    using CodeUnit = typename String::value_type;
    Parsed p;
    const Range t = Trim(s, line.text);
    if (t.Empty())
        return p;

    if (s[t.begin] == CodeUnit('[')) {
        std::size_t close = t.end;
        for (std::size_t i = t.begin; i < t.end; i += Units<String>::CharLength(s, i, t.end)) {
            if (s[i] == CodeUnit(']'))
                close = i;
        }
        if (close != t.end) {
            p.kind = Kind::Section;
            p.name = Trim(s, Range{t.begin + 1, close});
            return p;
        }
        // No ']': the platform takes the line as a key.
    }

    p.kind = Kind::Key;
    std::size_t eq = t.begin;
    while (eq < t.end && s[eq] != CodeUnit('='))
        ++eq;
    if (eq == t.end) {
        p.name = t;
        return p;
    }
    p.name = Trim(s, Range{t.begin, eq});
    p.hasValue = true;
    p.value = Trim(s, Range{eq + 1, t.end});
    if (p.value.Empty())
        p.value = Range{eq + 1, eq + 1};
    return p;
}

struct Found {
    bool section = false;  // the first section of the name
    Line last;             // its last non-blank line (the header when empty)
    bool key = false;      // the first key of the name in it
    Line keyLine;
    Parsed entry;
};

template <class String>
Found Find(const String& s, const String& section, Range rs, const String& key, Range rk)
{
    Found f;
    for (std::size_t pos = 0; pos < s.size();) {
        const Line line = LineAt(s, pos);
        pos = line.next;
        const Parsed p = ParseLine(s, line);
        if (p.kind == Kind::Section) {
            if (f.section)
                break;  // left the section: the key is not in it
            if (NamesEqual(s, p.name, section, rs)) {
                f.section = true;
                f.last = line;
            }
        } else if (p.kind == Kind::Key && f.section) {
            f.last = line;
            if (NamesEqual(s, p.name, key, rk)) {
                f.key = true;
                f.keyLine = line;
                f.entry = p;
                break;
            }
        }
    }
    return f;
}

// The file's own line end, from its first line; CR LF for a file without one.
template <class String>
String LineEndOf(const String& s)
{
    using CodeUnit = typename String::value_type;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == CodeUnit('\n'))
            return String(1, CodeUnit('\n'));
        if (s[i] == CodeUnit('\r')) {
            if (i + 1 < s.size() && s[i + 1] == CodeUnit('\n'))
                break;
            return String(1, CodeUnit('\r'));
        }
    }
    return String{CodeUnit('\r'), CodeUnit('\n')};
}

template <class String>
std::optional<String> Read(const String& content, const String& section, const String& key)
{
    using CodeUnit = typename String::value_type;
    const Range rs = Trim(section, Range{0, section.size()});
    const Range rk = Trim(key, Range{0, key.size()});
    if (rs.Empty() || rk.Empty())
        return std::nullopt;

    const Found f = Find(content, section, rs, key, rk);
    if (!f.key || !f.entry.hasValue)
        return std::nullopt;

    Range v = f.entry.value;
    // A matching pair of quotes around the value goes; a lone one stays.
    if (v.end - v.begin >= 2) {
        const CodeUnit first = content[v.begin];
        if ((first == CodeUnit('"') || first == CodeUnit('\'')) && content[v.end - 1] == first) {
            ++v.begin;
            --v.end;
        }
    }
    return content.substr(v.begin, v.end - v.begin);
}

template <class String>
String Write(const String& content, const String& section, const String& key, const String& value)
{
    using CodeUnit = typename String::value_type;
    const Range rs = Trim(section, Range{0, section.size()});
    const Range rk = Trim(key, Range{0, key.size()});
    if (rs.Empty() || rk.Empty())
        return content;

    // Leading blanks of the value are dropped, as the platform does; a value
    // starting with a line break would otherwise split the line.
    std::size_t vb = 0;
    while (vb < value.size() && IsBlank(value[vb]))
        ++vb;
    const String newValue = value.substr(vb);
    const String keyName = key.substr(rk.begin, rk.end - rk.begin);
    const String eol = LineEndOf(content);

    const Found f = Find(content, section, rs, key, rk);
    String out;
    out.reserve(content.size() + section.size() + key.size() + value.size() + 8);

    if (f.key) {
        // In place: the key's spelling, the blanks around '=' and anything after
        // the value's trimmed end stay.
        std::size_t cutBegin;
        std::size_t cutEnd;
        String insert;
        if (f.entry.hasValue) {
            cutBegin = f.entry.value.begin;
            cutEnd = f.entry.value.end;
        } else {
            cutBegin = cutEnd = f.entry.name.end;
            insert.push_back(CodeUnit('='));
        }
        insert += newValue;
        out.append(content, 0, cutBegin);
        out += insert;
        out.append(content, cutEnd, String::npos);
        return out;
    }

    if (f.section) {
        const std::size_t at = f.last.next;
        out.append(content, 0, at);
        if (!f.last.Terminated())
            out += eol;
        out += keyName;
        out.push_back(CodeUnit('='));
        out += newValue;
        out += eol;
        out.append(content, at, String::npos);
        return out;
    }

    out = content;
    if (!out.empty() && !IsLineEnd(out.back()))
        out += eol;
    out.push_back(CodeUnit('['));
    out.append(section, rs.begin, rs.end - rs.begin);
    out.push_back(CodeUnit(']'));
    out += eol;
    out += keyName;
    out.push_back(CodeUnit('='));
    out += newValue;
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
