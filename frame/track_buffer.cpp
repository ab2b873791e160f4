#include "frame/track_buffer.h"

void copySector(uint8_t* to, const uint8_t* from) {
    for (uint16_t i = 0; i < SECTOR_SIZE; ++i) to[i] = from[i];
}
