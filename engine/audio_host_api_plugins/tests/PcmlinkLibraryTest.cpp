// What the engine's process can reach of the library: the dynamic symbol table of the
// shipped build, read from the file itself.

#include <gmock/gmock.h>

#include <elf.h>

#include <cstring>
#include <set>
#include <string>

#include "TestAlsaSetup.h"

using ::testing::Contains;
using ::testing::UnorderedElementsAre;

namespace {

// The names a 64-bit shared library defines in its dynamic symbol table for other modules;
// an empty set with a failure when the file is no such library.
std::set<std::string> exportedSymbols(std::string const& path)
{
    std::set<std::string> names;
    std::vector<unsigned char> const file = testsetup::readFile(path);
    auto fits = [&file](std::uint64_t offset, std::uint64_t size) {
        return offset <= file.size() && size <= file.size() - offset;
    };
    Elf64_Ehdr header{};
    if (!fits(0, sizeof header)) {
        ADD_FAILURE() << path << ": no ELF header";
        return names;
    }
    std::memcpy(&header, file.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) || !fits(header.e_shoff, std::uint64_t(header.e_shnum) * sizeof(Elf64_Shdr))) {
        ADD_FAILURE() << path << ": not a 64-bit ELF file with section headers";
        return names;
    }
    auto section = [&](unsigned index) {
        Elf64_Shdr shdr{};
        std::memcpy(&shdr, file.data() + header.e_shoff + index * sizeof(Elf64_Shdr), sizeof shdr);
        return shdr;
    };
    for (unsigned index = 0; index < header.e_shnum; ++index) {
        Elf64_Shdr const symbols = section(index);
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_link >= header.e_shnum) {
            continue;
        }
        Elf64_Shdr const strings = section(symbols.sh_link);
        if (symbols.sh_entsize != sizeof(Elf64_Sym) || !fits(symbols.sh_offset, symbols.sh_size) ||
            !fits(strings.sh_offset, strings.sh_size)) {
            ADD_FAILURE() << path << ": malformed dynamic symbol table";
            return names;
        }
        for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol{};
            std::memcpy(&symbol, file.data() + symbols.sh_offset + at, sizeof symbol);
            unsigned char const binding = ELF64_ST_BIND(symbol.st_info);
            bool const global = binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE;
            if (symbol.st_shndx == SHN_UNDEF || !global || ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT ||
                symbol.st_name >= strings.sh_size) {
                continue;
            }
            char const* name = reinterpret_cast<char const*>(file.data() + strings.sh_offset + symbol.st_name);
            names.insert(std::string(name, strnlen(name, strings.sh_size - symbol.st_name)));
        }
    }
    return names;
}

} // namespace

TEST(PcmlinkLibraryTest, ExportsOnlyItsEntryAndTheDeviceTypeInformation)
{
    // Anything more would let other code in the engine's process reach into the library:
    // replace its card enumeration, or bind to its copies of template code.
    EXPECT_THAT(exportedSymbols(PCMLINK_SHIPPED_LIBRARY_PATH),
                UnorderedElementsAre("createAudioHostApiPlugin", "_ZTIN3qel11preferences20AudioHostApiIoDeviceE",
                                     "_ZTSN3qel11preferences20AudioHostApiIoDeviceE",
                                     "_ZTIN3qel11preferences23PlugAndPlayEngineDeviceE",
                                     "_ZTSN3qel11preferences23PlugAndPlayEngineDeviceE"));
    // The tests reach the card enumeration through their own build of the same objects.
    EXPECT_THAT(exportedSymbols(PCMLINK_LIBRARY_PATH), Contains("pcmlinkSetAlsaCardSource"));
}
