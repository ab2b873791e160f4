#include "shell/host_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "image/virtual_disk.h"
#include "platform/platform.h"
#include "media/image_file.h"

namespace host {
namespace {

using platform::DRIVE_TYPE_1200K;
using platform::DRIVE_TYPE_1440K;
using platform::DRIVE_TYPE_360K;
using platform::DRIVE_TYPE_720K;

constexpr char CARRIAGE_RETURN = '\r';
constexpr unsigned DEFAULT_FAULT_COUNT = 1;
// An image of more than 42 cylinders goes into an 80-cylinder drive by default.
constexpr uint8_t DEFAULT_TYPE_48TPI = DRIVE_TYPE_360K;
constexpr uint8_t DEFAULT_TYPE_96TPI = DRIVE_TYPE_720K;
constexpr uint8_t MAX_HEAD = 1;
constexpr uint64_t NANOSECONDS_PER_MICROSECOND = 1000;
constexpr uint64_t MICROSECONDS_PER_SECOND = 1000000;
// More than the image of any diskette takes; an image is read whole into memory.
constexpr off_t MAX_IMAGE_BYTES = off_t{64} << 20;

std::string driveName(uint8_t unit) {
    return std::string(1, static_cast<char>('A' + unit)) + ":";
}

bool startsWith(const std::string& word, const char* prefix) {
    return word.compare(0, std::strlen(prefix), prefix) == 0;
}

// A drive letter, either case. C: and D: are refused: the simulated PC has no
// floppy drive behind their units.
bool parseDrive(const std::string& text, uint8_t& unit, std::string& reason) {
    if (text.size() != 1 || !std::strchr("ABCDabcd", text[0])) {
        reason = "\"" + text + "\" is not a drive letter (A to D)";
        return false;
    }
    unit = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(text[0])) - 'A');
    if (unit >= FLOPPY_UNITS) {
        reason = "drive " + std::string(1, static_cast<char>('A' + unit)) +
                 ": has no floppy drive (only A: and B: do)";
        return false;
    }
    return true;
}

bool parseNumber(const std::string& text, unsigned long max, unsigned long& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return errno == 0 && value <= max;
}

// "X:REST": the drive letter and what follows its colon.
bool splitDrive(const std::string& value, uint8_t& unit, std::string& rest, std::string& reason) {
    size_t colon = value.find(':');
    if (colon == std::string::npos) {
        reason = "expected a drive letter and a colon";
        return false;
    }
    rest = value.substr(colon + 1);
    return parseDrive(value.substr(0, colon), unit, reason);
}

bool parseDriveImage(const std::string& value, Options& options, std::string& reason) {
    uint8_t unit;
    std::string image;
    if (!splitDrive(value, unit, image, reason)) return false;
    if (image.empty()) {
        reason = "no image file named";
        return false;
    }
    if (!options.drives[unit].image.empty()) {
        reason = "drive " + driveName(unit) + " already holds " + options.drives[unit].image;
        return false;
    }
    options.drives[unit].image = image;
    return true;
}

bool parseType(const std::string& value, Options& options, std::string& reason) {
    uint8_t unit;
    std::string text;
    if (!splitDrive(value, unit, text, reason)) return false;
    unsigned long type;
    if (!parseNumber(text, UINT8_MAX, type) || !driveKindOf(static_cast<uint8_t>(type))) {
        reason = "the device type must be 0, 1, 2 or 7";
        return false;
    }
    if (options.drives[unit].typeGiven) {
        reason = "drive " + driveName(unit) + " has type " +
                 std::to_string(options.drives[unit].type) + " already";
        return false;
    }
    options.drives[unit].typeGiven = true;
    options.drives[unit].type = static_cast<uint8_t>(type);
    return true;
}

bool parseProtect(const std::string& value, Options& options, std::string& reason) {
    uint8_t unit;
    if (!parseDrive(value, unit, reason)) return false;
    if (options.drives[unit].writeProtected) {
        reason = "drive " + driveName(unit) + " is write-protected already";
        return false;
    }
    options.drives[unit].writeProtected = true;
    return true;
}

