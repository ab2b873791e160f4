// Whole runs of the host programs, port by port: every access of the
// conversation with the simulated PC (its time, port, value and direction),
// the emulated drive time, the console and the file each run makes, held
// against figures recorded from a run known to be right. Work on speed must
// leave every figure as it is; a difference says which one moved.
//
// To re-record after a change that is meant to change the conversation, run
// with VD_PIN_RECORD=1 and paste the rows it prints. To see what differs,
// run with VD_PIN_LOG=FOLDER on the old code and on the new one and compare
// the port logs it leaves there, one access a line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "shell/host_start.h"
#include "sim/pc.h"
#include "tools/fixture/fixture.h"
#include "tools/fixture/hfe_fixture.h"

namespace vdread {
uint8_t programMain();
}
namespace vdwrite {
uint8_t programMain();
}

namespace {

using Bytes = std::vector<uint8_t>;
using fixture::Layout;
using media::Recording;
using media::RecordedRate;

// FNV-1a, 64 bits.
constexpr uint64_t FNV_OFFSET = 0xCBF29CE484222325;
constexpr uint64_t FNV_PRIME = 0x100000001B3;

struct Digest {
    uint64_t value = FNV_OFFSET;
    void add(uint8_t byte) { value = (value ^ byte) * FNV_PRIME; }
    void add(uint64_t word, int bytes) {
        for (int i = 0; i < bytes; ++i) add(static_cast<uint8_t>(word >> (8 * i)));
    }
};

uint64_t digestOf(const Bytes& bytes) {
    Digest d;
    for (uint8_t b : bytes) d.add(b);
    return d.value;
}

uint64_t digestOf(const std::vector<sim::PortAccess>& log) {
    Digest d;
    for (const sim::PortAccess& a : log) {
        d.add(a.time, 8);
        d.add(a.port, 2);
        d.add(a.value);
        d.add(a.write ? 1 : 0);
    }
    return d.value;
}

constexpr uint8_t IMD_COMMENT_END = 0x1A;

// What one run is pinned by.
struct Figures {
    uint64_t accesses;
    uint64_t conversation;  // digest of the port log
    uint64_t emulatedNs;
    uint64_t console;       // digest of standard output
    uint64_t output;        // digest of the file the run makes
    int exitCode;
};

bool operator==(const Figures& a, const Figures& b) {
    return a.accesses == b.accesses && a.conversation == b.conversation && a.emulatedNs == b.emulatedNs &&
           a.console == b.console && a.output == b.output && a.exitCode == b.exitCode;
}

std::string row(const Figures& f) {
    char text[200];
    std::snprintf(text, sizeof text, "{%" PRIu64 ", 0x%016" PRIX64 ", %" PRIu64 ", 0x%016" PRIX64 ", 0x%016" PRIX64 ", %d}",
                  f.accesses, f.conversation, f.emulatedNs, f.console, f.output, f.exitCode);
    return text;
}

std::string differences(const Figures& want, const Figures& got) {
    std::string out;
    auto note = [&out](const char* what, uint64_t w, uint64_t g) {
        if (w == g) return;
        char text[120];
        std::snprintf(text, sizeof text, "  %s: recorded %" PRIu64 " (0x%" PRIX64 "), now %" PRIu64 " (0x%" PRIX64 ")\n",
                      what, w, w, g, g);
        out += text;
    };
    note("port accesses", want.accesses, got.accesses);
    note("port log digest", want.conversation, got.conversation);
    note("emulated drive time (ns)", want.emulatedNs, got.emulatedNs);
    note("console digest", want.console, got.console);
    note("output file digest", want.output, got.output);
    note("exit code", static_cast<uint64_t>(want.exitCode), static_cast<uint64_t>(got.exitCode));
    return out;
}

struct Job {
    const char* name;
    bool writer;
    std::vector<std::string> options;  // host options
    std::vector<std::string> tail;
    std::string input;
    const char* output;  // the file the run makes
    Figures recorded;
};

// The figures the child leaves for the test, written as the process ends.
const char* const FIGURES_FILE = "figures.txt";
std::string logPath;

void leaveFigures() {
    const sim::Pc& pc = host::machine();
    const std::vector<sim::PortAccess>& log = pc.portLog();
    if (FILE* f = std::fopen(FIGURES_FILE, "w")) {
        std::fprintf(f, "%zu %" PRIu64 " %" PRIu64 "\n", log.size(), digestOf(log), pc.now());
        std::fclose(f);
    }
    if (logPath.empty()) return;
    if (FILE* f = std::fopen(logPath.c_str(), "w")) {
        for (const sim::PortAccess& a : log)
            std::fprintf(f, "%" PRIu64 " %s %03X %02X\n", a.time, a.write ? "out" : "in ", a.port, a.value);
        std::fclose(f);
    }
}

void redirect(int fd, const std::string& path, int flags) {
    const int opened = ::open(path.c_str(), flags, 0644);
    if (opened < 0 || ::dup2(opened, fd) < 0) ::_exit(120);
    ::close(opened);
}

class ConversationPin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::filesystem::temp_directory_path() / ("conversation_pin_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        const Layout full{80, 2, 18, 1, 1, 1, Recording::MFM, RecordedRate::K250, 2024};
        const Layout fm{40, 1, 10, 1, 2, 1, Recording::FM, RecordedRate::K250, 7};
        const Layout mixedFirst{1, 2, 10, 1, 2, 1, Recording::FM, RecordedRate::K250, 7};
        const Layout mixedRest{40, 2, 18, 1, 5, 1, Recording::MFM, RecordedRate::K250, 7};
        media::Diskette mixed = fixture::makeDiskette(mixedRest);
        for (uint8_t head = 0; head < 2; ++head) mixed.tracks[{0, head}] = fixture::makeTrack(mixedFirst, 0, head);
        std::string error;
        ASSERT_TRUE(fixture::writeImd(path("FULL.IMD"), fixture::makeDiskette(full), error)) << error;
        ASSERT_TRUE(fixture::hfe::writeHfe(path("FULL.HFE"), fixture::makeDiskette(full), error)) << error;
        ASSERT_TRUE(fixture::writeImd(path("FM.IMD"), fixture::makeDiskette(fm), error)) << error;
        ASSERT_TRUE(fixture::writeImd(path("MIXED.IMD"), mixed, error)) << error;
    }
    static void TearDownTestSuite() {
        if (!std::getenv("VD_PIN_KEEP")) std::filesystem::remove_all(folder_);
    }
    static std::string path(const std::string& name) { return (folder_ / name).string(); }

