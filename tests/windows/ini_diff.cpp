// Differential check of the INI engine against the platform's private-profile
// functions. Each case's file is written to the folder given as argv[1]; the
// platform and the engine read (or write, then read back) the same bytes.
// A write is judged by what is read back, never by bytes: the platform
// rewrites the whole file its own way. For writes, each side also reads the
// file the other side wrote.
//
// Cases where the engine departs from the platform on purpose carry the
// reason; they must differ, and an agreement there counts as a failure so
// that stale reasons show up.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/ini.h"

using namespace std::string_literals;

namespace {

using Names = std::vector<std::pair<std::string, std::string>>;

struct Case {
    const char* what = "";
    std::string content;  // code page 936; turned into UTF-16 for UTF-16 cases
    std::string section;
    std::string key;
    bool write = false;
    std::string value;
    Names others;                   // keys whose reading a write must leave alone
    const char* differs = nullptr;  // why the platform answers otherwise
    bool utf16 = false;
};

Case R(const char* what, std::string content, std::string section, std::string key,
       const char* differs = nullptr)
{
    Case c;
    c.what = what;
    c.content = std::move(content);
    c.section = std::move(section);
    c.key = std::move(key);
    c.differs = differs;
    return c;
}

Case W(const char* what, std::string content, std::string section, std::string key, std::string value,
       Names others = {}, const char* differs = nullptr)
{
    Case c;
    c.what = what;
    c.content = std::move(content);
    c.section = std::move(section);
    c.key = std::move(key);
    c.write = true;
    c.value = std::move(value);
    c.others = std::move(others);
    c.differs = differs;
    return c;
}

Case U(Case c)
{
    c.utf16 = true;
    return c;
}

// Code page 936 characters built by hand: same lead byte, trail bytes that
// differ only by ASCII case.
const std::string kLao = "\xB0\x41";    // 癆 U+7646
const std::string kYin = "\xB0\x61";    // 癮 U+766E
const std::string kShang = "\x81\x41";  // 丄 U+4E04
const std::string kZha = "\x81\x61";    // 乤 U+4E64
const std::string kYi = "\x81\x5D";     // 乚 U+4E5A, trail byte ']'

const char* const kLonePair =
    "the platform pairs a lead byte with whatever byte follows; the engine leaves a lead byte "
    "before a non-trail byte alone";
const char* const kLoneByte =
    "the platform turns an invalid byte into '?' on its way through UTF-16; the engine keeps it";
const char* const kNul = "the platform's strings end at a NUL; the engine keeps NUL bytes";
const char* const kEmptyName = "the engine refuses empty names; the platform takes the unnamed leading part";

std::vector<Case> Cases()
{
    return {
        // Syntax
        R("plain entry", "[s]\r\nk=v\r\n", "s", "k"),
        R("missing section", "[s]\r\nk=v\r\n", "t", "k"),
        R("missing key", "[s]\r\nk=v\r\n", "s", "x"),
        R("key of another section", "[s]\r\n[t]\r\nk=v\r\n", "s", "k"),
        R("key before any section", "k=v\r\n[s]\r\n", "s", "k"),
        R("line without '='", "[s]\r\nk\r\n", "s", "k"),
        R("empty value", "[s]\r\nk=\r\n", "s", "k"),
        R("blank value", "[s]\r\nk=   \r\n", "s", "k"),
        R("value holding '='", "[s]\r\nk=a=b\r\n", "s", "k"),
        R("no comment syntax in values", "[s]\r\nk=1 ;c\r\n", "s", "k"),
        R("comment line hides nothing", "[s]\r\n;k=1\r\n", "s", "k"),
        R("comment line is a key", "[s]\r\n;k=1\r\n", "s", ";k"),
        R("key with inner blank", "[s]\r\nmy key=1\r\n", "s", "my key"),
        R("'[' without ']'", "[s\r\nk=v\r\n", "s", "k"),
        R("'[' key line", "[t]\r\n[s=v\r\n", "t", "[s"),
        R("text after ']'", "[s] junk\r\nk=v\r\n", "s", "k"),
        R("last ']' ends the name", "[a]b]\r\nk=v\r\n", "a]b", "k"),
        R("section line with '='", "[a=b]\r\nk=v\r\n", "a=b", "k"),
        R("Chinese names", "[更新]\r\n路径=D:\\新版\r\n", "更新", "路径"),
        R("Chinese value", "[s]\r\nk=中文 设置\r\n", "s", "k"),
        // Quotes
        R("double quotes", "[s]\r\nk=\"a b\"\r\n", "s", "k"),
        R("single quotes", "[s]\r\nk='a b'\r\n", "s", "k"),
        R("blanks inside quotes", "[s]\r\nk=\" a \"\r\n", "s", "k"),
        R("quotes after trimming", "[s]\r\nk=  \"x\"  \r\n", "s", "k"),
        R("mismatched quotes", "[s]\r\nk=\"a'\r\n", "s", "k"),
        R("lone quote", "[s]\r\nk=\"\r\n", "s", "k"),
        R("empty quotes", "[s]\r\nk=\"\"\r\n", "s", "k"),
        R("inner quote", "[s]\r\nk=\"a\"b\"\r\n", "s", "k"),
        R("opening quote only", "[s]\r\nk=\"abc\r\n", "s", "k"),
        R("closing quote only", "[s]\r\nk=abc\"\r\n", "s", "k"),
        R("quotes around Chinese", "[s]\r\nk=\"中文\"\r\n", "s", "k"),
        // Trimming
        R("blanks around key and value", "[s]\r\n  k  =  v  \r\n", "s", "k"),
        R("tabs", "[s]\r\n\tk\t=\tv\t\r\n", "s", "k"),
        R("VT, FF and ^Z", "[s]\r\n\v\fk\x1A=\x1A v\f\v\r\n", "s", "k"),
        R("blanks inside the value", "[s]\r\nk=a  b\r\n", "s", "k"),
        R("blanks inside brackets", "[  s  ]\r\nk=v\r\n", "s", "k"),
        R("indented section line", "   [s]\r\nk=v\r\n", "s", "k"),
        R("query names trimmed", "[s]\r\nk=v\r\n", " s\t", "\tk "),
        R("ideographic space kept", "[s]\r\nk=\xA1\xA1v\r\n", "s", "k"),
        R("control 0x1C not a blank", "[s]\r\nk=\x1Cv\r\n", "s", "k"),
        // Line ends
        R("LF", "[s]\na=1\nk=v\n", "s", "k"),
        R("CR", "[s]\ra=1\rk=v\r", "s", "k"),
        R("mixed line ends", "[s]\ra=1\nk=v\r\n", "s", "k"),
        R("CR CR LF", "[s]\r\r\nk=v\r\r\n", "s", "k"),
        R("last line without line end", "[s]\r\nk=v", "s", "k"),
        R("value ends at CR", "[s]\r\nk=a\rb=2\r\n", "s", "k"),
        R("key after CR", "[s]\r\nk=a\rb=2\r\n", "s", "b"),
        // First match
        R("first of two keys", "[s]\r\nk=1\r\nk=2\r\n", "s", "k"),
        R("first key, folded", "[s]\r\nK=1\r\nk=2\r\n", "s", "k"),
        R("bare key shadows a later one", "[s]\r\nk\r\nk=2\r\n", "s", "k"),
        R("first of two sections", "[s]\r\nk=1\r\n[s]\r\nk=2\r\n", "s", "k"),
        R("key only in the second same-named section", "[s]\r\na=1\r\n[S]\r\nk=2\r\n", "s", "k"),
        R("section name folded", "[SeCtIoN]\r\nk=v\r\n", "section", "k"),
        R("key name folded", "[s]\r\nKeY=v\r\n", "s", "kEy"),
        R("'[' and '{' differ", "[s]\r\n[=1\r\n", "s", "{"),
        // Double-byte names
        R("sections differing in trail case", "[" + kLao + "]\r\nk=v\r\n", kYin, "k"),
        R("same double-byte section", "[" + kLao + "]\r\nk=v\r\n", kLao, "k"),
        R("keys differing in trail case", "[s]\r\n" + kShang + "=1\r\n", "s", kZha),
        R("second look-alike key", "[s]\r\n" + kShang + "=1\r\n" + kZha + "=2\r\n", "s", kZha),
        R("ASCII after a double-byte char folds", "[中A]\r\nk=v\r\n", "中a", "k"),
        R("']' trail byte ends no section", "[s]\r\n[" + kYi + "=v\r\n", "s", "[" + kYi),
        R("']' trail byte inside a name", "[" + kYi + "]\r\nk=v\r\n", kYi, "k"),
        R("lone lead byte before ']'", "[a\x81]\r\nk=v\r\n", "a\x81", "k"),
        R("lone lead byte before '='", "[s]\r\nk\x81=v\r\n", "s", "k\x81", kLonePair),
        R("lone lead byte before LF", "[s]\nk=v\x81\nx=1\n", "s", "x", kLonePair),
        R("lone lead byte before CR LF", "[s]\r\nk=v\x81\r\nx=1\r\n", "s", "x"),
        R("fullwidth letters", "[\xA3\xC1]\r\nk=v\r\n", "\xA3\xE1", "k"),
        R("Greek letters", "[s]\r\n\xA6\xA1=v\r\n", "s", "\xA6\xC1"),
        R("Cyrillic letters", "[\xA7\xA1]\r\nk=v\r\n", "\xA7\xD1", "k"),
        // Hostile
        R("NUL in a value", "[s]\r\nk=a\0b\r\n"s, "s", "k", kNul),
        R("NUL in a key name", "[s]\r\nk\0=1\r\nk=2\r\n"s, "s", "k", kNul),
        R("lone lead byte at the end", "[s]\r\nk=v\x81", "s", "k", kLoneByte),
        R("bytes 0x80 and 0xFF", "[\x80\xFF]\r\nk=\xFF\r\n", "\x80\xFF", "k"),
        R("only '['", "[", "[", "k"),
        R("only line ends", "\r\n\n\r\r", "s", "k"),
        R("empty file", "", "s", "k"),
        R("UTF-8 byte order mark", "\xEF\xBB\xBF[s]\r\nk=v\r\n", "s", "k",
          "the platform's reader decodes a UTF-8 mark; the engine takes code page 936 bytes"),
        R("empty section name", "k=v\r\n[]\r\nk=w\r\n", "", "k", kEmptyName),
        R("long value", "[s]\r\nk=" + std::string(60000, 'x') + "\r\n", "s", "k"),

        // Writes
        W("replace in place", "[s]\r\nk=old\r\no=1\r\n", "s", "k", "new", {{"s", "o"}}),
        W("spelling and blanks kept", "[S]\r\n  Key = old  \r\n", "s", "KEY", "new"),
        W("quoted value replaced", "[s]\r\nk=\"a b\"\r\n", "s", "k", "c"),
        W("bare key filled", "[s]\r\nk\r\nk=2\r\n", "s", "k", "v"),
        W("first of two keys", "[s]\r\nk=1\r\nK=2\r\n", "s", "k", "v"),
        W("named section only", "[a]\r\nk=1\r\n[b]\r\nk=2\r\n", "b", "k", "v", {{"a", "k"}}),
        W("new key before blank lines", "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n", "a", "k", "v",
          {{"a", "x"}, {"b", "y"}, {"b", "k"}}),
        W("new key after a comment line", "[a]\r\nx=1\r\n;note\r\n\r\n", "a", "k", "v",
          {{"a", "x"}, {"a", ";note"}}),
        W("new key in an empty section", "[a]\r\n[b]\r\n", "a", "k", "v", {{"b", "k"}}),
        W("new key in the first same-named section", "[a]\r\nx=1\r\n[b]\r\n[A]\r\nk=old\r\n", "a", "k", "v",
          {{"a", "x"}}),
        W("new key, last line unterminated", "[a]\r\nx=1", "a", "k", "v", {{"a", "x"}}),
        W("new section", "[a]\r\nx=1\r\n", "b", "k", "v", {{"a", "x"}, {"a", "k"}}),
        W("new section, last line unterminated", "x=1", "b", "k", "v"),
        W("new file", "", "s", "k", "v"),
        W("key before any section stays out", "k=1\r\n[a]\r\n", "a", "k", "2"),
        W("LF file", "[a]\nx=1\n[b]\ny=2", "a", "k", "v", {{"a", "x"}, {"b", "y"}}),
        W("CR file", "[a]\rx=1\r[b]\ry=2", "b", "k", "v", {{"a", "x"}, {"b", "y"}}),
        W("leading blanks of the value", "[s]\r\n", "s", "k", " \t v "),
        W("empty value", "[s]\r\nk=1\r\n", "s", "k", ""),
        W("quoted value written", "[s]\r\n", "s", "k", "\"q\""),
        W("names trimmed", "[s]\r\nk=1\r\n", " s ", "\tk ", "v"),
        W("Chinese names", "[更新]\r\n版本=1\r\n", "更新", "路径", "D:\\新版", {{"更新", "版本"}}),
        W("look-alike section", "[" + kLao + "]\r\nk=1\r\n", kYin, "k", "2", {{kLao, "k"}}),
        W("look-alike key", "[s]\r\n" + kShang + "=1\r\n", "s", kZha, "2", {{"s", kShang}}),
        W("']' trail byte in a new section name", "", kYi, "k", "v"),
        W("other sections kept", "; head\r\n[a]\r\n x = 1 \r\n\r\n[s]\r\n k = old\r\n\t[t]\r\nz=\"3\"\r\n",
          "s", "k", "new", {{"a", "x"}, {"t", "z"}, {"s", "z"}}),
        W("lone lead byte before CR LF kept", "[a]\r\nx=\x81\r\ny=2\r\n", "a", "k", "v", {{"a", "y"}}),
        W("high bytes kept", "[a]\r\nx=\xFF\x80\r\n", "s", "k", "v", {{"a", "x"}}),
        W("fullwidth look-alike section", "[\xA3\xC1]\r\nk=1\r\n", "\xA3\xE1", "k", "2", {{"\xA3\xC1", "k"}}),

        // UTF-16 files
        U(R("UTF-16 plain", "[s]\r\nk=v\r\n", "s", "k")),
        U(R("UTF-16 Chinese", "[更新]\r\n路径 = \"D:\\新版\" \r\n", "更新", "路径")),
        U(R("UTF-16 ASCII folds", "[Sec]\nKEY=v\n", "sEC", "key")),
        U(R("UTF-16 CR line ends", "[s]\ra=1\rk=v", "s", "k")),
        U(R("UTF-16 first key", "[s]\r\nk=1\r\nK=2\r\n", "s", "k")),
        U(R("UTF-16 missing key", "[s]\r\nk=v\r\n", "s", "x")),
        U(R("UTF-16 look-alike sections", "[" + kLao + "]\r\nk=v\r\n", kYin, "k")),
        U(R("UTF-16 fullwidth letters", "[\xA3\xC1]\r\nk=v\r\n", "\xA3\xE1", "k")),
        U(W("UTF-16 new file", "", "更新", "路径", "D:\\新版")),
        U(W("UTF-16 in place", "[s]\nk = 1 \nx=2\n", "s", "K", "22", {{"s", "x"}})),
        U(W("UTF-16 new key", "[s]\nx=2\n\n[t]\n", "s", "k", "v", {{"s", "x"}})),
        U(W("UTF-16 new section", "[s]\rx=2", "t", "k", "v", {{"s", "x"}})),
    };
}

std::wstring Widen(const std::string& s, UINT cp)
{
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

std::u16string ToU16(const std::string& s)
{
    const std::wstring w = Widen(s, 936);
    return std::u16string(w.begin(), w.end());
}

std::wstring ToW(const std::u16string& s)
{
    return std::wstring(s.begin(), s.end());
}

std::string Show(const std::string& s)
{
    std::string out;
    char buf[8];
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out.size() > 80 ? out.substr(0, 80) + "...(" + std::to_string(s.size()) + ")" : out;
}

std::string Show(const std::u16string& s)
{
    std::string out;
    char buf[8];
    for (char16_t c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out.size() > 80 ? out.substr(0, 80) + "...(" + std::to_string(s.size()) + ")" : out;
}

template <class Str>
std::string Show(const std::optional<Str>& v)
{
    return v ? "\"" + Show(*v) + "\"" : "(missing)";
}

bool WriteBytes(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::string ReadBytes(const std::string& path)
{
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

const std::size_t kBufferChars = 1 << 20;

// The platform's side, in the file's own width. Missing is told apart from
// a value by asking twice with two different defaults.
struct Ansi {
    using Str = std::string;
    static Str Text(const std::string& s) { return s; }
    static std::string FileBytes(const Str& content) { return content; }
    static std::optional<Str> FromFileBytes(const std::string& bytes) { return bytes; }
    static std::optional<Str> Get(const std::string& path, const Str& s, const Str& k)
    {
        std::vector<char> buf(kBufferChars);
        const char* defaults[] = {
            "\x01"
            "1",
            "\x01"
            "2"};
        Str got[2];
        for (int i = 0; i < 2; ++i) {
            const DWORD n = GetPrivateProfileStringA(s.c_str(), k.c_str(), defaults[i], buf.data(),
                                                     static_cast<DWORD>(buf.size()), path.c_str());
            got[i].assign(buf.data(), n);
        }
        if (got[0] == defaults[0] && got[1] == defaults[1])
            return std::nullopt;
        return got[0];
    }
    static bool Put(const std::string& path, const Str& s, const Str& k, const Str& v)
    {
        return WritePrivateProfileStringA(s.c_str(), k.c_str(), v.c_str(), path.c_str()) != FALSE;
    }
};

struct Wide {
    using Str = std::u16string;
    static Str Text(const std::string& s) { return ToU16(s); }
    static std::string FileBytes(const Str& content)
    {
        std::string bytes = "\xFF\xFE";
        for (char16_t c : content) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        return bytes;
    }
    // The platform must have kept the file UTF-16.
    static std::optional<Str> FromFileBytes(const std::string& bytes)
    {
        if (bytes.size() < 2 || bytes.size() % 2 != 0 || bytes.compare(0, 2, "\xFF\xFE") != 0) {
            return std::nullopt;
        }
        Str out;
        for (std::size_t i = 2; i < bytes.size(); i += 2) {
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
        return out;
    }
    static std::optional<Str> Get(const std::string& path, const Str& s, const Str& k)
    {
        std::vector<wchar_t> buf(kBufferChars);
        const wchar_t* defaults[] = {
            L"\x01"
            L"1",
            L"\x01"
            L"2"};
        std::wstring got[2];
        const std::wstring wpath = Widen(path, CP_ACP);
        for (int i = 0; i < 2; ++i) {
            const DWORD n = GetPrivateProfileStringW(ToW(s).c_str(), ToW(k).c_str(), defaults[i], buf.data(),
                                                     static_cast<DWORD>(buf.size()), wpath.c_str());
            got[i].assign(buf.data(), n);
        }
        if (got[0] == defaults[0] && got[1] == defaults[1])
            return std::nullopt;
        return Str(got[0].begin(), got[0].end());
    }
    static bool Put(const std::string& path, const Str& s, const Str& k, const Str& v)
    {
        return WritePrivateProfileStringW(ToW(s).c_str(), ToW(k).c_str(), ToW(v).c_str(),
                                          Widen(path, CP_ACP).c_str()) != FALSE;
    }
};

// Collects the disagreements of one case.
struct Verdict {
    std::vector<std::string> notes;
    template <class Str>
    void Compare(const std::string& what, const std::optional<Str>& platform,
                 const std::optional<Str>& engine)
    {
        if (platform != engine) {
            notes.push_back(what + ": platform " + Show(platform) + ", engine " + Show(engine));
        }
    }
};

template <class Side>
Verdict Run(const Case& c, const std::string& dir, int index)
{
    using Str = typename Side::Str;
    Verdict v;
    const std::string base = dir + "\\case" + std::to_string(index);
    const Str content = Side::Text(c.content);
    const Str section = Side::Text(c.section);
    const Str key = Side::Text(c.key);

    const std::string platform_file = base + ".ini";
    if (!WriteBytes(platform_file, Side::FileBytes(content))) {
        v.notes.push_back("cannot write " + platform_file);
        return v;
    }
    if (!c.write) {
        v.Compare("read", Side::Get(platform_file, section, key), IniRead(content, section, key));
        return v;
    }

    const Str value = Side::Text(c.value);
    if (!Side::Put(platform_file, section, key, value))
        v.notes.push_back("platform write failed");
    const Str engine_out = IniWrite(content, section, key, value);
    const std::string engine_file = base + "-engine.ini";
    if (!WriteBytes(engine_file, Side::FileBytes(engine_out))) {
        v.notes.push_back("cannot write " + engine_file);
        return v;
    }
    const std::optional<Str> platform_out = Side::FromFileBytes(ReadBytes(platform_file));
    if (!platform_out)
        v.notes.push_back("platform changed the file's encoding");

    Names names = c.others;
    names.insert(names.begin(), {c.section, c.key});
    for (const auto& n : names) {
        const Str s = Side::Text(n.first);
        const Str k = Side::Text(n.second);
        const std::string label = Show(s) + "/" + Show(k);
        const std::optional<Str> engine = IniRead(engine_out, s, k);
        v.Compare("read back " + label, Side::Get(platform_file, s, k), engine);
        v.Compare("platform reading the engine's file " + label, Side::Get(engine_file, s, k), engine);
        if (platform_out) {
            v.Compare("engine reading the platform's file " + label, Side::Get(platform_file, s, k),
                      IniRead(*platform_out, s, k));
        }
    }
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ini_diff <scratch folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    CreateDirectoryA(dir.c_str(), nullptr);
    if (GetACP() != 936) {
        std::printf("ini_diff: the ANSI code page is %u, not 936 (run with LC_ALL=zh_CN.UTF-8)\n", GetACP());
        return 2;
    }

    int passed = 0, failed = 0, expected = 0;
    const std::vector<Case> cases = Cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Verdict v =
            c.utf16 ? Run<Wide>(c, dir, static_cast<int>(i)) : Run<Ansi>(c, dir, static_cast<int>(i));
        const bool differ = !v.notes.empty();
        if (c.differs && differ) {
            ++expected;
            ++passed;
            std::printf("DIFFERS AS EXPECTED  %s  (%s)\n", c.what, c.differs);
        } else if (c.differs) {
            ++failed;
            std::printf("FAIL  %s: marked different (%s) but agrees\n", c.what, c.differs);
            continue;
        } else if (differ) {
            ++failed;
            std::printf("FAIL  %s\n", c.what);
        } else {
            ++passed;
            std::printf("ok    %s\n", c.what);
        }
        for (const std::string& note : v.notes)
            std::printf("        %s\n", note.c_str());
    }
    std::printf("ini_diff: %d passed, %d failed (%d of the passed differ as expected)\n", passed, failed,
                expected);
    return failed == 0 ? 0 : 1;
}
