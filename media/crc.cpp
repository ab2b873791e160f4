#include "media/crc.h"

namespace media {

uint16_t crcCcitt(uint16_t crc, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) crc = crcByte(crc, bytes[i]);
    return crc;
}

}  // namespace media
