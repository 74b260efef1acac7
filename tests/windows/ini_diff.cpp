// Differential check of the INI engine against the platform's private-profile
// functions. Each case's file is written to the folder given as argv[1]; the
// platform and the engine read (or write, then read back) the same bytes.
// A write is judged by what is read back, never by bytes: the platform
// rewrites the whole file its own way. For writes, each side also reads the
// file the other side wrote.
//
// Files with a UTF-8 or UTF-16BE byte order mark (and UTF-16LE files with an
// odd last byte) go through the helper's own file layer, ReadIniValue and
// WriteIniValue, instead: it decodes them, which the engine does not. Last,
// writes through that layer must keep every other byte of the file.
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
#include "frame/services.h"

using namespace std::string_literals;

namespace {

using Names = std::vector<std::pair<std::string, std::string>>;

// The file's encoding, and who answers for the helper: the engine on the
// file's text, or the helper's file layer on the file.
enum class Form {
    // This is the default of Case::form, so a case built by R or W without a wrapper runs here,
    // through Run<Ansi>.
    Ansi,         // code page 936, the engine
    Utf16,        // UTF-16LE with its mark, the engine
    // The three file forms go to RunFile, which uses the case's content as raw bytes after the
    // mark. The case itself must supply them in the file's encoding, or broken on purpose.
    Utf8File,     // the layer, on the mark and the case's bytes
    Utf16LeFile,  // likewise
    Utf16BeFile,  // likewise
};

// One check as plain data: R or W builds it, and U, F8, FLe or FBe may then change its form. The
// names and values stay code page 936 in each form; the runners convert them where a side needs
// UTF-16.
struct Case {
    const char* what = "";
    std::string content;  // code page 936, turned into UTF-16 for Utf16; the bytes after the mark for files
    // Section and key reach both sides as given, so a case may put blanks around them to test the
    // trimming of query names.
    std::string section;
    std::string key;
    // False compares one reading and ends the case; true writes on both sides first and then
    // compares what each side reads from both files.
    bool write = false;
    // Used for writes. An empty value is still a write: the platform gets a pointer to an empty
    // string, whereas a null pointer would delete the key.
    std::string value;
    // A pair may name a key the file does not hold, such as b/k in "new key before blank lines":
    // both sides must then still find it missing. The readings are compared with each other after
    // the write, not with the value before it.
    Names others;                   // keys whose reading a write must leave alone
    // Null demands agreement on each comparison. When it is set, one note anywhere in the case is
    // enough, since Tally::Add asks just whether there are notes.
    const char* differs = nullptr;  // why the platform answers otherwise
    Form form = Form::Ansi;
};

// Builds a read case: write stays false, and value and others stay empty because the runners
// return before using them.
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

// Builds a write case. The key being written need not be listed in others: the runners put it in
// front of the names they read back.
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

// Works on a finished case and changes nothing but its form, so U(W(...)) is the same write
// through Run<Wide>. The content stays code page 936 here, and Wide::Text widens it.
Case U(Case c)
{
    c.form = Form::Utf16;
    return c;
}

// Through the helper's file layer, with the mark of the name.
Case F8(Case c)
{
    c.form = Form::Utf8File;
    return c;
}

// Unlike U, this form does no conversion of the content. The case passes bytes made by Le, which
// is what lets it add a single odd byte at the end.
Case FLe(Case c)
{
    c.form = Form::Utf16LeFile;
    return c;
}

// Run has no big-endian side, so this byte order is tested through RunFile and the kept-bytes
// cases.
Case FBe(Case c)
{
    c.form = Form::Utf16BeFile;
    return c;
}

// Code page 936 characters built by hand: same lead byte, trail bytes that
// differ only by ASCII case.
const std::string kLao = "\xB0\x41";    // 癆 U+7646
// 0x41 and 0x61 are 'A' and 'a', so a comparison folding case byte by byte would take this section
// name for kLao's.
const std::string kYin = "\xB0\x61";    // 癮 U+766E
const std::string kShang = "\x81\x41";  // 丄 U+4E04
// The same trap as kLao and kYin with another lead byte; this pair serves as key names, the other
// as section names.
const std::string kZha = "\x81\x61";    // 乤 U+4E64
// A byte search for ']' would stop inside this character, cutting a section name short or turning
// the key line "[乚=v" into a section line.
const std::string kYi = "\x81\x5D";     // 乚 U+4E5A, trail byte ']'

// Carried by the cases where the byte after 0x81 is '=' or LF, which the platform then swallows.
// Before CR LF no reason is needed: the pair takes the CR, and the LF still ends the line.
const char* const kLonePair =
    "the platform pairs a lead byte with whatever byte follows; the engine leaves a lead byte "
    "before a non-trail byte alone";
// For a lead byte that is the last byte of the file, with nothing after it to form a pair.
const char* const kLoneByte =
    "the platform turns an invalid byte into '?' on its way through UTF-16; the engine keeps it";
// The cases that carry this write their content with the s suffix. A plain literal would be cut at
// its NUL on the way into std::string, and the case would test a shorter file.
const char* const kNul = "the platform's strings end at a NUL; the engine keeps NUL bytes";
const char* const kEmptyName = "the engine refuses empty names; the platform takes the unnamed leading part";

// A case's place in this list becomes its index and so the name of its scratch files; adding one
// in the middle renumbers those after it. The Chinese literals must be compiled to code page 936
// bytes, because Widen decodes them as such and the engine gets them unchanged.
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
          "the platform's reader decodes a UTF-8 mark; the engine takes code page 936 bytes (the file "
          "layer decodes first: see the UTF-8 file cases)"),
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

