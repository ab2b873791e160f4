#include "vdtool/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "media/file_io.h"
#include "vdtool/file_rules.h"

namespace vdtool {
namespace {

constexpr size_t READ_BLOCK = 65536;

std::string reasonOf(const std::string& path, const char* doing) {
    return path + ": cannot " + doing + ": " + std::strerror(errno);
}

// At most `count` bytes from the start of a regular file of at most `maxSize`.
bool readStart(const std::string& path, size_t maxSize, size_t count, std::vector<uint8_t>& bytes,
               std::string& errorLine) {
    // Not waiting at the open: a FIFO is refused as a folder is, not read from.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        errorLine = reasonOf(path, "open");
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        errorLine = path + ": cannot read: not a regular file";
        ::close(fd);
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) > maxSize) {
        errorLine = path + ": cannot read: " + std::to_string(info.st_size) + " bytes, more than any virtual disk (" +
                    std::to_string(maxSize) + " bytes at most)";
        ::close(fd);
        return false;
    }
    bytes.clear();
    uint8_t block[READ_BLOCK];
    while (bytes.size() < count) {
        const ssize_t got = ::read(fd, block, std::min(sizeof block, count - bytes.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            errorLine = reasonOf(path, "read");
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), block, block + got);
    }
    ::close(fd);
    return true;
}

}  // namespace

bool readHostFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& errorLine, size_t maxSize) {
    return readStart(path, maxSize, SIZE_MAX, bytes, errorLine);
}

bool readHostFileStart(const std::string& path, size_t count, std::vector<uint8_t>& bytes, std::string& errorLine) {
    return readStart(path, SIZE_MAX, count, bytes, errorLine);
}

bool readVirtualDisk(const std::string& path, std::vector<uint8_t>& bytes, std::string& errorLine) {
    return readHostFile(path, bytes, errorLine, MAX_VIRTUAL_DISK_BYTES);
}

// Saved as the images are: written beside the file and renamed over it, so
// that a failed or broken-off write leaves the old file as it was.
bool writeHostFile(const std::string& path, const std::string& bytes, std::string& errorLine) {
    std::string reason;
    if (media::replaceFile(path, std::vector<uint8_t>(bytes.begin(), bytes.end()), reason)) return true;
    errorLine = path + ": cannot save: " + reason;
    return false;
}

}  // namespace vdtool
