#include "sim/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

// What a plain create would give: read and write for all, less the umask.
mode_t newFileMode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string errnoText() { return std::strerror(errno); }

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason,
                   size_t maxSize) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        reason = "cannot open the image: " + errnoText();
        return false;
    }
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0;
    if (ok && !S_ISREG(info.st_mode)) {
        ::close(fd);
        reason = "cannot read the image: not a regular file";
        return false;
    }
    if (ok && static_cast<uint64_t>(info.st_size) > maxSize) {
        ::close(fd);
        reason = "cannot read the image: its " + std::to_string(info.st_size) +
                 " bytes are more than any diskette image holds";
        return false;
    }
    if (ok) bytes.reserve(static_cast<size_t>(info.st_size));
    uint8_t block[65536];
    while (ok) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        bytes.insert(bytes.end(), block, block + n);
        // A file that grows while it is read is held to the same limit.
        if (bytes.size() > maxSize) {
            ::close(fd);
            reason = "cannot read the image: it holds more bytes than any diskette image";
            return false;
        }
    }
    if (!ok) reason = "cannot read the image: " + errnoText();
    ::close(fd);
    return ok;
}

bool replaceFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& reason) {
    std::string target = path;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    std::string folder = folderOf(target);
    std::string temporary = folder + "/.vdtools-XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        reason = "cannot create a file in " + folder + ": " + errnoText();
        return false;
    }
    struct stat old;
    mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : newFileMode();
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    reason = ok ? "" : errnoText();
    if (::close(fd) != 0 && ok) {
        ok = false;
        reason = errnoText();
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        reason = errnoText();
    }
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

}  // namespace sim
