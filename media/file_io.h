// Whole image files in and out, for every image codec: a read that refuses
// what is not a regular file or is larger than any image, and a save that
// replaces the file whole or not at all.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct stat;

namespace media {

// An image file open for reading, whole or a piece at a time. Reasons are
// given without the file's name.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // False when the file cannot be opened, is not a regular file, or holds
    // more than `maxSize` bytes.
    bool open(const std::string& path, size_t maxSize, std::string& reason);
    size_t size() const { return size_; }
    // `count` bytes from `offset`; false when they cannot all be read (as
    // when the file is cut short while it is read).
    bool read(size_t offset, size_t count, uint8_t* out, std::string& reason) const;
    bool readAll(std::vector<uint8_t>& bytes, std::string& reason) const;

private:
    int fd_ = -1;
    size_t size_ = 0;
};

// The whole file: InputFile's open and readAll.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason,
                   size_t maxSize = SIZE_MAX);

// A file replaced whole: written to a temporary file in the same folder,
// which is renamed over `path` only once all of it is written, so that a
// failed or interrupted save leaves whatever was there untouched. Through a
// symbolic link the file it names is replaced; the new file keeps the
// permissions and owner of the one it replaces. A file that did not exist
// when the save began is not put over one that another run made meanwhile.
// Reasons are given without the name.
class Replacement {
public:
    Replacement() = default;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();  // without commit(), the temporary file is removed

    bool begin(const std::string& path, std::string& reason);
    bool append(const uint8_t* bytes, size_t count, std::string& reason);
    // Over bytes appended before.
    bool overwrite(size_t offset, const uint8_t* bytes, size_t count, std::string& reason);
    // The temporary file, for a caller that writes and seeks with its own
    // calls (a DOS file handle); -1 once it is closed.
    int descriptor() const { return fd_; }
    // Everything written is on the disk and the temporary file closed; it
    // stays until commit() puts it in place or the destructor removes it.
    bool close(std::string& reason);
    bool commit(std::string& reason);
    // The file that commit() replaces.
    const std::string& target() const { return target_; }

private:
    bool makeTemporary(std::string& reason);
    bool takeOwnerAndMode(const struct stat* old, std::string& reason);

    int fd_ = -1;
    int slot_ = -1;  // where the temporary file's name is published
    bool replacing_ = false;
    size_t size_ = 0;
    std::string target_, temporary_;
};

// Removes the temporary files of every Replacement under way: a signal
// handler that ends the process calls it. Safe to call from one.
void removeTemporaryFiles();
// Some Replacement has a temporary file on the disk.
bool temporaryFileExists();

// An exclusive hold on a file that a run will replace, so that a second run
// on the same file is refused at once rather than mixed with this one. The
// hold lasts until the object goes (or the process ends).
class OutputLock {
public:
    OutputLock() = default;
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;
    OutputLock(OutputLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ~OutputLock();

    // False with `reason` when another holds the file. A file that does not
    // exist yet has nothing to hold: true (its save refuses to replace one
    // that another run makes meanwhile).
    bool lock(const std::string& path, std::string& reason);

private:
    int fd_ = -1;
};

// A file that may be saved over: false with `reason` when it exists and has
// no write permission for anyone, or the user may not write it.
bool mayReplace(const std::string& path, std::string& reason);

// A Replacement of the whole of `bytes`.
bool replaceFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& reason);

}  // namespace media
