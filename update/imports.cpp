#include "imports.h"

#include <algorithm>

#include "../frame/cp936.h"

namespace {

const uint64_t BlockSize = 4096;
const size_t KeptBlocks = 8;
// A hostile file may point its tables anywhere: it costs this much at most.
const unsigned MaxBlockReads = 64;
const unsigned MaxDescriptors = 1024;
const size_t MaxNameBytes = 260;
const unsigned MaxSections = 96;  // the loader's own limit

uint32_t U16(const std::string& bytes, size_t at)
{
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

uint32_t U32(const std::string& bytes, size_t at)
{
    return U16(bytes, at) | U16(bytes, at + 2) << 16;
}

uint64_t U64(const std::string& bytes, size_t at)
{
    return U32(bytes, at) | static_cast<uint64_t>(U32(bytes, at + 4)) << 32;
}

// The file in aligned blocks, the last few kept: the headers, the tables
// and the names they point to usually lie in two or three of them.
class BlockReader {
public:
    explicit BlockReader(const Text& path) : path_(path) {}

    // Up to size bytes from offset, fewer only at the end of the file.
    bool ReadUpTo(uint64_t offset, size_t size, std::string& bytes)
    {
        bytes.clear();
        if (offset > UINT64_MAX - size)
            return false;
        while (bytes.size() < size) {
            const uint64_t at = offset + bytes.size();
            const std::string* block = Block(at - at % BlockSize);
            if (!block)
                return false;
            const size_t within = static_cast<size_t>(at % BlockSize);
            if (within >= block->size())
                return true;
            bytes.append(*block, within, std::min(block->size() - within, size - bytes.size()));
            if (block->size() < BlockSize)
                return true;
        }
        return true;
    }

    bool Read(uint64_t offset, size_t size, std::string& bytes)
    {
        return ReadUpTo(offset, size, bytes) && bytes.size() == size;
    }

private:
    struct Kept {
        uint64_t start;
        std::string bytes;
    };

    const std::string* Block(uint64_t start)
    {
        for (const Kept& kept : kept_)
            if (kept.start == start)
                return &kept.bytes;
        if (reads_ == MaxBlockReads)
            return nullptr;
        ++reads_;
        Kept block{start, std::string()};
        if (!ReadFileRange(path_, start, BlockSize, block.bytes) || block.bytes.size() > BlockSize)
            return nullptr;
        if (kept_.size() == KeptBlocks)
            kept_.erase(kept_.begin());
        kept_.push_back(std::move(block));
        return &kept_.back().bytes;
    }

    const Text& path_;
    std::vector<Kept> kept_;
    unsigned reads_ = 0;
};

struct Section {
    uint32_t address;
    uint32_t size;  // of the part that the file holds and the loader maps
    uint32_t fileOffset;
};

struct Image {
    uint64_t imageBase = 0;
    uint32_t headersSize = 0;
    uint32_t importTable = 0;  // RVAs, 0 for none
    uint32_t delayTable = 0;
    std::vector<Section> sections;
};

bool ReadImage(BlockReader& file, Image& image)
{
    std::string dos;
    if (!file.Read(0, 64, dos) || dos[0] != 'M' || dos[1] != 'Z')
        return false;
    const uint64_t nt = U32(dos, 0x3C);
    std::string header;
    if (!file.Read(nt, 24, header) || header.compare(0, 4, "PE\0\0", 4) != 0)
        return false;
    const unsigned sectionCount = U16(header, 6);
    const unsigned optionalSize = U16(header, 20);
    std::string optional;
    if (sectionCount > MaxSections || optionalSize < 2 || !file.Read(nt + 24, optionalSize, optional))
        return false;
    size_t countAt = 0;
    size_t directories = 0;
    if (U16(optional, 0) == 0x10B && optionalSize >= 96) {
        image.imageBase = U32(optional, 28);
        countAt = 92;
        directories = 96;
    } else if (U16(optional, 0) == 0x20B && optionalSize >= 112) {
        image.imageBase = U64(optional, 24);
        countAt = 108;
        directories = 112;
    } else {
        return false;
    }
    image.headersSize = U32(optional, 60);
    const uint32_t directoryCount = U32(optional, countAt);
    auto directory = [&](uint32_t index) -> uint32_t {
        const size_t at = directories + 8 * index;
        return index < directoryCount && at + 8 <= optionalSize ? U32(optional, at) : 0;
    };
    image.importTable = directory(1);
    image.delayTable = directory(13);
    std::string table;
    if (!file.Read(nt + 24 + optionalSize, 40 * sectionCount, table))
        return false;
    for (unsigned i = 0; i < sectionCount; ++i) {
        const size_t at = 40 * i;
        const uint32_t virtualSize = U32(table, at + 8);
        const uint32_t rawSize = U32(table, at + 16);
        // Raw data past the virtual size is not mapped: nothing there counts.
        image.sections.push_back({U32(table, at + 12), virtualSize ? std::min(virtualSize, rawSize) : rawSize,
                                  U32(table, at + 20)});
    }
    return true;
}

// Where the file holds the bytes at rva, and how many of them it holds.
bool FileOffset(const Image& image, uint64_t rva, uint64_t& offset, uint64_t& room)
{
    for (const Section& section : image.sections)
        if (rva >= section.address && rva - section.address < section.size) {
            offset = section.fileOffset + (rva - section.address);
            room = section.size - (rva - section.address);
            return true;
        }
    // The headers are mapped as they are in the file.
    if (rva < image.headersSize) {
        offset = rva;
        room = image.headersSize - rva;
        return true;
    }
    return false;
}

// A file name of the program's folder: no path, no drive, no control
// character (stepping over code page 936 pairs, whose trail may be "\").
bool IsPlainName(const Text& name)
{
    for (size_t i = 0; i < name.size(); i += CharacterLength936(name, i)) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        if (CharacterLength936(name, i) == 1 && (byte < 0x20 || byte == '\\' || byte == '/' || byte == ':'))
            return false;
    }
    return !name.empty();
}

bool ReadName(BlockReader& file, const Image& image, uint64_t rva, Text& name)
{
    uint64_t offset = 0;
    uint64_t room = 0;
    std::string bytes;
    if (!FileOffset(image, rva, offset, room) ||
        !file.ReadUpTo(offset, static_cast<size_t>(std::min<uint64_t>(room, MaxNameBytes + 1)), bytes))
        return false;
    const size_t end = bytes.find('\0');
    if (end == std::string::npos)
        return false;
    name = bytes.substr(0, end);
    return IsPlainName(name);
}

// One table of descriptors, entrySize bytes each, up to the one whose name
// (at nameAt) is 0, a descriptor the file does not hold, or the cap.
void ReadTable(BlockReader& file, const Image& image, uint32_t table, size_t entrySize, size_t nameAt,
               bool delayLoad, std::vector<Text>& names)
{
    for (unsigned i = 0; table != 0 && i < MaxDescriptors; ++i) {
        uint64_t offset = 0;
        uint64_t room = 0;
        std::string entry;
        if (!FileOffset(image, uint64_t(table) + entrySize * i, offset, room) || room < entrySize ||
            !file.Read(offset, entrySize, entry))
            return;
        uint64_t name = U32(entry, nameAt);
        // The loader stops at a descriptor without a name or, for the
        // import table, without an address table.
        if (name == 0 || (!delayLoad && U32(entry, 16) == 0))
            return;
        // The oldest delay-load format names by address, not by RVA.
        if (delayLoad && !(U32(entry, 0) & 1)) {
            if (name < image.imageBase)
                continue;
            name -= image.imageBase;
        }
        Text text;
        if (ReadName(file, image, name, text) && std::find(names.begin(), names.end(), text) == names.end())
            names.push_back(text);
    }
}

}  // namespace

std::vector<Text> DllsImportedFrom(const Text& programPath)
{
    std::vector<Text> names;
    BlockReader file(programPath);
    Image image;
    if (!ReadImage(file, image))
        return names;
    ReadTable(file, image, image.importTable, 20, 12, false, names);
    ReadTable(file, image, image.delayTable, 32, 4, true, names);
    return names;
}