    static Bytes contents(const std::string& name) {
        std::ifstream in(path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A new ImageDisk image's header line holds the time it was saved: only
    // what follows its comment's end (1Ah) is pinned.
    static Bytes withoutImdHeader(const std::string& name, Bytes bytes) {
        if (!name.ends_with(".IMD")) return bytes;
        const auto end = std::find(bytes.begin(), bytes.end(), IMD_COMMENT_END);
        return Bytes(end, bytes.end());
    }

    // The job in a child process, as the program runs: its end is the process's end.
    Figures run(const Job& job) {
        std::filesystem::remove(path(job.output));
        std::filesystem::remove(path(FIGURES_FILE));
        {
            std::ofstream(path("input.txt"), std::ios::binary) << job.input;
        }
        const char* keep = std::getenv("VD_PIN_LOG");
        const std::string log = keep ? std::string(keep) + "/" + job.name + ".log" : "";
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::chdir(folder_.c_str()) != 0) ::_exit(121);
            redirect(STDIN_FILENO, "input.txt", O_RDONLY);
            redirect(STDOUT_FILENO, "console.txt", O_WRONLY | O_CREAT | O_TRUNC);
            redirect(STDERR_FILENO, "errors.txt", O_WRONLY | O_CREAT | O_TRUNC);
            logPath = log;
            host::resetMachine();
            host::machine().setPortLogging(true);
            std::atexit(leaveFigures);
            std::vector<std::string> words{job.writer ? "vdwrite" : "vdread"};
            words.insert(words.end(), job.options.begin(), job.options.end());
            words.insert(words.end(), job.tail.begin(), job.tail.end());
            std::vector<const char*> argv;
            for (const std::string& w : words) argv.push_back(w.c_str());
            host::runProgram(job.writer ? Program::Writer : Program::Reader,
                             job.writer ? vdwrite::programMain : vdread::programMain,
                             static_cast<int>(argv.size()), argv.data());
            ::_exit(122);  // the run returned without ending the process
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        Figures got{};
        got.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream figures(path(FIGURES_FILE));
        figures >> got.accesses >> got.conversation >> got.emulatedNs;
        got.console = digestOf(contents("console.txt"));
        got.output = digestOf(withoutImdHeader(job.output, contents(job.output)));
        return got;
    }

    void check(const Job& job) {
        SCOPED_TRACE(job.name);
        const Figures got = run(job);
        // Standard error holds the --timing line and nothing else.
        const Bytes errors = contents("errors.txt");
        char timing[80];
        std::snprintf(timing, sizeof timing, "%s: emulated drive time %" PRIu64 ".%06" PRIu64 " s\n",
                      job.writer ? "vdwrite" : "vdread", got.emulatedNs / 1000000000, got.emulatedNs / 1000 % 1000000);
        EXPECT_EQ(timing, std::string(errors.begin(), errors.end()));
        if (std::getenv("VD_PIN_RECORD")) {
            std::printf("    {\"%s\", ..., %s},\n", job.name, row(got).c_str());
            return;
        }
        EXPECT_TRUE(job.recorded == got)
            << "the run no longer goes as recorded:\n" << differences(job.recorded, got)
            << "re-record (only for a change meant to alter the run): VD_PIN_RECORD=1 " << "conversation_pin_test\n"
            << "find the first difference: VD_PIN_LOG=FOLDER on the old and the new code, then diff the logs";
    }

    static std::filesystem::path folder_;
};

std::filesystem::path ConversationPin::folder_;

// In order: each write job writes what a read before it made.
const Job JOBS[] = {
    {"read_full", false, {"--type=A:7", "--drive=A:FULL.IMD", "--timing"}, {"FULL"}, "", "FULL.DSK",
     {201388, 0x37E8029BBE808BB2, 144798739000, 0x35CD27804430E820, 0xB2C3C6AB9E5562F5, 0}},
    {"write_full", true, {"--type=A:7", "--drive=A:NEW.IMD", "--timing"}, {"FULL"}, "", "NEW.IMD",
     {140528, 0xE98570E8B6B187A0, 80798739000, 0xFAAD9BE97A308B40, 0x7B4BB4572EFA02AD, 0}},
    {"read_full_hfe", false, {"--type=A:7", "--drive=A:FULL.HFE", "--timing"}, {"FULLHFE"}, "", "FULLHFE.DSK",
     {201388, 0x37E8029BBE808BB2, 144798739000, 0x35CD27804430E820, 0xB2C3C6AB9E5562F5, 0}},
    {"write_full_hfe", true, {"--type=A:7", "--drive=A:NEW.HFE", "--timing"}, {"FULL"}, "", "NEW.HFE",
     {140528, 0xE98570E8B6B187A0, 80798739000, 0xFAAD9BE97A308B40, 0x6012FFADBF4A1293, 0}},
    // A CRC error retried, analysed again and then ignored; a sector never found, ignored.
    {"read_faults", false,
     {"--drive=A:FM.IMD", "--fault=A:2.0.4:crc:3", "--fault=A:5.0.7:missing:4", "--timing"}, {"FM"}, "RII",
     "FM.DSK", {28825, 0x664A44BC6C8B6B49, 34198867000, 0x4B30AFA3941E0D7D, 0x18B98D82C4A31435, 0}},
    // A write that fails twice: retried, then ignored.
    {"write_faults", true, {"--drive=A:FMNEW.IMD", "--fault=A:1.0.5:missing:4", "--timing"}, {"FM"}, "RI",
     "FMNEW.IMD", {20750, 0x35F372D99BED86F5, 41581395000, 0x190DC6856B0AE34F, 0xD135AFA1DEFAF82B, 0}},
    {"read_mixed", false, {"--drive=A:MIXED.IMD", "--timing"}, {"/2", "MIXED"}, "", "MIXED.DSK",
     {99614, 0x4C72B8470F289566, 127555475000, 0x0DA5A0EAC2BCCF90, 0x35639D8A522E3F25, 0}},
    {"write_mixed", true, {"--drive=A:MIXNEW.IMD", "--timing"}, {"MIXED"}, "", "MIXNEW.IMD",
     {69552, 0xDF95B14FEB3652F5, 96155475000, 0xF505022DF14DD848, 0x50DF2137F20DE021, 0}},
};

TEST_F(ConversationPin, EveryRunGoesAsRecorded) {
    for (const Job& job : JOBS) check(job);
}

}  // namespace
