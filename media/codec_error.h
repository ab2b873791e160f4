// Where and why a diskette file's codec refused the file.
#pragma once

#include <stddef.h>

#include <string>

namespace media {

struct CodecError {
    size_t offset = 0;  // byte of the file where the fault lies
    std::string what;
};

}  // namespace media