// C.H.R: physical cylinder, head, and the sector's ID record.
bool parseSectorPlace(const std::string& text, sim::Fault& fault) {
    size_t dot1 = text.find('.');
    size_t dot2 = dot1 == std::string::npos ? dot1 : text.find('.', dot1 + 1);
    if (dot2 == std::string::npos) return false;
    unsigned long c, h, r;
    if (!parseNumber(text.substr(0, dot1), UINT8_MAX, c) ||
        !parseNumber(text.substr(dot1 + 1, dot2 - dot1 - 1), MAX_HEAD, h) ||
        !parseNumber(text.substr(dot2 + 1), UINT8_MAX, r))
        return false;
    fault.cylinder = static_cast<uint8_t>(c);
    fault.head = static_cast<uint8_t>(h);
    fault.record = static_cast<uint8_t>(r);
    return true;
}

bool parseFault(const std::string& value, Options& options, std::string& reason) {
    sim::Fault fault{};
    std::string rest;
    if (!splitDrive(value, fault.unit, rest, reason)) return false;
    size_t colon = rest.find(':');
    if (colon == std::string::npos || !parseSectorPlace(rest.substr(0, colon), fault)) {
        reason = "expected X:C.H.R:KIND[:COUNT] with a head of 0 or 1";
        return false;
    }
    std::string kind = rest.substr(colon + 1), count;
    if (size_t more = kind.find(':'); more != std::string::npos) {
        count = kind.substr(more + 1);
        kind.resize(more);
    }
    if (kind == "crc") {
        fault.kind = sim::FaultKind::CrcError;
    } else if (kind == "missing") {
        fault.kind = sim::FaultKind::Missing;
    } else if (kind == "read-crc") {
        fault.kind = sim::FaultKind::ReadCrcError;
    } else {
        reason = "the kind must be crc or missing (or read-crc: on reads only)";
        return false;
    }
    unsigned long times = DEFAULT_FAULT_COUNT;
    if (!count.empty() && (!parseNumber(count, UINT32_MAX, times) || times == 0)) {
        reason = "the count must be a whole number from 1";
        return false;
    }
    fault.count = static_cast<unsigned>(times);
    for (const sim::Fault& other : options.faults) {
        if (other.unit == fault.unit && other.cylinder == fault.cylinder &&
            other.head == fault.head && other.record == fault.record) {
            reason = "that sector has a fault already";
            return false;
        }
    }
    options.faults.push_back(fault);
    return true;
}

struct ValueOption {
    const char* prefix;
    bool (*parse)(const std::string& value, Options& options, std::string& reason);
};
constexpr const char* FAULT_PREFIX = "--fault=";
const ValueOption VALUE_OPTIONS[] = {
    {"--drive=", parseDriveImage},
    {"--type=", parseType},
    {"--protect=", parseProtect},
    {FAULT_PREFIX, parseFault},
};

bool setOnce(bool& flag, std::string& reason) {
    if (flag) {
        reason = "given already";
        return false;
    }
    return flag = true;
}

bool parseOption(const std::string& word, Options& options, std::string& reason) {
    if (word == "--timing") return setOnce(options.timing, reason);
    if (word == "--help") return setOnce(options.help, reason);
    if (word == "--version") return setOnce(options.version, reason);
    for (const ValueOption& option : VALUE_OPTIONS)
        if (startsWith(word, option.prefix))
            return option.parse(word.substr(std::strlen(option.prefix)), options, reason);
    reason = "unknown host option (--help lists them)";
    return false;
}

// The one line of an option refused.
std::string optionError(Program program, const std::string& word, const std::string& reason) {
    return std::string(programName(program)) + ": " + word + ": " + reason;
}

