#include "record.h"

#include <algorithm>

#include "../frame/utf8.h"
#include "safety.h"

namespace {

const char* const RecordHeader = "UpdateHelper transaction 2";
// An older helper's record names the install's files by absolute paths.
const char* const AbsoluteRecordHeader = "UpdateHelper transaction 1";

Text Hex(const NativeName& name)
{
    static const char digits[] = "0123456789abcdef";
    Text hex;
    for (char16_t unit : name)
        for (int shift = 12; shift >= 0; shift -= 4)
            hex += digits[(unit >> shift) & 0xF];
    return hex;
}

bool FromHex(const Text& hex, NativeName& name)
{
    name.clear();
    if (hex.size() % 4 != 0)
        return false;
    for (size_t i = 0; i < hex.size(); i += 4) {
        char16_t unit = 0;
        for (size_t j = i; j < i + 4; ++j) {
            const char c = hex[j];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0)
                return false;
            unit = static_cast<char16_t>(unit << 4 | digit);
        }
        name.push_back(unit);
    }
    return true;
}

// A name as UTF-8 where that gives it back exactly and holds no control
// character (a quarter of the room of hex at 10,000 files); else as hex.
Text NameText(const NativeName& name)
{
    const std::string utf8 = EncodeUtf8(name);
    const bool plain = std::none_of(name.begin(), name.end(), [](char16_t unit) { return unit < 0x20; });
    return plain && DecodeUtf8(utf8) == name ? "u:" + utf8 : "x:" + Hex(name);
}

bool FromNameText(const Text& text, NativeName& name)
{
    if (text.compare(0, 2, "u:") == 0) {
        name = DecodeUtf8(text.substr(2));
        return true;
    }
    return text.compare(0, 2, "x:") == 0 && FromHex(text.substr(2), name);
}

// Paths are code page 936 texts and never hold a line end; names, in the
// system's UTF-16, are written so that every name comes back exactly.
// The part of path after the install's spelling and one separator: the
// configuration and the main program are formed so.
Text BelowInstall(const Record& record, const Text& path)
{
    return path.substr(std::min(path.size(), record.files.installDir.size() + 1));
}

}  // namespace

std::string SerialiseRecord(const Record& record)
{
    // Its size known at once: at 10,000 files a record that grew by doubling
    // would pass through twice its size.
    size_t size = 4096 + record.files.installDir.size() + record.files.configFile.size() +
                  record.files.mainProgram.size() + record.files.helperPath.size();
    for (const std::vector<NativeName>* names :
         {&record.folders, &record.replaced, &record.created, &record.placed})
        for (const NativeName& name : *names)
            size += sizeof "replaced x:\r\n" + 4 * name.size();
    std::string bytes;
    bytes.reserve(size);
    bytes = std::string(RecordHeader) + "\r\n";
    const auto line = [&](const char* kind, const Text& value) { bytes += kind + (" " + value) + "\r\n"; };
    line("config", BelowInstall(record, record.files.configFile));
    line("main", BelowInstall(record, record.files.mainProgram));
    if (record.helperMoves)
        line("helper", NameText(record.helperBelow));
    line("config-was", record.configWas);
    line("main-copied", record.mainCopied ? "1" : "0");
    line("helper-moves", record.helperMoves ? "1" : "0");
    for (const NativeName& name : record.folders)
        line("folder", NameText(name));
    for (const NativeName& name : record.replaced)
        line("replaced", NameText(name));
    for (const NativeName& name : record.created)
        line("created", NameText(name));
    for (const NativeName& name : record.placed)
        line("placed", NameText(name));
    line("end", "");
    return bytes;
}

namespace {

// A device name (CON, NUL, COM1 ...), which opens a device wherever it stands.
bool IsDeviceName(const NativeName& part)
{
    NativeName base = part.substr(0, part.find(u'.'));
    while (!base.empty() && base.back() == u' ')
        base.pop_back();
    for (char16_t& unit : base)
        if (unit >= u'a' && unit <= u'z')
            unit = static_cast<char16_t>(unit - u'a' + u'A');
    for (const char16_t* device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"})
        if (base == device)
            return true;
    return base.size() == 4 && (base.compare(0, 3, u"COM") == 0 || base.compare(0, 3, u"LPT") == 0) &&
           base[3] >= u'1' && base[3] <= u'9';
}

// A name below the install as a record may hold it: no root, drive,
// stream, "." or ".." part and no device, so that acting on it stays
// inside the install.
bool PlainBelow(const NativeName& name)
{
    if (name.empty() || name.find_first_of(u":/") != NativeName::npos)
        return false;
    for (size_t start = 0;;) {
        const size_t end = std::min(name.find(u'\\', start), name.size());
        const NativeName part = name.substr(start, end - start);
        if (part.empty() || part == u"." || part == u".." || IsDeviceName(part))
            return false;
        if (end == name.size())
            return true;
        start = end + 1;
    }
}

}  // namespace

bool ParseRecord(const std::string& bytes, const InstallFiles& files, const NativeName& helperKey,
                 Record& record)
{
    record = Record();
    record.files = files;
    size_t at = 0;
    bool ended = false;
    int version = 0;
    Text install, config, main, helper;
    while (at < bytes.size() && !ended) {
        const size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos)
            return false;
        const std::string text = bytes.substr(at, end - at);
        at = end + 2;
        if (version == 0) {
            version = text == RecordHeader ? 2 : text == AbsoluteRecordHeader ? 1 : -1;
            if (version < 0)
                return false;
            continue;
        }
        const size_t space = text.find(' ');
        if (space == std::string::npos)
            return false;
        const std::string kind = text.substr(0, space), value = text.substr(space + 1);
        NativeName name;
        if (kind == "install")
            install = value;
        else if (kind == "config")
            config = value;
        else if (kind == "main")
            main = value;
        else if (kind == "helper")
            helper = value;
        else if (kind == "config-was")
            record.configWas = value;
        else if (kind == "main-copied")
            record.mainCopied = value == "1";
        else if (kind == "helper-moves")
            record.helperMoves = value == "1";
        else if (kind == "end")
            ended = true;
        else if (!FromNameText(value, name) || !PlainBelow(name))
            return false;
        else if (kind == "folder")
            record.folders.push_back(name);
        else if (kind == "replaced")
            record.replaced.push_back(name);
        else if (kind == "created")
            record.created.push_back(name);
        else if (kind == "placed")
            record.placed.push_back(name);
        else
            return false;
    }
    if (!ended)
        return false;
    if (version == 1)
        return IsSameFile(install, files.installDir) && IsSameFile(config, files.configFile) &&
               IsSameFile(main, files.mainProgram) &&
               (!record.helperMoves || (!helperKey.empty() && IsSameFile(helper, files.helperPath)));
    const auto ownFile = [&](const Text& below, const Text& path) {
        return below == BelowInstall(record, path) || IsSameFile(files.installDir + "\\" + below, path);
    };
    if (!ownFile(config, files.configFile) || !ownFile(main, files.mainProgram))
        return false;
    if (record.helperMoves && (!FromNameText(helper, record.helperBelow) || helperKey.empty() ||
                               KeyOf(record.helperBelow) != helperKey))
        return false;
    return true;
}
