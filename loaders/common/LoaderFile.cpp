#include "loaders/common/LoaderFile.h"

#include <sys/stat.h>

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
        file.found = ::stat(path.c_str(), &info) == 0;
    }
    return file;
}

}  // namespace loaders
