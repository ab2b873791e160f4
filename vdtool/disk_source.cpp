#include "vdtool/disk_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "media/hfe.h"
#include "media/image_file.h"
#include "vdtool/file_rules.h"
#include "vdtool/host_file.h"

namespace vdtool {
namespace {

constexpr const char* VIRTUAL_DISK_EXTENSION = ".dsk";

// The loader's line without the file name it starts with.
std::string reasonOnly(const std::string& path, const std::string& line) {
    const std::string prefix = path + ": ";
    return line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : line;
}

// "HFE version 1" or "HFE version 3", by the file's signature.
std::string hfeKindOf(const std::vector<uint8_t>& bytes) {
    const bool version3 = bytes.size() >= media::HFE_SIGNATURE_SIZE &&
                          std::equal(bytes.begin(), bytes.begin() + media::HFE_SIGNATURE_SIZE, media::HFE_SIGNATURE_V3);
    return version3 ? "HFE version 3" : "HFE version 1";
}

}  // namespace

bool loadDisketteImage(const std::string& path, media::Diskette& diskette, media::ImdExtras& extras,
                       std::string& errorLine, std::vector<std::string>& warnings) {
    return media::loadImageFile(path, diskette, extras, errorLine, warnings);
}

bool loadImageView(const std::string& path, const std::vector<uint8_t>& bytes, DiskView& view,
                   std::string& errorLine) {
    media::Diskette diskette;
    media::ImdExtras extras;
    std::vector<std::string> warnings;
    if (!loadDisketteImage(path, diskette, extras, errorLine, warnings)) return false;
    view = viewOfDiskette(path, diskette, extras);
    view.warnings = std::move(warnings);
    if (diskette.loadedFrom == media::ImageFormat::Hfe) view.imageKind = hfeKindOf(bytes);
    return true;
}

bool loadDiskView(const std::string& path, DiskView& view, std::string& errorLine) {
    // A capture (or a folder of stream files) is read by its own reader, a track at a time.
    if (media::isFluxCaptureFile(path)) return loadImageView(path, {}, view, errorLine);
    std::vector<uint8_t> bytes;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<uint64_t>(info.st_size) > MAX_VIRTUAL_DISK_BYTES) {
        // No virtual disk is this large: only an image, which its loader reads within its own limit.
        return readHostFileStart(path, media::HFE_SIGNATURE_SIZE, bytes, errorLine) &&
               loadImageView(path, bytes, view, errorLine);
    }
    if (!readHostFile(path, bytes, errorLine)) return false;
    const std::vector<Finding> findings = checkVirtualDisk(bytes, 1);
    if (findings.empty()) {
        view = viewOfVirtualDisk(path, bytes);
        return true;
    }
    std::string imageError;
    if (loadImageView(path, bytes, view, imageError)) return true;
    if (hasExtension(path, VIRTUAL_DISK_EXTENSION)) {
        view = viewOfVirtualDisk(path, bytes);
        return true;
    }
    errorLine = path + ": neither a virtual disk (" + findingLine(findings.front()) +
                ") nor a diskette image (" + reasonOnly(path, imageError) + ")";
    return false;
}

bool isVirtualDiskInstead(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string ignored;
    if (!readHostFile(path, bytes, ignored)) return false;
    const std::vector<Finding> findings = checkVirtualDisk(bytes, 2);
    return hasExtension(path, VIRTUAL_DISK_EXTENSION) || findings.empty() || (findings.size() == 1 && findings.front().what == NO_ENTRIES);
}

namespace {

// A name the shell takes as it is stays bare; any other goes in single
// quotes, each quote in it written '\''.
std::string shellWord(const std::string& word) {
    const bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789_-+./,:@%=") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::string rightOrder(const std::string& command, const std::string& first, const std::string& second) {
    return "vdtool " + command + " " + shellWord(first) + " " + shellWord(second);
}

bool isDisketteImageInstead(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (checkVirtualDisk(bytes, 1).empty()) return false;
    media::Diskette diskette;
    media::ImdExtras extras;
    std::string ignored;
    std::vector<std::string> warnings;
    return loadDisketteImage(path, diskette, extras, ignored, warnings);
}

}  // namespace vdtool
