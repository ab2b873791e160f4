#include "media/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace media {
namespace {

// What a plain create would give: read and write for all, less the umask.
mode_t newFileMode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The temporary file of the save under way, while `saveUnderWay` is set.
char temporaryInProgress[PATH_MAX];
volatile sig_atomic_t saveUnderWay = 0;

std::string errnoText() { return std::strerror(errno); }

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// All of `count` bytes at `offset`.
bool writeAllAt(int fd, const uint8_t* bytes, size_t count, size_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool InputFile::open(const std::string& path, size_t maxSize, std::string& reason) {
    fd_ = ::open(path.c_str(), O_RDONLY);
    if (fd_ < 0) {
        reason = "cannot open the image: " + errnoText();
        return false;
    }
    struct stat info;
    if (::fstat(fd_, &info) != 0) {
        reason = "cannot read the image: " + errnoText();
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = "cannot read the image: not a regular file";
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) > maxSize) {
        reason = "cannot read the image: its " + std::to_string(info.st_size) +
                 " bytes are more than any diskette image holds";
        return false;
    }
    size_ = static_cast<size_t>(info.st_size);
    return true;
}

bool InputFile::read(size_t offset, size_t count, uint8_t* out, std::string& reason) const {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            reason = n < 0 ? "cannot read the image: " + errnoText()
                           : std::string("cannot read the image: it was cut short while it was read");
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool InputFile::readAll(std::vector<uint8_t>& bytes, std::string& reason) const {
    bytes.resize(size_);
    return read(0, size_, bytes.data(), reason);
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason,
                   size_t maxSize) {
    InputFile file;
    return file.open(path, maxSize, reason) && file.readAll(bytes, reason);
}

Replacement::~Replacement() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(temporary_.c_str());
    saveUnderWay = 0;
}

bool Replacement::begin(const std::string& path, std::string& reason) {
    target_ = path;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        target_ = real;
        std::free(real);
    }
    const std::string folder = folderOf(target_);
    temporary_ = folder + "/.vdtools-XXXXXX";
    if (temporary_.size() >= sizeof temporaryInProgress) {
        reason = "the folder's name is too long";
        return false;
    }
    fd_ = ::mkstemp(temporary_.data());
    if (fd_ < 0) {
        reason = "cannot create a file in " + folder + ": " + errnoText();
        return false;
    }
    std::memcpy(temporaryInProgress, temporary_.c_str(), temporary_.size() + 1);
    saveUnderWay = 1;
    struct stat old;
    const mode_t mode = ::stat(target_.c_str(), &old) == 0 ? (old.st_mode & 07777) : newFileMode();
    if (::fchmod(fd_, mode) != 0) {
        reason = errnoText();
        return false;
    }
    return true;
}

bool Replacement::append(const uint8_t* bytes, size_t count, std::string& reason) {
    if (!writeAllAt(fd_, bytes, count, size_)) {
        reason = errnoText();
        return false;
    }
    size_ += count;
    return true;
}

bool Replacement::overwrite(size_t offset, const uint8_t* bytes, size_t count, std::string& reason) {
    if (!writeAllAt(fd_, bytes, count, offset)) {
        reason = errnoText();
        return false;
    }
    return true;
}

bool Replacement::commit(std::string& reason) {
    const bool synced = ::fsync(fd_) == 0;
    if (!synced) reason = errnoText();
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (synced && !closed) reason = errnoText();
    const bool renamed = synced && closed && ::rename(temporary_.c_str(), target_.c_str()) == 0;
    if (synced && closed && !renamed) reason = errnoText();
    if (!renamed) ::unlink(temporary_.c_str());
    saveUnderWay = 0;
    return renamed;
}

const char* temporaryFileInProgress() { return saveUnderWay ? temporaryInProgress : nullptr; }

bool replaceFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& reason) {
    Replacement file;
    return file.begin(path, reason) && file.append(bytes.data(), bytes.size(), reason) && file.commit(reason);
}

}  // namespace media
