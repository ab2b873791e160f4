#include "vdtool/file_rules.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace vdtool {
namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The path as the file system would resolve it, as far as it exists.
std::string absoluteOf(const std::string& path) {
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ignored);
    return (resolved.empty() ? absolute : resolved).lexically_normal().string();
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return lowerCase(absoluteOf(a)) == lowerCase(absoluteOf(b));
}

}  // namespace

bool refuseSpecialFiles(const std::vector<NamedFile>& files, std::string& errorLine) {
    for (const NamedFile& file : files) {
        struct stat info {};
        if (::stat(file.path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) continue;
        const char* what = S_ISDIR(info.st_mode) ? "a folder" : S_ISFIFO(info.st_mode) ? "a FIFO" : "a device";
        errorLine = file.path + ": " + what + ", not a regular file (" + file.role + ")";
        return false;
    }
    return true;
}

bool refuseSameFiles(const std::vector<NamedFile>& files, std::string& errorLine) {
    for (size_t later = 1; later < files.size(); ++later)
        for (size_t earlier = 0; earlier < later; ++earlier) {
            const bool eitherWritten = files[earlier].written || files[later].written;
            if (!eitherWritten || !sameFile(files[earlier].path, files[later].path)) continue;
            errorLine = files[later].path + ": " + files[later].role + " and " + files[earlier].role + " (" +
                        files[earlier].path + ") are one file";
            return false;
        }
    return true;
}

bool hasExtension(const std::string& path, const char* extension) {
    const std::string wanted = extension;
    return path.size() > wanted.size() && lowerCase(path.substr(path.size() - wanted.size())) == wanted;
}

}  // namespace vdtool