bool isMissing(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// Opened without waiting, so that a FIFO cannot hold the start: only a
// regular file of at most MAX_IMAGE_BYTES is read. A file that cannot be
// opened is left for the loader to name its reason.
bool checkImageFile(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return true;
    struct stat info;
    const bool known = ::fstat(fd, &info) == 0;
    ::close(fd);
    if (known && !S_ISREG(info.st_mode)) {
        error = path + ": cannot read the image: not a regular file (a folder, device or FIFO)";
        return false;
    }
    if (known && info.st_size > MAX_IMAGE_BYTES) {
        error = path + ": cannot read the image: larger than any diskette's image (" +
                std::to_string(MAX_IMAGE_BYTES >> 20) + " MiB)";
        return false;
    }
    return true;
}

bool loadDiskette(const Options& options, const DriveOption& drive, media::Diskette& diskette,
                  media::ImdExtras& extras, std::vector<std::string>& warnings, std::string& error) {
    if (options.program == Program::Writer && (drive.blank || isMissing(drive.image))) {
        diskette = media::Diskette{};
        // A new, unformatted diskette has the track density of the drive it is made in.
        diskette.tpi = driveKindOf(drive.typeGiven ? drive.type : options.newImageType)->tpi;
        return true;
    }
    // A flux capture (a folder of stream files, or a file up to its own larger limit) has its reader's rules.
    if (media::isFluxCaptureFile(drive.image))
        return media::loadImageFile(drive.image, diskette, extras, error, warnings);
    return checkImageFile(drive.image, error) && media::loadImageFile(drive.image, diskette, extras, error, warnings);
}

uint8_t lastCylinderOf(uint8_t type) { return driveKindOf(type)->lastCylinder; }

// A fault on a drive without an image, or on a cylinder its head never
// reaches, would never fire: the run would test nothing.
bool checkFault(const sim::Pc& pc, const Session& session, const sim::Fault& fault,
                std::string& reason) {
    const std::string option = "--fault=" + driveName(fault.unit) + std::to_string(fault.cylinder) +
                               "." + std::to_string(fault.head) + "." + std::to_string(fault.record);
    const uint8_t last = pc.driveKind(fault.unit)->lastCylinder;
    if (session.images[fault.unit].empty()) {
        reason = option + ": drive " + driveName(fault.unit) + " holds no image";
    } else if (fault.cylinder > last) {
        reason = option + ": the head of drive " + driveName(fault.unit) +
                 " reaches cylinders 0 to " + std::to_string(last) + " only";
    } else {
        return true;
    }
    return false;
}

// Two drives on one image would each save their own diskette over the other's.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat infoA, infoB;
    if (::stat(a.c_str(), &infoA) != 0 || ::stat(b.c_str(), &infoB) != 0) return a == b;
    return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
}

}  // namespace

const char* programName(Program program) {
    return program == Program::Writer ? "vdwrite" : "vdread";
}

std::string messageName(const Session& session) {
    return session.tool.empty() ? programName(session.program) : session.tool;
}

std::string versionLine(Program program) {
    return std::string(programName(program)) + " (" + VD_PACKAGE + ") " + VD_VERSION;
}

bool addFault(const std::string& value, Options& options, std::string& error) {
    std::string reason;
    if (parseFault(value, options, reason)) return true;
    error = optionError(options.program, FAULT_PREFIX + value, reason);
    return false;
}

bool parseOptions(Program program, int argc, const char* const* argv, Options& options,
                  std::string& error, const ExtraOption& extra) {
    options = Options{};
    options.program = program;
    int i = 1;
    for (; i < argc && startsWith(argv[i], "--"); ++i) {
        std::string word = argv[i];
        if (word == "--") {
            ++i;
            break;
        }
        std::string reason;
        if (extra && extra(word, reason)) continue;
        if (reason.empty() && parseOption(word, options, reason)) continue;
        error = optionError(program, word, reason);
        return false;
    }
    options.tailAfterDashes = i > 1 && std::strcmp(argv[i - 1], "--") == 0;
    options.tail.assign(argv + i, argv + argc);
    return true;
}