// Measures first, then converts. The length is passed explicitly, so NULs inside the text survive
// and no terminator ends up in the result.
std::wstring Widen(const std::string& s, UINT cp)
{
    // MultiByteToWideChar treats a length of 0 as an error, so empty text must not reach it.
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

// The engine's wide text is char16_t while the API takes wchar_t. Both are 16 bits on Windows, so
// copying unit by unit keeps surrogates as they are.
std::u16string ToU16(const std::string& s)
{
    const std::wstring w = Widen(s, 936);
    return std::u16string(w.begin(), w.end());
}

// The way back, for the API calls. Where a caller passes the result's c_str(), the platform sees
// the text up to its first NUL.
std::wstring ToW(const std::u16string& s)
{
    return std::wstring(s.begin(), s.end());
}

// Turns bytes into printable ASCII for the notes. The backslash is escaped too, so that text
// spelling \x41 cannot be mistaken for an escaped byte. The cut at 80 counts characters shown, the
// number in brackets counts bytes: 60000 times 'x' shows as 80 of them and "...(60000)".
std::string Show(const std::string& s)
{
    std::string out;
    char buf[8];
    // The unsigned type matters for the format: where char is signed, 0x81 would be widened to
    // FFFFFF81 and no longer fit the escape.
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

// The quotes tell an empty value, shown as "", from a key that was not found. Both string
// overloads have to be declared above this template: the strings belong to namespace std, so
// argument-dependent lookup would not find them later.
template <class Str>
std::string Show(const std::optional<Str>& v)
{
    return v ? "\"" + Show(*v) + "\"" : "(missing)";
}

// Binary mode, or the C runtime would turn each LF into CR LF and spoil the line-end cases. "wb"
// also empties a file left by an earlier run, on which the "new file" cases depend.
bool WriteBytes(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // because buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

// A file that cannot be opened reads as empty. For marked files that shows up as a lost encoding,
// since there is no mark to find, and in RunKept as differing bytes.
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

// Counted in characters, 1,048,576 of them, far above the 60,000 of the "long value" case. The
// platform cuts an answer that does not fit, which would look like a disagreement.
const std::size_t kBufferChars = 1 << 20;

// The platform's side, in the file's own width. Missing is told apart from
// a value by asking twice with two different defaults.
struct Ansi {
    using Str = std::string;
    // The case is code page 936 already, so the conversions of this side change nothing. They are
    // here so that Run can be written once for both widths.
    static Str Text(const std::string& s) { return s; }
    static std::string FileBytes(const Str& content) { return content; }
    // Without a mark there is no encoding to lose, so this is never nullopt and Run's note about a
    // changed encoding cannot arise on this side.
    static std::optional<Str> FromFileBytes(const std::string& bytes) { return bytes; }
    // A key counts as missing when each call gives back its own default. A value that happens to
    // equal the first default is still found, because the second call returns it again instead of
    // the second default.
    static std::optional<Str> Get(const std::string& path, const Str& s, const Str& k)
    {
        std::vector<char> buf(kBufferChars);
        // The literals are split because a hex escape takes in all hex digits that follow: "\x011"
        // would be one character, not 0x01 and then '1'.
        const char* defaults[] = {
            "\x01"
            "1",
            "\x01"
            "2"};
        Str got[2];
        for (int i = 0; i < 2; ++i) {
            const DWORD n = GetPrivateProfileStringA(s.c_str(), k.c_str(), defaults[i], buf.data(),
                                                     static_cast<DWORD>(buf.size()), path.c_str());
            // The returned count leaves out the terminator, so it is the length of the value.
            got[i].assign(buf.data(), n);
        }
        if (got[0] == defaults[0] && got[1] == defaults[1])
            return std::nullopt;
        return got[0];
    }
    // The pointers are never null, which matters: to the platform a null value means deleting the
    // key, and a null key deleting the section.
    static bool Put(const std::string& path, const Str& s, const Str& k, const Str& v)
    {
        return WritePrivateProfileStringA(s.c_str(), k.c_str(), v.c_str(), path.c_str()) != FALSE;
    }
};

// Adds no mark and works on code units, so lone surrogates pass through. U+65B0 becomes B0 65 in
// little-endian order and 65 B0 in big-endian order.
std::string Utf16Bytes(const std::u16string& units, bool bigEndian)
{
    std::string bytes;
    for (char16_t c : units) {
        const char low = static_cast<char>(c & 0xFF);
        const char high = static_cast<char>(c >> 8);
        bytes.push_back(bigEndian ? high : low);
        bytes.push_back(bigEndian ? low : high);
    }
    return bytes;
}

// The UTF-16 side of Run. RunFile also uses its Get and Put for all three marked file forms, so
// these two must not assume anything about the bytes on disk.
struct Wide {
    using Str = std::u16string;
    static Str Text(const std::string& s) { return ToU16(s); }
    // The mark is written even for empty content. The platform goes by it when it rewrites the
    // file, and without it would write an ANSI file.
    static std::string FileBytes(const Str& content) { return "\xFF\xFE" + Utf16Bytes(content, false); }
    // The platform must have kept the file UTF-16.
    static std::optional<Str> FromFileBytes(const std::string& bytes)
    {
        // A missing mark or half a code unit at the end means the file is no longer plain
        // UTF-16LE. Run then notes it and skips the engine's reading of that file.
        if (bytes.size() < 2 || bytes.size() % 2 != 0 || bytes.compare(0, 2, "\xFF\xFE") != 0) {
            return std::nullopt;
        }
        Str out;
        // Starts after the mark, which is not part of the text. The size is known to be even here,
        // so i + 1 stays in range.
        for (std::size_t i = 2; i < bytes.size(); i += 2) {
            // Without the unsigned casts a byte from 0x80 up could turn negative and set all the
            // high bits. B0 65 gives 0xB0 | 0x6500, which is 0x65B0.
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
        return out;
    }
    // Tells missing from found with two defaults, as Ansi::Get does; the count returned here is in
    // UTF-16 units.
    static std::optional<Str> Get(const std::string& path, const Str& s, const Str& k)
    {
        std::vector<wchar_t> buf(kBufferChars);
        const wchar_t* defaults[] = {
            L"\x01"
            L"1",
            L"\x01"
            L"2"};
        std::wstring got[2];
        // The path came in as ANSI bytes, and fopen reads them in the ANSI code page. Widening it
        // the same way makes the wide functions open the very file WriteBytes made.
        const std::wstring wpath = Widen(path, CP_ACP);
        for (int i = 0; i < 2; ++i) {
            // The strings made by ToW live until the end of this full expression, so their
            // pointers hold for the whole call.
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
    // Empty means agreement. A failed write or a changed encoding is put here as well, so it
    // weighs the same as a differing value.
    std::vector<std::string> notes;
    // Run keeps this word; RunFile replaces it with "helper".
    const char* ours = "engine";  // who gave the other answer
    // The optionals are compared whole, so a missing key and an empty value are different answers.
    template <class Str>
    void Compare(const std::string& what, const std::optional<Str>& platform, const std::optional<Str>& own)
    {
        if (platform != own) {
            notes.push_back(what + ": platform " + Show(platform) + ", " + ours + " " + Show(own));
        }
    }
};

// Side supplies the string type, the conversions and the platform calls; the string type in turn
// picks the engine's functions. In a write the platform changes its file in place, while the
// engine's result is made in memory and saved as a second file. Neither side works on the other's
// output until the cross readings at the end.
template <class Side>
Verdict Run(const Case& c, const std::string& dir, int index)
{
    using Str = typename Side::Str;
    Verdict v;
    // Run and RunFile draw on the same row of indexes, so no case meets the files of another.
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
        // The engine gets the text itself, not the file, so for Wide it does not see the mark.
        v.Compare("read", Side::Get(platform_file, section, key), IniRead(content, section, key));
        return v;
    }

    const Str value = Side::Text(c.value);
    if (!Side::Put(platform_file, section, key, value))
        v.notes.push_back("platform write failed");
    // Starts from the original content. The platform's file has already been changed at this
    // point.
    const Str engine_out = IniWrite(content, section, key, value);
    const std::string engine_file = base + "-engine.ini";
    if (!WriteBytes(engine_file, Side::FileBytes(engine_out))) {
        v.notes.push_back("cannot write " + engine_file);
        return v;
    }
    // Has to come after Put, as the file holds the untouched input until then.
    const std::optional<Str> platform_out = Side::FromFileBytes(ReadBytes(platform_file));
    if (!platform_out)
        v.notes.push_back("platform changed the file's encoding");

    // The written key goes in front of the others, so its result heads the notes.
    Names names = c.others;
    names.insert(names.begin(), {c.section, c.key});
    for (const auto& n : names) {
        const Str s = Side::Text(n.first);
        const Str k = Side::Text(n.second);
        const std::string label = Show(s) + "/" + Show(k);
        // The engine's reading of its own output is the measure for the next two comparisons. If
        // only "read back" is noted, both readers agree on each file and the files hold different
        // things, so it is the writers that differ; a note on a cross reading points to the
        // readers.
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

// Code page 936 text in the encodings of marked files, by the platform's
// converter, for building the files of the cases.
std::string U8(const std::string& text)
{
    // Goes by way of UTF-16, as the API has no direct conversion. 新 is D0 C2 in code page 936,
    // U+65B0 in between and E6 96 B0 in UTF-8.
    const std::wstring w = Widen(text, 936);
    // WideCharToMultiByte also fails on a length of 0.
    if (w.empty())
        return {};
    const int size = static_cast<int>(w.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), size, &bytes[0], n, nullptr, nullptr);
    return bytes;
}

// Leaves out the mark because cases join several pieces, and the mark may stand only at the start
// of the file.
std::string Le(const std::string& text)
{
    return Utf16Bytes(ToU16(text), false);
}

// The result holds NUL bytes, "v" being 00 76, so it has to stay a std::string with its length and
// not pass through a C string.
std::string Be(const std::string& text)
{
    return Utf16Bytes(ToU16(text), true);
}

// RunFile gets the marks through MarkOf and adds them itself. The kept-bytes cases spell out the
// whole file and so name them directly.
const std::string kUtf8Mark = "\xEF\xBB\xBF";
const std::string kLeMark = "\xFF\xFE";
const std::string kBeMark = "\xFE\xFF";
// The explicit length keeps the NUL byte. A plain literal would end before it, and the single byte
// left would shift each code unit after it.
const std::string kLoneHighBe("\xD8\x00", 2);  // U+D800 with no U+DC00..U+DFFF after it
const std::string kLoneLowBe("\xDC\x00", 2);   // U+DC00 with no U+D800..U+DBFF before it

// Each form that is not UTF-8 or UTF-16BE gets the little-endian mark; RunFile, the one caller,
// passes just the three file forms.
std::string MarkOf(Form form)
{
    return form == Form::Utf8File ? kUtf8Mark : form == Form::Utf16BeFile ? kBeMark : kLeMark;
}

// The platform's UTF-16 answer as the helper would give it: code page 936,
// "?" for what it cannot hold.
std::optional<std::string> To936(const std::optional<std::u16string>& value)
{
    // Keeps missing and empty apart, and keeps empty text away from the converter, which fails on
    // a length of 0.
    if (!value || value->empty())
        return value ? std::optional<std::string>("") : std::nullopt;
    const std::wstring w = ToW(*value);
    const int size = static_cast<int>(w.size());
    // The flag stops the converter from picking a similar-looking character, so what code page 936
    // lacks becomes "?". Both calls need the same flag and default, or the measured size might not
    // fit the result.
    const int n = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, w.data(), size, nullptr, 0, "?", nullptr);
    std::string text(n, '\0');
    WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, w.data(), size, &text[0], n, "?", nullptr);
    return text;
}

// Asks in UTF-16 whatever the file's encoding, so that the platform's answer is brought to code
// page 936 in one place, by To936's rules.
std::optional<std::string> PlatformGet(const std::string& path, const std::string& s, const std::string& k)
{
    return To936(Wide::Get(path, ToU16(s), ToU16(k)));
}

// The helper's layer; missing told apart as on the platform's side.
std::optional<std::string> HelperGet(const std::string& path, const std::string& s, const std::string& k)
{
    // ReadIniValue gives back a string with no sign of whether it is the default, hence two calls
    // with different ones.
    const std::string defaults[] = {
        "\x01"
        "1",
        "\x01"
        "2"};
    std::string got[2];
    for (int i = 0; i < 2; ++i)
        got[i] = ReadIniValue(path, s, k, defaults[i]);
    if (got[0] == defaults[0] && got[1] == defaults[1])
        return std::nullopt;
    return got[0];
}

// A file shorter than the mark, or one that cannot be read, compares as different and so has no
// mark.
bool HasMark(const std::string& path, const std::string& mark)
{
    return ReadBytes(path).compare(0, mark.size(), mark) == 0;
}

// A marked file through the helper's layer, in code page 936 names and
// values as the program uses it. For a write, each side writes its own copy
// of the file; then each side reads both.
Verdict RunFile(const Case& c, const std::string& dir, int index)
{
    // Differs from Run in that the names go to the helper as code page 936 and both sides work on
    // files. The answers are compared as code page 936, with the platform's passing through To936.
    Verdict v;
    v.ours = "helper";
    const std::string base = dir + "\\case" + std::to_string(index);
    const std::string mark = MarkOf(c.form);
    const std::string platformFile = base + ".ini";
    const std::string helperFile = base + "-helper.ini";
    // Both copies start from the same bytes. A read gets two files as well, though neither is
    // changed.
    if (!WriteBytes(platformFile, mark + c.content) || !WriteBytes(helperFile, mark + c.content)) {
        v.notes.push_back("cannot write " + base);
        return v;
    }
    if (!c.write) {
        v.Compare("read", PlatformGet(platformFile, c.section, c.key),
                  HelperGet(helperFile, c.section, c.key));
        return v;
    }

    if (!Wide::Put(platformFile, ToU16(c.section), ToU16(c.key), ToU16(c.value)))
        v.notes.push_back("platform write failed");
    if (!WriteIniValue(helperFile, c.section, c.key, c.value))
        v.notes.push_back("helper write failed");
    // Looked at in the bytes, because a file rewritten in another encoding could still give the
    // right values when read back.
    if (!HasMark(platformFile, mark))
        v.notes.push_back("platform changed the file's encoding");
    if (!HasMark(helperFile, mark))
        v.notes.push_back("helper changed the file's encoding");

    Names names = c.others;
    names.insert(names.begin(), {c.section, c.key});
    for (const auto& n : names) {
        const std::string label = Show(n.first) + "/" + Show(n.second);
        // Each side's reading of its own file is kept and used twice: against the other side's
        // result, and against the other side's reading of that same file.
        const std::optional<std::string> platform = PlatformGet(platformFile, n.first, n.second);
        const std::optional<std::string> helper = HelperGet(helperFile, n.first, n.second);
        v.Compare("read back " + label, platform, helper);
        v.Compare("platform reading the helper's file " + label, PlatformGet(helperFile, n.first, n.second),
                  helper);
        v.Compare("helper reading the platform's file " + label, platform,
                  HelperGet(platformFile, n.first, n.second));
    }
    return v;
}

// For invalid sequences longer than one byte: E4 B8 cut off at the end of the file, and the
// encoded surrogate ED A0 80.
const char* const kSplit =
    "the platform reads an invalid UTF-8 sequence as one U+FFFD; the helper keeps each of its bytes "
    "apart, so that a write gives them back";

// Wine 8, the platform here, reads a file with the UTF-8 or the UTF-16BE mark
// in that encoding and writes it back so, mark first. Windows' documentation
// names no mark (only "a file created using Unicode characters"), and
// Windows 10 is reported to honour FF FE alone, taking a UTF-8 mark for part
// of the first line. Wine reads the odd last byte of a UTF-16 file, with a
// byte from past the file's end, as one more code unit; the helper leaves it
// out, so the cases here put it after the last line end.
std::vector<Case> FileCases()
{
    // Invalid UTF-8 that the platform reads as one U+FFFD a byte: a lone
    // continuation byte, a byte no UTF-8 holds, a lead byte before ASCII.
    const std::string invalid = "\x80\xFF\xC3(";
    // Raw bytes are joined on outside U8. Inside it they would be decoded as code page 936 first
    // and reach the file as something else.
    return {
        // UTF-8 with its mark
        F8(R("UTF-8 plain", U8("[s]\r\nk=v\r\n"), "s", "k")),
        F8(R("UTF-8 Chinese", U8("[更新]\r\n路径 = \"D:\\新版\" \r\n"), "更新", "路径")),
        F8(R("UTF-8 ASCII folds", U8("[Sec]\nKEY=v\n"), "sEC", "key")),
        F8(R("UTF-8 ASCII after a character folds", U8("[中A]\r\nk=v\r\n"), "中a", "k")),
        F8(R("UTF-8 ']' after a character", U8("[路]\r\nk=v\r\n"), "路", "k")),
        F8(R("UTF-8 CR line ends", U8("[s]\ra=1\rk=v"), "s", "k")),
        F8(R("UTF-8 key before any section", U8("k=1\r\n[s]\r\nk=2\r\n"), "s", "k")),
        F8(R("UTF-8 missing key", U8("[s]\r\nk=v\r\n"), "s", "x")),
        F8(R("UTF-8 look-alike sections", U8("[" + kLao + "]\r\nk=v\r\n"), kYin, "k")),
        F8(R("UTF-8 fullwidth letters", U8("[\xA3\xC1]\r\nk=v\r\n"), "\xA3\xE1", "k")),
        F8(R("UTF-8 character beyond U+FFFF", U8("[s]\r\nk=") + "\xF0\x9F\x98\x80" + U8("x\r\n"), "s", "k")),
        F8(R("UTF-8 invalid bytes in a value", U8("[s]\r\nk=a") + invalid + U8("\r\n"), "s", "k")),
        F8(R("UTF-8 overlong '=' is none", U8("[s]\r\nk") + "\xC0\xBD" + U8("v\r\n"), "s", "k")),
        F8(R("UTF-8 overlong '[' opens no section", "\xC1\x9Bs]\r\nk=v\r\n", "s", "k")),
        F8(R("UTF-8 NUL in a value", U8("[s]\r\nk=a") + std::string(1, '\0') + U8("b\r\n"), "s", "k")),
        F8(R("UTF-8 mark only", "", "s", "k")),
        F8(R("UTF-8 cut character at the end", U8("[s]\r\nk=v") + "\xE4\xB8", "s", "k", kSplit)),
        F8(R("UTF-8 encoded surrogate", U8("[s]\r\nk=v") + "\xED\xA0\x80" + U8("\r\n"), "s", "k", kSplit)),
        F8(W("UTF-8 in place", U8("[s]\nk = 1 \nx=2\n"), "s", "K", "22", {{"s", "x"}})),
        F8(W("UTF-8 new key", U8("[s]\nx=2\n\n[t]\n"), "s", "k", "v", {{"s", "x"}})),
        F8(W("UTF-8 new section", U8("[s]\rx=2"), "t", "k", "v", {{"s", "x"}})),
        F8(W("UTF-8 Chinese entry", U8("[更新]\r\n版本=1\r\n"), "更新", "路径", "D:\\新版",
             {{"更新", "版本"}})),
        F8(W("UTF-8 look-alike key", U8("[s]\r\n" + kShang + "=1\r\n"), "s", kZha, "2", {{"s", kShang}})),
        F8(W("UTF-8 mark only", "", "s", "k", "值")),
        F8(W("UTF-8 invalid bytes elsewhere", U8("[a]\r\nx=") + invalid + U8("\r\n[s]\r\nk=1\r\n"), "s", "k",
             "2", {{"a", "x"}})),
        // UTF-16BE with its mark
        FBe(R("UTF-16BE plain", Be("[s]\r\nk=v\r\n"), "s", "k")),
        FBe(R("UTF-16BE Chinese", Be("[更新]\r\n路径 = \"D:\\新版\" \r\n"), "更新", "路径")),
        FBe(R("UTF-16BE ASCII folds", Be("[Sec]\nKEY=v\n"), "sEC", "key")),
        FBe(R("UTF-16BE CR line ends", Be("[s]\ra=1\rk=v"), "s", "k")),
        FBe(R("UTF-16BE missing key", Be("[s]\r\nk=v\r\n"), "s", "x")),
        FBe(R("UTF-16BE look-alike sections", Be("[" + kLao + "]\r\nk=v\r\n"), kYin, "k")),
        FBe(R("UTF-16BE lone surrogate in a value", Be("[s]\r\nk=a") + kLoneHighBe + Be("b\r\n"), "s", "k")),
        FBe(R("UTF-16BE NUL in a value", Be("[s]\r\nk=a") + std::string(2, '\0') + Be("b\r\n"), "s", "k")),
        FBe(R("UTF-16BE odd last byte", Be("[s]\r\nk=v\r\n") + "A", "s", "k")),
        FBe(R("UTF-16BE mark only", "", "s", "k")),
        FBe(W("UTF-16BE in place", Be("[s]\nk = 1 \nx=2\n"), "s", "K", "22", {{"s", "x"}})),
        FBe(W("UTF-16BE new key", Be("[s]\nx=2\n\n[t]\n"), "s", "k", "v", {{"s", "x"}})),
        FBe(W("UTF-16BE new section", Be("[s]\rx=2"), "t", "k", "v", {{"s", "x"}})),
        FBe(W("UTF-16BE Chinese entry", Be("[更新]\r\n版本=1\r\n"), "更新", "路径", "D:\\新版",
              {{"更新", "版本"}})),
        FBe(W("UTF-16BE mark only", "", "s", "k", "值")),
        FBe(W("UTF-16BE odd last byte", Be("[s]\r\nk=1\r\nx=2\r\n") + "A", "s", "k", "2", {{"s", "x"}})),
        // UTF-16LE through the layer
        FLe(R("UTF-16LE file", Le("[更新]\r\n路径=D:\\新版\r\n"), "更新", "路径")),
        FLe(R("UTF-16LE odd last byte", Le("[s]\r\nk=v\r\n") + "A", "s", "k")),
        FLe(W("UTF-16LE file write", Le("[s]\r\nk=1\r\n"), "s", "k", "新", {{"s", "x"}})),
        FLe(W("UTF-16LE odd last byte", Le("[s]\r\nk=1\r\nx=2\r\n") + "A", "s", "k", "2", {{"s", "x"}})),
    };
}

// A write through the helper's layer that must leave every other byte of the
// file as it was, mark and odd last byte included: before + old + after must
// become before + now + after.
struct Kept {
    const char* what;
    // Starts with the file's mark if it has one, since RunKept adds none.
    std::string before;
    // Empty when the key is new; now is then inserted between before and after.
    std::string old;
    // Includes an odd last byte, which has to remain the last byte of the file even when a new
    // section is added.
    std::string after;
    std::string section;  // code page 936, as are key and value
    std::string key;
    std::string value;
    // Spelled out in full, with the line ends and section line the write adds, because these cases
    // are judged by bytes and not by what is read back.
    std::string now;  // in the file's encoding
};

std::vector<Kept> KeptCases()
{
    // Invalid UTF-8: a lone continuation byte, a lead byte before ASCII, an
    // encoded surrogate, an overlong '=', a code point above U+10FFFF, a
    // byte no UTF-8 holds; then a character beyond U+FFFF.
    const std::string bad = "\x80\xC3(\xED\xA0\x80\xC0\xBD\xF4\x90\x80\x80\xFF\xF0\x9F\x98\x80";
    // In the odd-byte cases with a new section, the file ends in a lone 0A or 0D, half a code unit
    // and so no line end. The new text must start with its own CR LF and go before that byte;
    // placed after it, each new unit would be shifted by one byte.
    return {
        {"UTF-8 value replaced among invalid bytes",
         kUtf8Mark + U8("[a]\r\nx=") + bad + U8("\r\n[更新]\r\n路径="), U8("旧"),
         U8("\r\ny=") + bad + "\r\n\xE4\xB8", "更新", "路径", "D:\\新版", U8("D:\\新版")},
        {"UTF-8 new key among invalid bytes", kUtf8Mark + U8("[s]\r\nx=") + bad + "\r\n", "",
         "[t]\r\nz=" + bad, "s", "k", "值", U8("k=值\r\n")},
        {"UTF-8 new section after a cut character", kUtf8Mark + "[a]\r\nx=\xE4\xB8", "", "", "s", "k", "v",
         "\r\n[s]\r\nk=v\r\n"},
        {"UTF-8 mark only", kUtf8Mark, "", "", "s", "k", "值", U8("[s]\r\nk=值\r\n")},
        {"UTF-16BE value replaced among lone surrogates",
         kBeMark + Be("[a]\r\nx=") + kLoneHighBe + Be("\r\n[s]\r\nk="), Be("old"),
         Be("\r\ny=") + kLoneLowBe + Be("\r\n"), "s", "k", "新", Be("新")},
        {"UTF-16BE odd last byte, value replaced", kBeMark + Be("[s]\r\nk="), Be("old"), Be("\r\n") + "A",
         "s", "k", "新", Be("新")},
        {"UTF-16BE odd last byte, new section", kBeMark + Be("[a]\r\nx=1"), "", "\n", "s", "k", "v",
         Be("\r\n[s]\r\nk=v\r\n")},
        {"UTF-16BE mark only", kBeMark, "", "", "s", "k", "v", Be("[s]\r\nk=v\r\n")},
        {"UTF-16LE odd last byte, value replaced", kLeMark + Le("[s]\r\nk="), Le("old"), Le("\r\n") + "A",
         "s", "k", "新", Le("新")},
        {"UTF-16LE odd last byte, new section", kLeMark + Le("[a]\r\nx=1"), "", "\r", "s", "k", "v",
         Le("\r\n[s]\r\nk=v\r\n")},
        {"two bytes of the UTF-8 mark are code page 936", "\xEF\xBB\r\n[s]\r\nk=", "old", "\r\n", "s", "k",
         "新", "新"},
    };
}

// The platform takes no part here: the helper writes, and the file is compared with the bytes the
// case expects. The "kept" names hold these files apart from those of Run and RunFile, as the
// indexes start from 0 again.
Verdict RunKept(const Kept& c, const std::string& dir, int index)
{
    Verdict v;
    const std::string file = dir + "\\kept" + std::to_string(index) + ".ini";
    if (!WriteBytes(file, c.before + c.old + c.after)) {
        v.notes.push_back("cannot write " + file);
        return v;
    }
    if (!WriteIniValue(file, c.section, c.key, c.value))
        v.notes.push_back("helper write failed");
    const std::string want = c.before + c.now + c.after;
    const std::string got = ReadBytes(file);
    if (got != want) {
        // Finds the first differing offset, counted from the start of the file with its mark. If
        // one string is the beginning of the other, the loop stops at the end of the shorter one,
        // where substr is still valid and gives an empty string.
        std::size_t at = 0;
        while (at < got.size() && at < want.size() && got[at] == want[at])
            ++at;
        v.notes.push_back("bytes differ from offset " + std::to_string(at) + ": want " +
                          Show(want.substr(at)) + ", got " + Show(got.substr(at)));
    }
    return v;
}

// Each case adds one to either passed or failed. Expected counts a part of passed and is not a
// third group.
struct Tally {
    int passed = 0;
    int failed = 0;
    int expected = 0;

    // Of the four outcomes two pass: agreement without a reason, and disagreement with one. The
    // other two fail.
    void Add(const char* what, const char* differs, const Verdict& v)
    {
        const bool differ = !v.notes.empty();
        if (differs && differ) {
            ++expected;
            ++passed;
            std::printf("DIFFERS AS EXPECTED  %s  (%s)\n", what, differs);
        } else if (differs) {
            ++failed;
            std::printf("FAIL  %s: marked different (%s) but agrees\n", what, differs);
            // Nothing is left to print, as this branch is reached with no notes.
            return;
        } else if (differ) {
            ++failed;
            std::printf("FAIL  %s\n", what);
        } else {
            ++passed;
            std::printf("ok    %s\n", what);
        }
        // Reached for expected differences too, so the output shows what differed and a reader can
        // check it against the reason given.
        for (const std::string& note : v.notes)
            std::printf("        %s\n", note.c_str());
    }
};

}  // namespace

// Ends with 0 when all cases pass, 1 when one fails, and 2 when the checks could not be run at
// all.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ini_diff <scratch folder>\n");
        return 2;
    }
    // Best given as a full path: the profile functions are documented to look for a name without
    // one in the Windows folder, while fopen goes by the current folder, and both must reach the
    // same file.
    const std::string dir = argv[1];
    // The result is not needed: the folder may exist already, and one that cannot be made shows up
    // as "cannot write" notes.
    CreateDirectoryA(dir.c_str(), nullptr);
    // Ansi::Get and Ansi::Put pass code page 936 bytes to functions that decode them in the
    // process's own code page. Under another one the two sides would be given different text.
    if (GetACP() != 936) {
        std::printf("ini_diff: the ANSI code page is %u, not 936 (run with LC_ALL=zh_CN.UTF-8)\n", GetACP());
        return 2;
    }

    Tally tally;
    std::vector<Case> cases = Cases();
    // Appended to the same list so that the indexes run on and the file names stay distinct.
    for (Case& c : FileCases())
        cases.push_back(std::move(c));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const int index = static_cast<int>(i);
        // Forms other than the two engine ones fall through to RunFile, so a new engine form needs
        // its own branch here.
        const Verdict v = c.form == Form::Ansi    ? Run<Ansi>(c, dir, index)
                          : c.form == Form::Utf16 ? Run<Wide>(c, dir, index)
                                                  : RunFile(c, dir, index);
        tally.Add(c.what, c.differs, v);
    }
    const std::vector<Kept> kept = KeptCases();
    // No reason can be attached to these cases: each has to match byte for byte.
    for (std::size_t i = 0; i < kept.size(); ++i)
        tally.Add(kept[i].what, nullptr, RunKept(kept[i], dir, static_cast<int>(i)));
    std::printf("ini_diff: %d passed, %d failed (%d of the passed differ as expected)\n", tally.passed,
                tally.failed, tally.expected);
    // Expected differences are already among the passed, so they leave the exit code at 0.
    return tally.failed == 0 ? 0 : 1;
}
