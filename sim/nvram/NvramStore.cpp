/*
 * Backs an NVRAM chip with a shared file mapping: a named file held under an exclusive flock, or
 * an anonymous memfd. open() validates the chip shape, sizes or checks the file, and maps all of
 * it once. cell() turns a chip offset into a byte of that mapping, placing each bank at the start
 * of its own 4 KB file page, and every read/write overload goes through cell(). The destructor
 * unmaps the file and closes the descriptor, which releases the lock.
 */
#include "sim/nvram/NvramStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

std::unique_ptr<NvramStore> NvramStore::open(const std::string& path, uint32_t size, uint32_t bankSize,
                                             std::string* error) {
    if (size == 0 || (bankSize != 0 && bankSize != 2048 && bankSize != 4096) ||
        (bankSize != 0 && size % bankSize != 0)) {
        setError(error, "NVRAM of " + std::to_string(size) + " bytes in banks of " +
                            std::to_string(bankSize) + " is not a possible chip");
        return nullptr;
    }
    // Banks are mapped one file page at a time under a window, which only lines up when the host
    // page size equals kFilePage.
    if (bankSize != 0 && sysconf(_SC_PAGESIZE) != kFilePage) {
        setError(error, "banked NVRAM needs 4 KB host pages");
        return nullptr;
    }
    // Banked stores take one file page per bank: 32768 bytes in 2048-byte banks is 16 banks, a
    // 65536-byte file. An unbanked store's file is exactly its size.
    const uint64_t fileSize = bankSize != 0 ? uint64_t{size / bankSize} * kFilePage : size;

    int fd = -1;
    if (path.empty()) {
        fd = memfd_create("kivsim-nvram", MFD_CLOEXEC);
        if (fd < 0) {
            setError(error, errnoText("memfd_create"));
            return nullptr;
        }
    } else {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            setError(error, errnoText("cannot open NVRAM file " + path));
            return nullptr;
        }
        // Non-blocking, so a second machine opening the same file fails at once instead of
        // waiting.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            setError(error, "NVRAM file " + path + " is in use by another machine");
            ::close(fd);
            return nullptr;
        }
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        setError(error, errnoText("fstat " + path));
        ::close(fd);
        return nullptr;
    }
    // A zero-length file, whether new or a fresh memfd, is grown by ftruncate, which leaves every
    // cell zero.
    if (st.st_size == 0) {
        if (ftruncate(fd, static_cast<off_t>(fileSize)) != 0) {
            setError(error, errnoText("cannot size NVRAM file " + path));
            ::close(fd);
            return nullptr;
        }
    } else if (static_cast<uint64_t>(st.st_size) != fileSize) {
        setError(error, "NVRAM file " + path + " has " + std::to_string(st.st_size) + " bytes, expected " +
                            std::to_string(fileSize));
        ::close(fd);
        return nullptr;
    }
    // Rounds up to whole pages: an unbanked 8000-byte store maps 8192 bytes.
    const size_t mapLength = (fileSize + kFilePage - 1) / kFilePage * kFilePage;
    void* map = mmap(nullptr, mapLength, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        setError(error, errnoText("cannot map NVRAM file " + path));
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<NvramStore>(
        new NvramStore(path, size, bankSize, fd, static_cast<uint8_t*>(map), mapLength));
}

NvramStore::NvramStore(std::string path, uint32_t size, uint32_t bankSize, int fd, uint8_t* map,
                       size_t mapLength)
    : path_(std::move(path)), size_(size), bankSize_(bankSize), fd_(fd), map_(map), mapLength_(mapLength) {}

NvramStore::~NvramStore() {
    munmap(map_, mapLength_);
    ::close(fd_);  // also drops the lock
}

std::span<uint8_t> NvramStore::bytes() {
    if (bankSize_ != 0) return {};
    return {map_, size_};
}

uint8_t* NvramStore::cell(uint32_t offset) const {
    if (offset >= size_) return nullptr;
    if (bankSize_ == 0) return map_ + offset;
    // Offset 5000 in 2048-byte banks is bank 2, byte 904, so it lands at map_ + 8192 + 904.
    return map_ + bankFileOffset(offset / bankSize_) + offset % bankSize_;
}

uint8_t NvramStore::read(uint32_t offset) const {
    const uint8_t* c = cell(offset);
    return c != nullptr ? *c : 0xFF;
}

void NvramStore::write(uint32_t offset, uint8_t value) {
    if (uint8_t* c = cell(offset)) *c = value;
}

void NvramStore::read(uint32_t offset, std::span<uint8_t> out) const {
    // Each byte goes through cell() separately, so a span running past the size reads 0xFF only
    // for the bytes beyond it.
    for (size_t i = 0; i < out.size(); ++i) out[i] = read(static_cast<uint32_t>(offset + i));
}

void NvramStore::write(uint32_t offset, std::span<const uint8_t> in) {
    for (size_t i = 0; i < in.size(); ++i) write(static_cast<uint32_t>(offset + i), in[i]);
}

bool NvramStore::flush() {
    return msync(map_, mapLength_, MS_SYNC) == 0;
}

}  // namespace sim
