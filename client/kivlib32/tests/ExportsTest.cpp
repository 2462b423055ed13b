// The library's dynamic symbol table holds the nine entry points of the client device API and nothing
// else, so that callers binding it by name find exactly those and nothing of its inner workings.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// The unmangled C names of the nine extern "C" entry points.
const std::set<std::string> kEntryPoints = {"PosClose", "PosErrno", "PosInitialize", "PosIOCtl", "PosOpen",
                                            "PosRead",  "PosTerm",  "PosVersion",    "PosWrite"};

template <class T>
bool readAt(const std::vector<char>& file, size_t offset, T& out) {
    // Comparing with the size left after offset, not offset + size, cannot overflow; an offset
    // past the end is refused.
    if (offset > file.size() || file.size() - offset < sizeof out) return false;
    std::memcpy(&out, file.data() + offset, sizeof out);
    return true;
}

// The names the file's dynamic symbol table defines (global or weak, not undefined).
std::set<std::string> definedDynamicSymbols(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::set<std::string> names;
    Elf64_Ehdr header{};
    if (!readAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64) {
        ADD_FAILURE() << path << " is no 64-bit ELF file";
        return names;
    }
    // Section headers are read e_shentsize apart from e_shoff; if the table is cut short, no names
    // are returned and the equality check fails.
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i) {
        if (!readAt(file, header.e_shoff + i * header.e_shentsize, sections[i])) return names;
    }
    for (const Elf64_Shdr& section : sections) {
        // Only dynamic symbol tables are read; sh_link names their string table, and an index out
        // of range skips the table.
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size()) continue;
        const Elf64_Shdr& strings = sections[section.sh_link];
        for (size_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol{};
            if (!readAt(file, section.sh_offset + at, symbol)) break;
            // Imports (undefined) and local symbols are skipped, so the set holds only what the
            // library itself defines and exports.
            if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_BIND(symbol.st_info) == STB_LOCAL) continue;
            if (symbol.st_name >= strings.sh_size) continue;
            const char* name = file.data() + strings.sh_offset + symbol.st_name;
            // strnlen keeps a name without a terminator inside the string table.
            names.insert(std::string(name, strnlen(name, strings.sh_size - symbol.st_name)));
        }
    }
    return names;
}

TEST(Kivlib32ExportsTest, ExportsExactlyTheNineEntryPoints) {
    EXPECT_EQ(definedDynamicSymbols(VESK_KIVLIB32), kEntryPoints);

    // The names are also looked up through the dynamic loader; the mangled name of
    // ClientSession::instance must not resolve, so the class stays hidden.
    void* library = dlopen(VESK_KIVLIB32, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string& name : kEntryPoints) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    EXPECT_EQ(dlsym(library, "_ZN8kivlib3213ClientSession8instanceEv"), nullptr);
    dlclose(library);
}

}  // namespace
