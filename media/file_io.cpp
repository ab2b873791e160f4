#include "media/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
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

// The temporary files of the saves under way, published for a signal
// handler: a name is written whole before its slot is marked used. A run has
// its virtual disk and an image or two in progress at most.
constexpr int TEMPORARY_SLOTS = 4;
char temporaryNames[TEMPORARY_SLOTS][PATH_MAX];
volatile sig_atomic_t slotUsed[TEMPORARY_SLOTS] = {};

// Every catchable signal held off for the object's life: a handler that
// ends the process must never find a temporary file made but not yet
// published, nor one renamed into place but still listed.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

int freeSlot() {
    for (int slot = 0; slot < TEMPORARY_SLOTS; ++slot)
        if (!slotUsed[slot]) return slot;
    return -1;
}

// Puts the new file in place; one that did not exist at the start is not
// put over a file made since (a file system without the no-replace rename
// gets the same by a hard link).
bool putInPlace(const std::string& temporary, const std::string& target, bool replacing) {
    if (replacing) return ::rename(temporary.c_str(), target.c_str()) == 0;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(temporary.c_str(), target.c_str()) != 0) return false;
    ::unlink(temporary.c_str());
    return true;
}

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
    if (fd_ >= 0) ::close(fd_);
    if (slot_ < 0) return;
    SignalsHeld held;
    ::unlink(temporary_.c_str());
    slotUsed[slot_] = 0;
}

namespace {
// A name its folder cannot hold is refused at the create, as an open in
// place would refuse it, not only at the rename when the run is over.
bool nameFitsFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const long most = ::pathconf(folderOf(path).c_str(), _PC_NAME_MAX);
    return path.size() < PATH_MAX && (most < 0 || name.size() <= static_cast<size_t>(most));
}
}  // namespace

bool Replacement::begin(const std::string& path, std::string& reason) {
    if (!nameFitsFolder(path)) {
        errno = ENAMETOOLONG;
        reason = std::strerror(ENAMETOOLONG);
        return false;
    }
    target_ = path;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        target_ = real;
        std::free(real);
    }
    struct stat old, link;
    const bool exists = ::stat(target_.c_str(), &old) == 0;
    // A link that leads nowhere is replaced too.
    replacing_ = exists || ::lstat(target_.c_str(), &link) == 0;
    return makeTemporary(reason) && takeOwnerAndMode(exists ? &old : nullptr, reason);
}

// The temporary file made and its name published as one step.
bool Replacement::makeTemporary(std::string& reason) {
    const std::string folder = folderOf(target_);
    temporary_ = folder + "/.vdtools-XXXXXX";
    if (temporary_.size() >= PATH_MAX) {
        reason = "the folder's name is too long";
        return false;
    }
    SignalsHeld held;
    const int slot = freeSlot();
    if (slot < 0) {
        reason = "too many files are being saved at once";
        return false;
    }
    fd_ = ::mkstemp(temporary_.data());
    if (fd_ < 0) {
        const int error = errno;
        reason = "cannot create a file in " + folder + ": " + errnoText();
        errno = error;  // for a caller that words its own line
        return false;
    }
    std::memcpy(temporaryNames[slot], temporary_.c_str(), temporary_.size() + 1);
    slotUsed[slot] = 1;
    slot_ = slot;
    return true;
}

// The owner and permissions of the file replaced (`old`), or a new file's.
bool Replacement::takeOwnerAndMode(const struct stat* old, std::string& reason) {
    if (old != nullptr && (old->st_uid != ::geteuid() || old->st_gid != ::getegid()) &&
        ::fchown(fd_, old->st_uid, old->st_gid) != 0) {
        reason = "cannot keep the file's owner: " + errnoText();
        return false;
    }
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(fd_, old != nullptr ? (old->st_mode & 07777) : newFileMode()) != 0) {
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

bool Replacement::close(std::string& reason) {
    if (fd_ < 0) return true;
    const bool synced = ::fsync(fd_) == 0;
    if (!synced) reason = errnoText();
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (synced && !closed) reason = errnoText();
    return synced && closed;
}

bool Replacement::commit(std::string& reason) {
    if (slot_ < 0 || !close(reason)) return false;
    SignalsHeld held;
    if (!putInPlace(temporary_, target_, replacing_)) {
        reason = errno == EEXIST ? "another run made the file meanwhile" : errnoText();
        return false;  // the destructor removes the temporary file
    }
    slotUsed[slot_] = 0;
    slot_ = -1;
    return true;
}

void removeTemporaryFiles() {
    for (int slot = 0; slot < TEMPORARY_SLOTS; ++slot)
        if (slotUsed[slot]) ::unlink(temporaryNames[slot]);
}

bool temporaryFileExists() {
    for (int slot = 0; slot < TEMPORARY_SLOTS; ++slot)
        if (slotUsed[slot]) return true;
    return false;
}

OutputLock::~OutputLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputLock::lock(const std::string& path, std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A file that cannot be opened is held by no run either; its save says why it fails.
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        reason = "the file is in use by another run";
        return false;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return true;
}

bool mayReplace(const std::string& path, std::string& reason) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return true;
    // Write permission for nobody says read-only even to the superuser.
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0) {
        reason = "the file is read-only";
        return false;
    }
    return true;
}

bool replaceFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& reason) {
    Replacement file;
    return file.begin(path, reason) && file.append(bytes.data(), bytes.size(), reason) && file.commit(reason);
}

}  // namespace media
