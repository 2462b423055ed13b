// The fuzz target of the key-map reader: whatever the file holds, every key read is a short lower-case
// hexadecimal number of at most the file's six digits, and what is read, written and read again stays the
// same.
#include "keyboard/kbdmapper/tests/KeyMapFileFuzz.h"

#include <cstdlib>
#include <string_view>

#include "keyboard/kbdmapper/KeyMapFile.h"

using kbdmapper::KeyMapFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entries = KeyMapFile::parse(text);
    for (const KeyMapFile::Entry& entry : entries) {
        for (const std::string* field : {&entry.scanCode, &entry.mappingValue}) {
            if (field->empty() || field->size() > 6 ||
                field->find_first_not_of("0123456789abcdef") != field->npos)
                std::abort();
        }
    }
    if (KeyMapFile::parse(KeyMapFile::format(entries)) != entries) std::abort();
    return 0;
}
