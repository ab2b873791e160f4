#include "vdtool/disk_source.h"

#include <algorithm>
#include <cctype>

#include "sim/imd.h"
#include "vdtool/host_file.h"

namespace vdtool {
namespace {

constexpr const char* VIRTUAL_DISK_EXTENSION = ".dsk";

bool namedAsVirtualDisk(const std::string& path) {
    const std::string extension = VIRTUAL_DISK_EXTENSION;
    if (path.size() < extension.size()) return false;
    return std::equal(extension.begin(), extension.end(), path.end() - extension.size(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// The loader's line without the file name it starts with.
std::string reasonOnly(const std::string& path, const std::string& line) {
    const std::string prefix = path + ": ";
    return line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : line;
}

}  // namespace

bool loadDisketteImage(const std::string& path, sim::Diskette& diskette, std::string& errorLine) {
    return sim::loadImdFile(path, diskette, errorLine);
}

bool loadDiskView(const std::string& path, DiskView& view, std::string& errorLine) {
    std::vector<uint8_t> bytes;
    if (!readHostFile(path, bytes, errorLine)) return false;
    const std::vector<Finding> findings = checkVirtualDisk(bytes);
    if (findings.empty()) {
        view = viewOfVirtualDisk(path, bytes);
        return true;
    }
    sim::Diskette diskette;
    std::string imageError;
    if (loadDisketteImage(path, diskette, imageError)) {
        view = viewOfDiskette(path, diskette);
        return true;
    }
    if (namedAsVirtualDisk(path)) {
        view = viewOfVirtualDisk(path, bytes);
        return true;
    }
    errorLine = path + ": neither a virtual disk (" + findingLine(findings.front()) +
                ") nor a diskette image (" + reasonOnly(path, imageError) + ")";
    return false;
}

bool isDisketteImageInstead(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (checkVirtualDisk(bytes).empty()) return false;
    sim::Diskette diskette;
    std::string ignored;
    return loadDisketteImage(path, diskette, ignored);
}

}  // namespace vdtool
