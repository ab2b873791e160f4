#include "sim/image_file.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <vector>

#include "sim/file_io.h"
#include "sim/hfe.h"
#include "sim/imd.h"

namespace sim {
namespace {

constexpr char HFE_EXTENSION[] = ".hfe";
constexpr size_t HFE_EXTENSION_SIZE = sizeof HFE_EXTENSION - 1;
// No diskette image of either kind comes near this; a larger file is refused
// before it is read.
constexpr size_t MAX_IMAGE_FILE_SIZE = 64u << 20;
static_assert(HFE_MAX_FILE_SIZE <= MAX_IMAGE_FILE_SIZE);

}  // namespace

bool hasHfeName(const std::string& path) {
    if (path.size() < HFE_EXTENSION_SIZE) return false;
    return std::equal(path.end() - HFE_EXTENSION_SIZE, path.end(), HFE_EXTENSION, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

ImageFormat saveFormatOf(const std::string& path, const Diskette& diskette) {
    if (diskette.loadedFrom != ImageFormat::None) return diskette.loadedFrom;
    return hasHfeName(path) ? ImageFormat::Hfe : ImageFormat::ImageDisk;
}

bool loadImageFile(const std::string& path, Diskette& diskette, std::string& errorLine) {
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes, errorLine, MAX_IMAGE_FILE_SIZE)) {
        errorLine = path + ": " + errorLine;
        return false;
    }
    if (isHfe(bytes.data(), bytes.size())) {
        HfeError error;
        if (decodeHfe(bytes.data(), bytes.size(), diskette, error)) return true;
        errorLine = path + ": invalid HFE image at byte " + std::to_string(error.offset) + ": " + error.what;
        return false;
    }
    ImdError error;
    if (decodeImd(bytes.data(), bytes.size(), diskette, error)) return true;
    errorLine = path + ": invalid ImageDisk image at byte " + std::to_string(error.offset) + ": " + error.what;
    return false;
}

bool saveImageFile(const std::string& path, const Diskette& diskette, std::string& errorLine) {
    std::vector<uint8_t> bytes;
    std::string error;
    const bool encoded = saveFormatOf(path, diskette) == ImageFormat::Hfe
                             ? encodeHfe(diskette, bytes, error)
                             : encodeImd(diskette, std::time(nullptr), bytes, error);
    if (!encoded || !replaceFile(path, bytes, error)) {
        errorLine = path + ": cannot save the image: " + error;
        return false;
    }
    return true;
}

}  // namespace sim
