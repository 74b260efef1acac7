// A small PE image for the tests, built in memory: two imports and one
// delay-load import, in PE32 or PE32+.
#pragma once

#include <cstdint>
#include <string>

namespace pe {

inline void Put16(std::string& image, size_t at, uint32_t value)
{
    image[at] = static_cast<char>(value);
    image[at + 1] = static_cast<char>(value >> 8);
}

inline void Put32(std::string& image, size_t at, uint32_t value)
{
    Put16(image, at, value & 0xFFFF);
    Put16(image, at + 2, value >> 16);
}

inline void PutText(std::string& image, size_t at, const std::string& text)
{
    image.replace(at, text.size(), text);
}

// The layout of the image that Compose makes: one section .idata, RVA
// 0x1000 at file offset 0x200, holding two import descriptors and their
// terminator, one delay-load descriptor and its terminator, and the names.
const size_t NtAt = 0x40;
const uint32_t ImageBase = 0x400000;
const size_t ImportsAt = 0x200;  // RVA 0x1000
const size_t DelayAt = 0x300;    // RVA 0x1100
const size_t NamesAt = 0x400;    // RVA 0x1200: app_dep.dll, then KERNEL32.dll at +0x20, Late.dll at +0x40
const size_t ImageSize = 0x600;

inline size_t OptionalAt()
{
    return NtAt + 24;
}

inline size_t DirectoryAt(bool plus, unsigned index)
{
    return OptionalAt() + (plus ? 112 : 96) + 8 * index;
}

inline size_t SectionAt(bool plus)
{
    return OptionalAt() + (plus ? 240 : 224);
}

// firstName: the first import's DLL (at most 31 bytes).
inline std::string Compose(bool plus = false, const std::string& firstName = "app_dep.dll")
{
    std::string image(ImageSize, '\0');
    PutText(image, 0, "MZ");
    Put32(image, 0x3C, NtAt);
    PutText(image, NtAt, std::string("PE\0\0", 4));
    Put16(image, NtAt + 4, plus ? 0x8664 : 0x14C);
    Put16(image, NtAt + 6, 1);
    Put16(image, NtAt + 20, plus ? 240 : 224);
    Put16(image, OptionalAt(), plus ? 0x20B : 0x10B);
    if (plus)
        Put32(image, OptionalAt() + 28, 1);  // the high half of a PE32+ image base
    Put32(image, OptionalAt() + (plus ? 24 : 28), ImageBase);
    Put32(image, OptionalAt() + 60, 0x200);  // SizeOfHeaders
    Put32(image, OptionalAt() + (plus ? 108 : 92), 16);
    Put32(image, DirectoryAt(plus, 1), 0x1000);
    Put32(image, DirectoryAt(plus, 1) + 4, 60);
    Put32(image, DirectoryAt(plus, 13), 0x1100);
    Put32(image, DirectoryAt(plus, 13) + 4, 64);
    const size_t section = SectionAt(plus);
    PutText(image, section, ".idata");
    Put32(image, section + 8, 0x1000);   // VirtualSize
    Put32(image, section + 12, 0x1000);  // VirtualAddress
    Put32(image, section + 16, 0x400);   // SizeOfRawData
    Put32(image, section + 20, 0x200);   // PointerToRawData
    Put32(image, ImportsAt + 12, 0x1200);
    Put32(image, ImportsAt + 16, 0x1300);
    Put32(image, ImportsAt + 20 + 12, 0x1220);
    Put32(image, ImportsAt + 20 + 16, 0x1310);
    Put32(image, DelayAt, 1);  // names by RVA
    Put32(image, DelayAt + 4, 0x1240);
    PutText(image, NamesAt, firstName);
    PutText(image, NamesAt + 0x20, "KERNEL32.dll");
    PutText(image, NamesAt + 0x40, "Late.dll");
    return image;
}

}  // namespace pe