std::string optionsHelp(Program program, const std::string& usage,
                        const std::string& extraOptions) {
    std::string text = usage.empty() ? "usage: " + std::string(programName(program)) +
                                           " [HOST OPTION]... [--] DOS-COMMAND-TAIL\n"
                                     : usage;
    text += "Host options:\n"
            "  --drive=X:IMAGE    drive X (A or B) holds the diskette image IMAGE (ImageDisk\n"
            "                     or HFE, told by its content)\n";
    if (program == Program::Writer)
        text += "                     (a new, unformatted diskette if IMAGE does not exist,\n"
                "                     saved as HFE when its name ends in .hfe)\n";
    text +=
        "  --type=X:N         DOS device type N (0, 1, 2 or 7) of drive X; default 0 for\n"
        "                     an image of at most 42 cylinders, else 2\n";
    if (program == Program::Writer)
        text += "                     (a new image: 0 unless the virtual disk names a track\n"
                "                     above 41)\n";
    text +=
        "  --protect=X        the diskette in drive X is write-protected\n"
        "  --fault=X:C.H.R:KIND[:COUNT]\n"
        "                     the sector with ID R on cylinder C, head H of drive X fails\n"
        "                     the next COUNT (default 1) reads or writes that find it;\n"
        "                     KIND is crc (data still transferred), missing, or read-crc\n"
        "                     (reads only: the sector writes well and reads back badly)\n"
        "  --timing           print the emulated drive time on standard error at the end\n";
    text += extraOptions;
    text +=
        "  --help             this text\n"
        "  --version          the program's name and version\n"
        "  --                 ends the host options\n"
        "Exit codes:\n"
        "  0    the run reached \" -- Done.\" (also the usage text)\n"
        "  1    the virtual disk (or /R's program file) cannot be opened, created or read\n"
        "  2    an error of these host options, or of an image or file they name\n"
        "  3    ended by the answer A, or by the end of input at the prompt\n"
        "  4    a write to the virtual disk or program file failed\n"
        "  5    the diskette is write-protected\n"
        "  130  a console break\n"
        "Changed images are saved when the program ends normally (exit code 0); any\n"
        "other end leaves them as they were.\n";
    return text;
}

std::string joinTail(const std::vector<std::string>& words) {
    std::string tail;
    for (const std::string& word : words) {
        if (!tail.empty()) tail += ' ';
        tail += word;
    }
    return tail + CARRIAGE_RETURN;
}

