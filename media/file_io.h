// Whole image files in and out, for every image codec: a read that refuses
// what is not a regular file or is larger than any image, and a save that
// replaces the file whole or not at all.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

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
// permissions of the one it replaces. Reasons are given without the name.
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
    bool commit(std::string& reason);

private:
    int fd_ = -1;
    size_t size_ = 0;
    std::string target_, temporary_;
};

// The temporary file of the Replacement under way, or nullptr: a signal
// handler that ends the process removes it. Safe to call from one.
const char* temporaryFileInProgress();

// A Replacement of the whole of `bytes`.
bool replaceFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& reason);

}  // namespace media
