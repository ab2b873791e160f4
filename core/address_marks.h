// The address marks of a track, FM and MFM alike: the byte after the sync
// (MFM) or with its own clock (FM) that tells which field follows. The
// controller's FORMAT A TRACK lays them, the cell codec writes and finds
// them, and the floppy layer's RawTrackImage is drawn with them.
#pragma once

#include <stdint.h>

constexpr uint8_t MARK_INDEX = 0xFC;
constexpr uint8_t MARK_ID = 0xFE;
constexpr uint8_t MARK_DATA = 0xFB;
constexpr uint8_t MARK_DELETED_DATA = 0xF8;
