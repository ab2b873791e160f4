// A picture saved in the kind its name says: SVG for .svg, PNG for .png.
#pragma once

#include <string>

namespace vdtool {

constexpr const char* SVG_EXTENSION = ".svg";
constexpr const char* PNG_EXTENSION = ".png";

// `path` ends in `extension` or, without one, in .svg or .png (letter case aside).
bool isPictureName(const std::string& path, const char* extension = nullptr);

// False with one line naming the file when it cannot be rendered or saved.
bool savePicture(const std::string& path, const std::string& svg, std::string& errorLine);

}  // namespace vdtool
