/*
 * Converts port accesses to text and back, one access a line, and moves whole texts to and from
 * files. What the formatter writes, the parser accepts. The functions that can fail return false
 * and leave the reason in the caller's error string.
 */
#include "tools/fdc_log/port_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fdclog {
namespace {

constexpr char OUT_WORD[] = "out";
constexpr char IN_WORD[] = "in";
constexpr unsigned long PORT_LIMIT = 0xFFFF;
constexpr unsigned long VALUE_LIMIT = 0xFF;

// The digit check comes first because strtoul would also take leading blanks, a sign or a 0x
// prefix. A number too long for it comes back as ULONG_MAX, which is above both limits, so it is
// refused too.
bool parseHex(const std::string& text, unsigned long limit, unsigned long& value) {
    if (text.empty() || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    value = std::strtoul(text.c_str(), nullptr, 16);
    return value <= limit;
}

}  // namespace

std::string formatPortLog(const std::vector<PortAccess>& accesses) {
    std::string text;
    char line[32];
    for (const PortAccess& access : accesses) {
        // Three digits is a minimum width: port 0Ah prints as 00A, and FFFFh takes four.
        std::snprintf(line, sizeof line, "%s %03X %02X\n", access.write ? OUT_WORD : IN_WORD,
                      access.port, access.value);
        text += line;
    }
    return text;
}

bool parsePortLog(const std::string& text, std::vector<PortAccess>& accesses, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    for (unsigned number = 1; std::getline(lines, line); ++number) {
        std::istringstream words(line);
        std::string direction, port, value, more;
        // The fourth word is there to catch trailing text. A blank line fails as well, since its
        // direction is empty.
        words >> direction >> port >> value >> more;
        unsigned long portNumber = 0, byte = 0;
        bool valid = (direction == OUT_WORD || direction == IN_WORD) && more.empty() &&
                     parseHex(port, PORT_LIMIT, portNumber) && parseHex(value, VALUE_LIMIT, byte);
        if (!valid) {
            error = "line " + std::to_string(number) + " is not a port access: " + line;
            return false;
        }
        // Accesses are appended as they are read, so those before a bad line stay in the caller's
        // vector.
        accesses.push_back(PortAccess{static_cast<uint16_t>(portNumber), static_cast<uint8_t>(byte),
                                      direction == OUT_WORD});
    }
    return true;
}

bool writeTextFile(const std::string& path, const std::string& text, std::string& error) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // The flush pushes buffered bytes out before success is reported; otherwise a full disk could
    // go unnoticed until the destructor.
    if (!(file << text) || !file.flush()) {
        error = path + ": cannot be written: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool readTextFile(const std::string& path, std::string& text, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    std::ostringstream contents;
    // An empty file sets the fail bit on contents, but str() still gives an empty text and the
    // read counts as a success.
    contents << file.rdbuf();
    text = contents.str();
    return true;
}

}  // namespace fdclog
