/*
 * Checks which DLL names DllsImportedFrom reads out of a program's PE import and delay-load
 * tables, and how much of the file it reads to get them. A composed image is cut or changed at
 * known offsets and stored in the fake file system under Program, and the returned list is
 * compared with the expected one, order included. The fake also logs the size of range reads,
 * which bounds the cost on malformed or very large files. The tests share that fake, so ResetFake
 * has to run before a file is added.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include "fake_services.h"
#include "pe_image.h"
#include "update/imports.h"

namespace {

using namespace pe;

const Text Program = "D:\\App\\Main.exe";

// Import table names come first, in table order, then the delay-load one. Cases copies this vector
// while it is initialised, so All has to stay defined above it.
const std::vector<Text> All = {"app_dep.dll", "KERNEL32.dll", "Late.dll"};

struct Case {
    const char* what;
    std::function<std::string()> image;
    std::vector<Text> expected;
};

std::string Cut(size_t size)
{
    return Compose().substr(0, size);
}

std::string Changed(const std::function<void(std::string&)>& change, bool plus = false)
{
    std::string image = Compose(plus);
    change(image);
    return image;
}

// The import table moved to the last 40 bytes of the file, two descriptors
// and no terminator; the section claims more than the file holds.
std::string TableAtTheEnd()
{
    std::string image = Compose();
    image.append(0x100, '\0');
    // Room for two descriptors of 20 bytes. The offset is taken after the append, so the table
    // ends exactly where the file does.
    const size_t at = image.size() - 40;
    image.replace(at, 40, image.substr(ImportsAt, 40));
    // RVA 0x1000 lies at file offset ImportsAt, hence the conversion from offset to RVA.
    Put32(image, DirectoryAt(false, 1), static_cast<uint32_t>(0x1000 + at - ImportsAt));
    // Raw size here, virtual size below: both have to cover the moved table, or its RVA would fall
    // outside the section.
    Put32(image, SectionAt(false) + 16, 0x10000);
    Put32(image, SectionAt(false) + 8, 0x10000);
    return image;
}

// A table of descriptors that never ends, across a section of 1 MB, each
// naming one DLL whose name lies in the headers.
std::string EndlessTable()
{
    std::string image = Compose();
    image.resize(ImportsAt + (1 << 20));
    for (size_t at = ImportsAt; at + 20 <= image.size(); at += 20) {
        Put32(image, at + 12, 0x180);
        // The address table must be nonzero, because a zero would end the table at that
        // descriptor.
        Put32(image, at + 16, 0x1300);
    }
    // The fill has run over the names in the section, so the shared name goes into the headers,
    // where an RVA equals the file offset.
    PutText(image, 0x180, "app_dep.dll");
    Put32(image, SectionAt(false) + 8, 1 << 20);
    Put32(image, SectionAt(false) + 16, 1 << 20);
    Put32(image, DirectoryAt(false, 13), 0);
    return image;
}

// The two tables are read independently: an import table at an unmapped RVA still leaves Late.dll,
// and an unresolved name drops its own entry but not the later ones. A file that fails the header
// checks gives an empty list.
const std::vector<Case> Cases = {
    {"a PE32 program", [] { return Compose(); }, All},
    {"a PE32+ program", [] { return Compose(true); }, All},
    {"an empty file", [] { return std::string(); }, {}},
    {"cut in the DOS header", [] { return Cut(0x30); }, {}},
    {"cut in the file header", [] { return Cut(NtAt + 10); }, {}},
    {"cut in the section table", [] { return Cut(SectionAt(false) + 20); }, {}},
    {"cut in the first descriptor", [] { return Cut(ImportsAt + 10); }, {}},
    {"cut in the first name", [] { return Cut(NamesAt + 5); }, {}},
    {"cut before the delay-load name", [] { return Cut(NamesAt + 0x30); }, {"app_dep.dll", "KERNEL32.dll"}},
    {"not MZ", [] { return Changed([](std::string& i) { i[0] = 'N'; }); }, {}},
    {"no PE signature", [] { return Changed([](std::string& i) { i[NtAt + 1] = 'X'; }); }, {}},
    {"the PE header past the end of the file",
     [] { return Changed([](std::string& i) { Put32(i, 0x3C, 0xFFFFFFF0); }); },
     {}},
    {"an unknown optional header",
     [] { return Changed([](std::string& i) { Put16(i, OptionalAt(), 0x107); }); },
     {}},
    {"more sections than the loader takes",
     [] { return Changed([](std::string& i) { Put16(i, NtAt + 6, 0xFFFF); }); },
     {}},
    {"the import table outside every section",
     [] { return Changed([](std::string& i) { Put32(i, DirectoryAt(false, 1), 0x9000); }); },
     {"Late.dll"}},
    {"a name outside every section",
     [] { return Changed([](std::string& i) { Put32(i, ImportsAt + 12, 0x7FFFFFF0); }); },
     {"KERNEL32.dll", "Late.dll"}},
    {"a name without its NUL",
     [] { return Changed([](std::string& i) { PutText(i, NamesAt, std::string(0x1FF, 'A')); }); },
     {}},
    {"a descriptor without an address table ends the table",
     [] { return Changed([](std::string& i) { Put32(i, ImportsAt + 20 + 16, 0); }); },
     {"app_dep.dll", "Late.dll"}},
    {"a descriptor table without its terminator at the end of the file",
     TableAtTheEnd,
     {"app_dep.dll", "KERNEL32.dll", "Late.dll"}},
    {"a table that never ends", EndlessTable, {"app_dep.dll"}},
    {"no delay-load directory",
     [] { return Changed([](std::string& i) { Put32(i, OptionalAt() + 92, 2); }); },
     {"app_dep.dll", "KERNEL32.dll"}},
    {"a delay-load name by address",
     [] {
         return Changed([](std::string& i) {
             // With attribute bit 0 clear the descriptor holds addresses, not RVAs. ImageBase +
             // 0x1240 less the base gives RVA 0x1240, where Late.dll stands.
             Put32(i, DelayAt, 0);
             Put32(i, DelayAt + 4, ImageBase + 0x1240);
         });
     },
     All},
    {"a PE32+ delay-load name by address, below the image base",
     [] { return Changed([](std::string& i) { Put32(i, DelayAt, 0); }, true); },
     {"app_dep.dll", "KERNEL32.dll"}},
    {"names with a path or a drive",
     [] {
         return Changed([](std::string& i) {
             PutText(i, NamesAt, std::string("..\\up.dll\0", 10));
             PutText(i, NamesAt + 0x20, std::string("C:x.dll\0", 8));
         });
     },
     {"Late.dll"}},
    {"a code page 936 name whose trail byte is a backslash",
     [] { return Changed([](std::string& i) { PutText(i, NamesAt, std::string("\xB1\x5C.dll\0", 7)); }); },
     {"\xB1\x5C.dll", "KERNEL32.dll", "Late.dll"}},
    {"the same DLL twice",
     [] { return Changed([](std::string& i) { Put32(i, DelayAt + 4, 0x1200); }); },
     {"app_dep.dll", "KERNEL32.dll"}},
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.what;
}

class Imports : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { ResetFake(); }
};

TEST_P(Imports, NamesWhatTheTablesHoldSafely)
{
    fake.AddFile(Program, GetParam().image());
    EXPECT_EQ(DllsImportedFrom(Program), GetParam().expected);
    // Bounded whatever the file says: a few blocks of 4 KB.
    EXPECT_LE(fake.rangeReads.size(), 64u);
    // 64 reads of 4096 bytes make 256 KB, a quarter of the endless table's 1 MB, so the reader has
    // to stop before the table does.
    for (size_t size : fake.rangeReads)
        EXPECT_LE(size, 4096u);
}

INSTANTIATE_TEST_SUITE_P(Table, Imports, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique; PE32 and PE32+ still differ, as a_PE32_program and
                             // a_PE32__program.
                             std::string name;
                             for (char c : std::string(info.param.what))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(ImportsOfALargeProgram, CostAFewSmallReads)
{
    ResetFake();
    // With 64 MB of filler behind the image, three reads of at most 4096 bytes, 12 KB in all, rule
    // out loading the whole file.
    fake.AddFile(Program, Compose() + std::string(64 << 20, 'x'));
    EXPECT_EQ(DllsImportedFrom(Program), All);
    EXPECT_LE(fake.rangeReads.size(), 3u);
    for (size_t size : fake.rangeReads)
        EXPECT_LE(size, 4096u);
}

TEST(ImportsOfAFile, NoneWhenItCannotBeRead)
{
    ResetFake();
    EXPECT_TRUE(DllsImportedFrom(Program).empty());
    fake.AddFile(Program, Compose());
    // The file now exists but cannot be read, which has to give the same empty list as the absent
    // file above.
    fake.files[FakeNormalise(Program)].unreadable = true;
    EXPECT_TRUE(DllsImportedFrom(Program).empty());
}

// The cross build's own program that loads app_dep.dll from its folder.
TEST(ImportsOfABuiltProgram, NameItsDllAsLinked)
{
#ifdef WINDOWS_BUILD_DIR
    std::ifstream file(WINDOWS_BUILD_DIR "/dll_main.exe", std::ios::binary);
#else
    std::ifstream file;
#endif
    if (!file)
        GTEST_SKIP() << "no cross build with dll_main.exe";
    ResetFake();
    fake.AddFile(Program, std::string(std::istreambuf_iterator<char>(file), {}));
    const std::vector<Text> names = DllsImportedFrom(Program);
    // Compared in exact case, since the name has to come back as the linker stored it; the system
    // DLL below may be spelled in either case.
    EXPECT_NE(std::find(names.begin(), names.end(), "app_dep.dll"), names.end());
    EXPECT_NE(std::find_if(names.begin(), names.end(),
                           [](Text name) {
                               std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                               return name == "kernel32.dll";
                           }),
              names.end());
    EXPECT_LE(fake.rangeReads.size(), 8u);
}

}  // namespace
