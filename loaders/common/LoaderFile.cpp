/*
 * Reads a download file through a bounded plain-file read into LoaderFile, as Read, Refused or
 * Missing with the reader's reason. FileRefusal builds the single standard-error line that names
 * the file, its folder and the reason.
 */
#include "loaders/common/LoaderFile.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/base/RegularFile.h"

namespace loaders {

LoaderFile ReadLoaderFile(const std::string& path, size_t maxBytes) {
    LoaderFile file;
    plat::RegularFile read = plat::RegularFile::read(path, maxBytes);
    if (read.ok()) {
        file.status = LoaderFile::Status::Read;
        const std::string& text = read.text();
        file.bytes.assign(text.begin(), text.end());
    } else if (read.refused()) {
        file.status = LoaderFile::Status::Refused;
        file.why = read.why();
    } else {
        file.status = LoaderFile::Status::Missing;
        file.why = read.why();
        struct stat info {};
        // stat tells a name that exists but could not be read from one that is absent, which
        // decides between reason() and "not found".
        file.found = ::stat(path.c_str(), &info) == 0;
    }
    return file;
}

std::string FileRefusal(std::string_view program, std::string_view kind, const std::string& name,
                        std::string_view reason) {
    std::error_code ignored;
    const std::filesystem::path folder =
        std::filesystem::absolute(name, ignored).lexically_normal().parent_path();
    std::string line(program);
    line += ": the ";
    line += kind;
    line += " file '" + name + "' in " + folder.string() + ": ";
    line += reason;
    line += '\n';
    return line;
}

}  // namespace loaders
