// Where and why a diskette file's codec refused the file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cstdio>
#include <string>

namespace media {

struct CodecError {
    size_t offset = 0;  // byte of the file where the fault lies
    std::string what;
};

// A byte as the codecs' messages name it: "1Fh".
inline std::string hexByte(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", value);
    return text;
}

}  // namespace media
