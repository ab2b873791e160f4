#include "vdtool/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vdtool {
namespace {

constexpr size_t READ_BLOCK = 65536;
constexpr mode_t NEW_FILE_MODE = 0666;  // less the umask, as any new file

std::string reasonOf(const std::string& path, const char* doing) {
    return path + ": cannot " + doing + ": " + std::strerror(errno);
}

}  // namespace

bool readHostFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& errorLine) {
    const int fd = ::open(path.c_str(), O_RDONLY);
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
    bytes.clear();
    uint8_t block[READ_BLOCK];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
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

bool writeHostFile(const std::string& path, const std::string& bytes, std::string& errorLine) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, NEW_FILE_MODE);
    if (fd < 0) {
        errorLine = reasonOf(path, "create");
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            errorLine = reasonOf(path, "write");
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(put);
    }
    if (::close(fd) != 0) {
        errorLine = reasonOf(path, "write");
        return false;
    }
    return true;
}

}  // namespace vdtool
