// The picture as PNG, rendered from its SVG by librsvg onto a cairo surface.
#pragma once

#include <string>

namespace vdtool {

// False with `error` (the library's reason) when the SVG cannot be rendered.
bool renderPng(const std::string& svg, std::string& png, std::string& error);

}  // namespace vdtool
