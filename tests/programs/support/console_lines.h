// The console lines the programs print, as the flow tests expect them: the
// progress lines, the prompt with its answer, and the closing words.
#pragma once

#include <stdint.h>

#include <string>

#include "core/sector.h"

namespace printed {

constexpr uint8_t MFM = FLAG_DOUBLE_DENSITY;
constexpr uint8_t HEAD1 = FLAG_SIDE;

inline const std::string PROMPT = "Abort, Retry, Ignore, or Continuous? ";
inline const std::string DONE = " -- Done.\r\n";
inline const std::string READ_ERROR = "-- read error!\r\n";
inline const std::string WRITE_ERROR = "-- write error!\r\n";
inline const std::string NOT_ALL_FOUND = "Warning!  May not have found all sectors on track.\r\n";
inline const std::string OTHER_SIZE = "Warning!  Sectors not of 256 bytes left out.\r\n";
inline const std::string OTHER_PLACE = "Warning!  Sectors of another track or head left out.\r\n";
inline const std::string OVER_FULL = "Warning!  More than 18 sectors on track; the rest left out.\r\n";
// The warnings of an analysis: a new line, then one line each.
inline std::string warned(const std::string& lines) { return "\r\n" + lines; }
inline const std::string WARNING = warned(NOT_ALL_FOUND);

inline std::string two(unsigned n) { return std::string(1, char('0' + n / 10)) + char('0' + n % 10); }

inline std::string analysing(unsigned track, unsigned head) {
    return "\rAnalysing track " + two(track) + ", head " + char('0' + head) + "            ";
}

inline std::string reading(unsigned track, unsigned head, unsigned sector) {
    return "\rReading   track " + two(track) + ", head " + char('0' + head) + ", sector " +
           two(sector) + " ";
}

inline std::string formatting(unsigned track, unsigned head) {
    return "\rFormatting track " + two(track) + ", head " + char('0' + head) + "            ";
}

inline std::string writing(unsigned track, unsigned head, unsigned sector) {
    return "\rWriting    track " + two(track) + ", head " + char('0' + head) + ", sector " +
           two(sector) + " ";
}

// The prompt, the echo of the key, CR LF.
inline std::string prompted(char key) { return PROMPT + key + "\r\n"; }

}  // namespace printed
