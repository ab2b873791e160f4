#include "shell/host_tail.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "shared/command_line.h"

namespace host {
namespace {

constexpr char SPACE = ' ';
constexpr char COLON = ':';
constexpr char SWITCH_MARK = '/';
constexpr char DOT = '.';
constexpr char PATH_SEPARATORS[] = "\\/";
constexpr char HOST_OPTION_MARK[] = "--";
constexpr unsigned char LAST_NAME_END = ' ';  // a name ends at the first code up to this one
constexpr char ROM_SWITCH = 'R';

// The letters after "/", either case, of each program's switches.
const char* switchesOf(Program program) { return program == Program::Reader ? "H2R" : "HV"; }

std::string switchList(Program program) {
    std::string list;
    for (const char* letter = switchesOf(program); *letter; ++letter)
        list += std::string(list.empty() ? "" : ", ") + SWITCH_MARK + *letter;
    return list;
}

std::string line(Program program, const std::string& word, const std::string& reason) {
    return std::string(programName(program)) + ": " + word + ": " + reason;
}

bool isSwitchLetter(Program program, char c) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper != '\0' && std::strchr(switchesOf(program), upper) != nullptr;
}

// "/H", "/2", or several together ("/H/2"), nothing else.
bool takeSwitches(Program program, const std::string& word, TailFile& file) {
    if (word.size() % 2 != 0) return false;
    for (size_t at = 0; at < word.size(); at += 2) {
        if (word[at] != SWITCH_MARK || !isSwitchLetter(program, word[at + 1])) return false;
    }
    for (size_t at = 0; at < word.size(); at += 2) {
        if (std::toupper(static_cast<unsigned char>(word[at + 1])) == ROM_SWITCH) file.romMode = true;
    }
    return true;
}

// ".DSK" unless the last component of the path, whichever separator ends
// the one before it, has an extension of its own.
std::string withDefaultExtension(const std::string& name) {
    const size_t separator = name.find_last_of(PATH_SEPARATORS);
    const size_t lastStart = separator == std::string::npos ? 0 : separator + 1;
    if (name.find(DOT, lastStart) != std::string::npos) return name;
    return name + DEFAULT_EXTENSION;
}

bool checkCharacters(Program program, const std::vector<std::string>& words, std::string& error) {
    for (const std::string& word : words) {
        for (char c : word) {
            if (static_cast<unsigned char>(c) >= LAST_NAME_END) continue;
            char code[8];
            std::snprintf(code, sizeof code, "%02Xh", static_cast<unsigned char>(c));
            error = line(program, word,
                         std::string("a DOS command tail holds no control character (") + code + ")");
            return false;
        }
    }
    return true;
}

bool checkNoHostOption(Program program, const std::vector<std::string>& words, bool afterDashes,
                       std::string& error) {
    if (afterDashes) return true;
    for (const std::string& word : words) {
        if (word.rfind(HOST_OPTION_MARK, 0) != 0) continue;
        error = line(program, word,
                     "a host option after the DOS command tail has begun; host options come first "
                     "(a file name that begins with -- goes after --)");
        return false;
    }
    return true;
}

}  // namespace

bool readTail(Program program, const std::vector<std::string>& words, bool afterDashes,
              TailFile& file, std::string& error) {
    file = TailFile{};
    if (!checkNoHostOption(program, words, afterDashes, error)) return false;
    if (!checkCharacters(program, words, error)) return false;
    // As the program sees it: the words joined, split again at spaces only.
    std::string tail = joinTail(words);
    tail.pop_back();
    std::vector<std::string> parts;
    std::vector<bool> spaceFollows;
    for (size_t at = 0; at < tail.size();) {
        if (tail[at] == SPACE) {
            ++at;
            continue;
        }
        const size_t end = std::min(tail.find(SPACE, at), tail.size());
        parts.push_back(tail.substr(at, end - at));
        spaceFollows.push_back(end < tail.size());
        at = end;
    }
    size_t at = 0;
    for (; at < parts.size(); ++at) {
        const std::string& part = parts[at];
        if (part[0] == SWITCH_MARK) {
            if (takeSwitches(program, part, file)) continue;
            error = line(program, part,
                         "not a switch of " + std::string(programName(program)) + " (" +
                             switchList(program) +
                             "); write an absolute path with \\ for / (\\home\\me\\GAMES), "
                             "or give a relative one");
            return false;
        }
        // "b: " chooses the drive; "B:NAME" is a name on that drive.
        if (part.size() == 2 && part[1] == COLON && spaceFollows[at]) continue;
        break;
    }
    if (at == parts.size()) return true;
    if (at + 1 < parts.size()) {
        error = line(program, parts[at + 1],
                     "a word after the file name " + parts[at] +
                         "; the DOS command tail ends with the file name, which holds no space");
        return false;
    }
    file.dosName = withDefaultExtension(parts[at]);
    return true;
}

}  // namespace host
