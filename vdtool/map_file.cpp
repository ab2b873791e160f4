#include "vdtool/map_file.h"

#include "vdtool/file_rules.h"
#include "vdtool/host_file.h"
#include "vdtool/map_png.h"

namespace vdtool {

bool isPictureName(const std::string& path, const char* extension) {
    if (extension) return hasExtension(path, extension);
    return hasExtension(path, SVG_EXTENSION) || hasExtension(path, PNG_EXTENSION);
}

bool savePicture(const std::string& path, const std::string& svg, std::string& errorLine) {
    if (!hasExtension(path, PNG_EXTENSION)) return writeHostFile(path, svg, errorLine);
    std::string png, reason;
    if (!renderPng(svg, png, reason)) {
        errorLine = path + ": cannot render the picture: " + reason;
        return false;
    }
    return writeHostFile(path, png, errorLine);
}

}  // namespace vdtool