uint8_t newImageTypeFor(const std::string& virtualDiskPath) {
    uint8_t table[SECTOR_TABLE_SIZE];
    size_t got = 0;
    const int fd = ::open(virtualDiskPath.c_str(), O_RDONLY | O_NONBLOCK);
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // What a short file leaves unread counts as free, as the writer reads it.
        while (got < sizeof table) {
            const ssize_t n = ::read(fd, table + got, sizeof table - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    if (fd >= 0) ::close(fd);
    const uint8_t last48TpiTrack = lastCylinderOf(DEFAULT_TYPE_48TPI);
    for (uint16_t index = 0; index < SECTOR_ENTRY_COUNT; ++index) {
        const uint32_t at = entryOffset(index);
        if (at >= got) break;
        if (table[at] != FREE_ENTRY_BYTE && table[at] > last48TpiTrack) return DEFAULT_TYPE_96TPI;
    }
    return DEFAULT_TYPE_48TPI;
}

bool checkOutputFile(const Session& session, const std::string& outputPath, std::string& error) {
    struct stat output;
    if (::stat(outputPath.c_str(), &output) != 0) return true;  // a new file is no image
    for (uint8_t unit = 0; unit < FLOPPY_UNITS; ++unit) {
        if (session.images[unit].empty() || !sameFile(outputPath, session.images[unit])) continue;
        error = std::string(programName(session.program)) + ": " + outputPath +
                ": is the image in drive " + driveName(unit) + ", which " +
                programName(session.program) + " never writes over";
        return false;
    }
    return true;
}

bool setUpMachine(const Options& options, Session& session, std::string& error) {
    sim::Pc& pc = machine();
    session = Session{};
    session.program = options.program;
    session.timing = options.timing;
    const std::string& imageA = options.drives[0].image;
    const std::string& imageB = options.drives[1].image;
    if (!imageA.empty() && !imageB.empty() && sameFile(imageA, imageB)) {
        error = std::string(programName(options.program)) + ": " + imageB +
                ": the image is in drive A: already";
        return false;
    }
    for (uint8_t unit = 0; unit < FLOPPY_UNITS; ++unit) {
        const DriveOption& drive = options.drives[unit];
        media::Diskette diskette;
        media::ImdExtras extras;
        bool loaded = !drive.image.empty();
        std::vector<std::string> warnings;
        if (loaded && !loadDiskette(options, drive, diskette, extras, warnings, error)) {
            error = std::string(programName(options.program)) + ": " + error;
            return false;
        }
        session.warnings.insert(session.warnings.end(), warnings.begin(), warnings.end());
        uint8_t type = drive.typeGiven ? drive.type
                       : loaded && diskette.tpi == media::TrackDensity::Tpi96 ? DEFAULT_TYPE_96TPI
                                                                            : DEFAULT_TYPE_48TPI;
        setDriveType(unit, type);
        if (!loaded) continue;
        // The image's own write protection stays; --protect only adds it.
        diskette.writeProtected = diskette.writeProtected || drive.writeProtected;
        pc.insertDiskette(unit, std::move(diskette));
        session.images[unit] = drive.image;
        session.imageExtras[unit] = std::move(extras);
    }
    for (const sim::Fault& fault : options.faults) {
        if (!checkFault(pc, session, fault, error)) {
            error = std::string(programName(options.program)) + ": " + error;
            return false;
        }
        pc.addFault(fault);
    }
    // DOS starts a program with the processor's interrupts enabled.
    pc.setInterruptsEnabled(true);
    return true;
}

bool saveChangedImages(sim::Pc& pc, const Session& session) {
    bool allSaved = true;
    for (uint8_t unit = 0; unit < FLOPPY_UNITS; ++unit) {
        const media::Diskette* diskette = pc.diskette(unit);
        if (session.images[unit].empty() || !diskette || !diskette->changed) continue;
        std::string error;
        if (media::saveImageFile(session.images[unit], *diskette, session.imageExtras[unit], VD_IMAGE_WRITER, error))
            continue;
        std::fprintf(stderr, "%s: %s\n", messageName(session).c_str(), error.c_str());
        allSaved = false;
    }
    return allSaved;
}

bool endedNormally(uint8_t exitCode) {
    return exitCode == EXIT_DONE || exitCode == EXIT_DONE_WITH_FINDINGS;
}

std::string whyNotSaved(uint8_t exitCode) {
    switch (exitCode) {
        case EXIT_FILE_UNUSABLE: return "the file could not be opened or created";
        case EXIT_HOST_ERROR: return "the run failed";
        case EXIT_ABORTED: return "the run was aborted";
        case EXIT_WRITE_FAILED: return "a write to the file failed";
        case EXIT_WRITE_PROTECTED: return "the diskette is write-protected";
        case EXIT_CONSOLE_BREAK: return "the run was broken off";
        default: return "the run ended with exit code " + std::to_string(exitCode);
    }
}

uint8_t saveOrKeepImages(sim::Pc& pc, const Session& session, uint8_t exitCode) {
    if (endedNormally(exitCode)) {
        return saveChangedImages(pc, session) ? exitCode : EXIT_HOST_ERROR;
    }
    for (uint8_t unit = 0; unit < FLOPPY_UNITS; ++unit) {
        const media::Diskette* diskette = pc.diskette(unit);
        if (session.images[unit].empty() || !diskette || !diskette->changed) continue;
        std::fprintf(stderr, "%s: drive %s image not saved: %s\n", programName(session.program),
                     driveName(unit).c_str(), whyNotSaved(exitCode).c_str());
    }
    return exitCode;
}

void reportTiming(const sim::Pc& pc, const Session& session) {
    if (!session.timing) return;
    uint64_t microseconds = pc.now() / NANOSECONDS_PER_MICROSECOND;
    std::fprintf(stderr, "%s: emulated drive time %" PRIu64 ".%06" PRIu64 " s\n",
                 programName(session.program), microseconds / MICROSECONDS_PER_SECOND,
                 microseconds % MICROSECONDS_PER_SECOND);
}

}  // namespace host
