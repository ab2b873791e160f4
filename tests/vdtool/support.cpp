#include "tests/vdtool/support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/programs/support/virtual_disk_builder.h"
#include "tools/fixture/fixture.h"
#include "tools/fixture/hfe_fixture.h"
#include "vdtool/tool.h"

#ifndef VDTOOL_BINARY
#error "VDTOOL_BINARY names the program under test"
#endif

namespace vdtest {
namespace {

constexpr int EXEC_FAILED = 127;
constexpr int POLL_MILLISECONDS = 20000;  // a hung run fails the test instead of holding the suite

// Reads both descriptors to their ends; `err` may be -1.
void drain(int out, int err, Run& run) {
    struct pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 2, POLL_MILLISECONDS) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                fds[i].fd = -1;  // a pseudo-terminal ends with EIO once the child is gone
                continue;
            }
            (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(got));
        }
    }
}

[[noreturn]] void execute(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    for (const std::string& entry : environment) putenv(strdup(entry.c_str()));
    std::vector<std::string> words{VDTOOL_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(EXEC_FAILED);
}

int waitFor(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Folder::Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vdtool-test-XXXXXX").string();
    root_ = mkdtemp(pattern.data()) ? pattern : "";
}

Folder::~Folder() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

std::string Folder::write(const std::string& name, const Bytes& bytes) const {
    std::ofstream file(path(name), std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path(name);
}

std::string Folder::writeImage(const std::string& name, const media::Diskette& diskette,
                              const media::ImdExtras& extras) const {
    std::string error;
    if (!fixture::writeImd(path(name), diskette, error, extras)) return "";
    return path(name);
}

std::string Folder::writeHfe(const std::string& name, const media::Diskette& diskette) const {
    std::string error;
    if (!fixture::hfe::writeHfe(path(name), diskette, error)) return "";
    return path(name);
}

Bytes Folder::read(const std::string& name) const {
    std::ifstream file(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

Run runInProcess(const std::vector<std::string>& arguments, bool terminal, bool noColor) {
    std::ostringstream out, err;
    vdtool::Console console{out, err, terminal, noColor};
    Run run;
    run.code = vdtool::runVdtool(arguments, console);
    run.out = out.str();
    run.err = err.str();
    return run;
}

Run runBinary(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
              Output output, const std::string& input) {
    Run run;
    int in[2] = {-1, -1};
    if (!input.empty()) {
        // The answers are few bytes: the pipe holds them all before the child reads.
        if (pipe(in) != 0) return run;
        if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return run;
        close(in[1]);
    }
    int err[2];
    if (pipe(err) != 0) return run;
    int out[2] = {-1, -1};
    if (output == Output::Terminal ? openpty(&out[0], &out[1], nullptr, nullptr, nullptr) != 0 : pipe(out) != 0)
        return run;
    if (output == Output::FullDisk) {
        close(out[1]);
        out[1] = open("/dev/full", O_WRONLY);
    }
    const pid_t child = fork();
    if (child == 0) {
        if (in[0] >= 0) dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        execute(arguments, environment);
    }
    if (in[0] >= 0) close(in[0]);
    close(out[1]);
    close(err[1]);
    drain(out[0], err[0], run);
    close(out[0]);
    close(err[0]);
    run.code = waitFor(child);
    return run;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // a terminal's line ends
        lines.push_back(line);
    }
    return lines;
}

std::string jq(const std::string& filter, const std::string& file) {
    const std::string command = "jq -c '" + filter + "' '" + file + "'";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    pclose(pipe);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool hasLine(const std::string& text, const std::string& line) {
    for (const std::string& each : linesOf(text))
        if (each == line) return true;
    return false;
}

fixture::Layout nineSectorLayout(uint8_t tracks, uint8_t sides, media::RecordedRate rate) {
    fixture::Layout l;
    l.tracks = tracks;
    l.sides = sides;
    l.sectors = 9;
    l.firstSector = 1;
    l.recording = media::Recording::MFM;
    l.rate = rate;
    l.seed = 11;
    return l;
}

Bytes everyStateVirtualDisk() {
    const std::vector<fake::Entry> entries = {
        {0, 1, 0x00}, {0, 3, 0x20}, {0, 5, 0x40}, {0, 2, 0x00}, {0, 4, 0x00},  // 0.0: FM, both deleted bits
        {0, 1, 0x90}, {0, 2, 0x98}, {0, 3, 0xB8},                              // 0.1: MFM, CRC errors
        {1, 1, 0x80}, {1, 2, 0x80},                                            // 1.0; 1.1 unformatted
        {2, 7, 0x80}, {2, 8, 0x80},                                            // 2.0, its last block cut
    };
    Bytes file = fake::buildVirtualDisk(entries);
    file.resize(file.size() - 156);  // entry 11 keeps 100 of its 256 bytes
    return file;
}

media::ImdExtras everyStateExtras() {
    media::ImdExtras extras;
    extras.headerText = {'I', 'M', 'D', ' ', 't', 'e', 's', 't', '\r', '\n'};
    return extras;
}

media::Diskette everyStateDiskette() {
    fixture::Layout fm{1, 1, 10, 1, 2, 1, media::Recording::FM, media::RecordedRate::K250, 5};
    fixture::Layout mfm{1, 1, 9, 1, 1, 1, media::Recording::MFM, media::RecordedRate::K300, 5};
    fixture::Layout small{1, 1, 4, 1, 1, 1, media::Recording::MFM, media::RecordedRate::K250, 5};
    media::Diskette diskette;
    auto put = [&](const fixture::Layout& layout, uint8_t c, uint8_t h) -> media::Track& {
        return diskette.tracks[{c, h}] = fixture::makeTrack(layout, c, h);
    };
    put(fm, 0, 0);                                     // 1 6 2 7 3 8 4 9 5 10
    fixture::findSector(diskette, 0, 0, 4)->mark = media::DataMark::Deleted;
    put(mfm, 0, 1);                                    // 1 to 9 at 300 kbit/s
    fixture::findSector(diskette, 0, 1, 5)->state = media::SectorState::CrcError;
    media::Sector& both = *fixture::findSector(diskette, 0, 1, 6);
    both.mark = media::DataMark::Deleted;
    both.state = media::SectorState::CrcError;
    put(small, 1, 0);
    media::Sector& empty = *fixture::findSector(diskette, 1, 0, 3);
    empty.state = media::SectorState::NoData;
    empty.data.clear();
    fixture::Layout large = small;
    large.sizeCode = 2;
    put(large, 1, 1);                                  // 512-byte sectors
    fixture::Layout fast = small;
    fast.rate = media::RecordedRate::K500;
    put(fast, 2, 0);                                   // 2.1 absent
    put(small, 3, 0).sectors.clear();                  // a record without sectors; 3.1 absent
    return diskette;
}

media::Diskette hfeStateDiskette() {
    fixture::Layout mfm{3, 2, 9, 1, 2, 1, media::Recording::MFM, media::RecordedRate::K300, 7};
    fixture::Layout fm{1, 1, 10, 1, 1, 1, media::Recording::FM, media::RecordedRate::K300, 7};
    media::Diskette diskette = fixture::makeDiskette(mfm);  // 1 6 2 7 3 8 4 9 5
    diskette.tracks[{0, 0}] = fixture::makeTrack(fm, 0, 0);
    fixture::findSector(diskette, 1, 0, 4)->mark = media::DataMark::Deleted;
    fixture::findSector(diskette, 1, 1, 3)->state = media::SectorState::CrcError;
    media::Sector& empty = *fixture::findSector(diskette, 2, 0, 2);
    empty.state = media::SectorState::NoData;
    empty.data.clear();
    fixture::findSector(diskette, 2, 1, 7)->idState = media::IdState::CrcError;  // HFE alone holds it
    return diskette;
}

media::Diskette damagedDiskette(uint8_t sectors) {
    fixture::Layout layout{40, 2, sectors, 1, 1, 1, media::Recording::MFM, media::RecordedRate::K250, 11};
    media::Diskette diskette = fixture::makeDiskette(layout);
    fixture::findSector(diskette, 5, 1, 7)->state = media::SectorState::CrcError;
    media::Sector& missing = *fixture::findSector(diskette, 3, 0, 2);
    missing.state = media::SectorState::NoData;
    missing.data.clear();
    return diskette;
}

}  // namespace vdtest

// Fontconfig, under librsvg, keeps its font cache to the end of the process on purpose.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
