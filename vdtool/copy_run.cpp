#include "vdtool/copy_run.h"

#include <cerrno>
#include <filesystem>
#include <memory>

#include "host/host.h"
#include "host/host_dos.h"
#include "media/file_io.h"
#include "platform/platform.h"
#include "shell/host_options.h"
#include "shell/host_run.h"
#include "shell/host_start.h"
#include "vdtool/capture_summary.h"
#include "vdtool/copy_grid.h"
#include "vdtool/copy_map.h"
#include "vdtool/copy_summary.h"
#include "vdtool/crc_errors_written.h"
#include "vdtool/file_rules.h"
#include "vdtool/host_file.h"
#include "vdtool/map_file.h"
#include "vdtool/run_record.h"

namespace vdtool {
namespace {

// The names the DOS tail gives the host files; bound to the host paths.
constexpr const char* DOS_VIRTUAL_DISK = "VDTOOL.DSK";
constexpr const char* DOS_PROGRAM_FILE = "VDTOOL.EXE";
constexpr char ANSWER_ABORT = 'A';
constexpr char ANSWER_CONTINUOUS = 'C';
constexpr char CARRIAGE_RETURN = '\r';
constexpr std::string_view DOS_LINE_END = "\r\n";

// The answer source of the prompt: none (keys from standard input), or one
// answer for every prompt.
bool answerOf(const std::string& onError, uint8_t& key, std::string& policy) {
    // A capture does not change between attempts, so a Retry cannot help:
    // the prompt is shown only on request.
    policy = onError.empty() ? "ignore" : onError;
    if (policy == "ask") key = 0;
    else if (policy == "ignore") key = ANSWER_CONTINUOUS;
    else if (policy == "abort") key = ANSWER_ABORT;
    else return false;
    return true;
}

// A log keeps no line rewritten in place: the program's progress line is
// held back and shown only when something else is printed after it (an
// error, a warning, the prompt), and each side ends with its own line.
class LogConsole {
public:
    explicit LogConsole(std::ostream& out) : out_(out) {}

    void text(std::string_view text) {
        if (!text.empty() && text[0] == CARRIAGE_RETURN && text.substr(0, 2) != DOS_LINE_END) {
            pending_ = std::string(text.substr(1));
            return;
        }
        if (!pending_.empty() && text.substr(0, 2) == DOS_LINE_END) {
            pending_.erase(pending_.find_last_not_of(' ') + 1);
        } else if (pending_.empty()) {
            text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
        }
        const std::string shown = pending_ + std::string(text);
        pending_.clear();
        // A log's lines end as the host's do.
        for (size_t i = 0; i < shown.size(); ++i) {
            if (shown.compare(i, DOS_LINE_END.size(), DOS_LINE_END) == 0) continue;
            out_ << shown[i];
        }
        out_.flush();
    }

    void sideEnded(const SideRecord& side, Program program, const Census* census) {
        pending_.clear();
        out_ << sideLine(side, program, census) << "\n";
        out_.flush();
    }

    void end() {
        pending_.clear();
    }

private:
    std::ostream& out_;
    std::string pending_;
};

// The shell's options of the plan: drive A: of the plan's type holds the
// image, with the plan's fault.
bool shellOptions(const CopyPlan& plan, host::Options& options, std::string& error) {
    options.program = plan.program;
    host::DriveOption& driveA = options.drives[0];
    driveA.image = plan.image;
    driveA.typeGiven = true;
    driveA.type = plan.driveType;
    driveA.blank = plan.blankImage;
    options.newImageType = plan.driveType;
    return plan.fault.empty() || host::addFault("A:" + plan.fault, options, error);
}

// The program's command tail: the plan's switches, then the DOS name of the file.
std::string dosTail(const CopyPlan& plan) {
    std::vector<std::string> words = dosSwitches(plan);
    words.push_back(plan.rom ? DOS_PROGRAM_FILE : DOS_VIRTUAL_DISK);
    return host::joinTail(words);
}

// The host layer's own line names the program the user did not type:
// vdtool's name stands in its place, first and within.
int hostLayerError(Console& console, Program program, const std::string& line) {
    const std::string name = host::programName(program);
    std::string text = line.compare(0, name.size() + 2, name + ": ") == 0 ? line.substr(name.size() + 2) : line;
    for (size_t at = text.find(" " + name + " "); at != std::string::npos; at = text.find(" " + name + " ", at + 1))
        text.replace(at + 1, name.size(), console.tool);
    return hostError(console, text);
}

bool setUp(const CopyPlan& plan, host::Session& session, Console& console, int& code) {
    host::Options options;
    std::string error;
    if (!shellOptions(plan, options, error) || !host::prepareRun(options, 0, false, session, error) ||
        (plan.program == Program::Reader && !host::checkOutputFile(session, plan.file, error)) ||
        (plan.program == Program::Reader && !host::holdOutputFile(plan.program, plan.file, error)) ||
        !host::setCommandTail(dosTail(plan), error)) {
        code = hostLayerError(console, plan.program, error);
        return false;
    }
    host::bindDosName(plan.rom ? DOS_PROGRAM_FILE : DOS_VIRTUAL_DISK, plan.file);
    session.tool = console.tool;
    printWarnings(console, session.warnings);
    return true;
}

// A write's image records the virtual disk's CRC errors (or, asked, not):
// marked on drive A:'s diskette after the run, before it is saved.
void settleWrittenCrcErrors(const CopyPlan& plan, CopySummary& summary) {
    media::Diskette* diskette = host::machine().diskette(0);
    std::vector<uint8_t> bytes;
    std::string ignored;  // VDWRITE has read it: one that went since wrote nothing to mark
    if (plan.program != Program::Writer || !diskette || !readHostFile(plan.file, bytes, ignored)) return;
    const CrcErrorsWritten written = settleCrcErrors(bytes, plan.clearCrcErrors, *diskette);
    summary.crcErrorsWritten = written.kept;
    summary.crcErrorsCleared = written.cleared;
}

// A report or map that cannot be written fails a run that had succeeded.
int afterOutputFailure(Console& console, const std::string& line, int code) {
    hostError(console, line);
    return code == EXIT_DONE || code == EXIT_DONE_WITH_FINDINGS ? EXIT_HOST_ERROR : code;
}

// The run left a file to draw: a read its virtual disk (whole or not, as
// VDREAD left it; the map says when there is none); a write its image only
// when it was saved, which a run that did not end normally does not do.
bool mapsFileOf(const CopyPlan& plan, int code) {
    return plan.program == Program::Reader || code == EXIT_DONE || code == EXIT_DONE_WITH_FINDINGS;
}

// What drive A:'s flux capture adds, told from the diskette the run left in
// the drive (its revolutions as loaded: a capture is never written).
CaptureSummary captureSummaryOf(const RunRecord& record, const CopyPlan& plan) {
    const media::Diskette* diskette = host::machine().diskette(0);
    if (!diskette || plan.program != Program::Reader) return {};
    return summarizeCapture(record, plan.program, *diskette, plan.reach.cylinderStep, host::machine().copiesRead(0));
}

CopySummary countedSummary(const CopyPlan& plan, const RunRecord& record, const std::optional<Census>& census) {
    CopySummary summary = summarize(record, plan.program, plan.verify, host::machine().now());
    if (census) countCapture(summary, *census);
    if (plan.program == Program::Writer) countVirtualDisk(summary, plan.entries, plan.zeroFilled);
    return summary;
}

// The grid of the sectors, in a log as on a terminal; none for /R, which
// stores no diskette.
std::string endGrid(const CopyPlan& plan, const RunRecord& record, const std::optional<Census>& census,
                    const Console& console) {
    const bool colour = console.outIsTerminal && !console.noColor;
    if (plan.program == Program::Writer) return gridText(writeGrid(record), plan.program, colour);
    return census ? gridText(readGrid(*census, record), plan.program, colour) : std::string();
}

// The map first, so that the report holds the code the run ends with unless
// the report itself cannot be saved. Each failure one line on standard error.
int saveRunFiles(const CopyPlan& plan, const ParsedOptions& options, const RunRecord& record,
                 const CopySummary& summary, const std::optional<Census>& census, const CaptureSummary& captured,
                 const std::string& policy, int code, Console& console) {
    if (options.has(MAP_OPTION.name)) {
        std::string error;
        if (!mapsFileOf(plan, code)) {
            code = afterOutputFailure(console, options.value(MAP_OPTION.name) + ": no map: " + plan.image +
                                                   " was not saved",
                                      code);
        } else if (!writeCopyMap(plan, record, options.value(MAP_OPTION.name), error)) {
            code = afterOutputFailure(console, error, code);
        }
    }
    if (options.has(REPORT_OPTION.name)) {
        std::vector<std::pair<std::string, std::string>> reported = plan.reportOptions;
        std::string switches;
        for (const std::string& word : dosSwitches(plan)) switches += (switches.empty() ? "" : " ") + word;
        reported.emplace_back("dos_switches", switches);
        reported.emplace_back("on_error", policy);
        std::string error;
        const std::string report = reportJson(record, summary, reported, code, census ? &*census : nullptr,
                                              [&](JsonWriter& json) { captureJson(json, captured); });
        if (!writeHostFile(options.value(REPORT_OPTION.name), report, error)) code = afterOutputFailure(console, error, code);
    }
    return code;
}

}  // namespace

bool checkCopyFiles(const CopyPlan& plan, const ParsedOptions& options, std::string& errorLine) {
    const bool read = plan.program == Program::Reader;
    const std::string mapPath = options.value(MAP_OPTION.name);
    if (!mapPath.empty() && !isPictureName(mapPath)) {
        errorLine = "--map=" + mapPath + ": the name ends neither in .svg (SVG) nor in .png (PNG)";
        return false;
    }
    std::vector<NamedFile> files{
        {read ? "the capture" : "the image written", plan.image, !read},
        {read ? (plan.rom ? "the program file" : "the virtual disk written") : "the virtual disk", plan.file, read}};
    if (options.has(REPORT_OPTION.name)) files.push_back({"the report", options.value(REPORT_OPTION.name)});
    if (!mapPath.empty()) files.push_back({"the map", mapPath});
    return refuseSpecialFiles(files, errorLine) && refuseSameFiles(files, errorLine);
}

const OptionSpec ON_ERROR_OPTION{"on-error", "ask|abort|ignore",
                                 "a failure's answer; default ignore (all reported), ask to be prompted"};
const OptionSpec REPORT_OPTION{"report", "FILE.json", "one JSON record per sector attempted, and the summary"};
const OptionSpec MAP_OPTION{"map", "MAP.svg|MAP.png", "the picture of what was stored or written, errors included"};
const OptionSpec FAULT_OPTION{"fault", "C.H.R:KIND[:COUNT]",
                              "for tests: a fault of drive A:, as the host programs' --fault"};

std::vector<std::string> dosSwitches(const CopyPlan& plan) {
    std::vector<std::string> words;
    if (plan.doubleStep) words.push_back("/H");
    if (plan.bothSides) words.push_back("/2");
    if (plan.rom) words.push_back("/R");
    if (plan.verify) words.push_back("/V");
    return words;
}

bool checkOutputPlaces(const ParsedOptions& options, const std::string& output, std::string& errorLine) {
    std::vector<std::string> files = {output};
    for (const OptionSpec* option : {&REPORT_OPTION, &MAP_OPTION})
        if (options.has(option->name)) files.push_back(options.value(option->name));
    for (const std::string& file : files) {
        std::error_code ignored;
        if (std::filesystem::is_directory(file, ignored)) {
            errorLine = file + ": a folder, not a file";
            return false;
        }
        // A file the run could not replace is said now, not after a run
        // that stores nothing.
        std::string reason;
        if (!media::mayReplace(file, reason)) {
            errorLine = file + ": " + reason;
            return false;
        }
        const std::filesystem::path folder = std::filesystem::path(file).parent_path();
        if (folder.empty() || std::filesystem::is_directory(folder, ignored)) continue;
        errorLine = file + ": the folder " + folder.string() + " does not exist";
        return false;
    }
    return true;
}

bool driveTypeOf(const std::string& text, uint8_t& dosType) {
    for (const DriveTypeName& name : DRIVE_TYPE_NAMES) {
        if (text != name.kilobytes) continue;
        dosType = name.dosType;
        return true;
    }
    return false;
}

std::string driveTypeName(uint8_t dosType) {
    for (const DriveTypeName& name : DRIVE_TYPE_NAMES)
        if (name.dosType == dosType) return name.kilobytes;
    return std::to_string(dosType);
}

int runCopy(const CopyPlan& plan, const ParsedOptions& options, Console& console) {
    uint8_t answer = 0;
    std::string policy;
    if (!answerOf(options.value(ON_ERROR_OPTION.name), answer, policy))
        return usageError(console, findSubcommand(plan.program == Program::Reader ? "read" : "write"),
                          "--on-error takes ask, abort or ignore");
    host::beginNewRun();
    host::resetMachine();
    host::Session session;
    int code = EXIT_DONE;
    if (!setUp(plan, session, console, code)) return code;
    for (const OptionSpec* output : {&REPORT_OPTION, &MAP_OPTION}) {
        std::string error;
        if (options.has(output->name) && !host::holdOutputFile(plan.program, options.value(output->name), error))
            return hostLayerError(console, plan.program, error);
    }

    LogConsole log(console.out);
    if (console.outIsTerminal) {
        host::setConsoleSink([&console](std::string_view text) {
            console.out << text;
            console.out.flush();
            if (!console.out) host::consoleOutputFailed(errno);
        });
    } else {
        host::setConsoleSink([&log, &console](std::string_view text) {
            log.text(text);
            if (!console.out) host::consoleOutputFailed(errno);
        });
    }
    host::answerEveryPromptWith(answer);
    host::createFilesWhole();
    host::installConsole();

    auto record = std::make_unique<RunRecord>();
    const Census* census = plan.census ? &*plan.census : nullptr;
    if (!console.outIsTerminal)
        record->onSideEnded = [&log, &plan, census](const SideRecord& side) {
            log.sideEnded(side, plan.program, census);
        };
    const uint8_t programCode =
        plan.program == Program::Reader ? vdread::programMain() : vdwrite::programMain();
    log.end();
    const CaptureSummary captured = captureSummaryOf(*record, plan);
    record->onSideEnded = nullptr;
    std::optional<Census> settled = plan.census;
    if (settled) settleCensus(*settled, *record);
    CopySummary summary = countedSummary(plan, *record, settled);
    settleWrittenCrcErrors(plan, summary);
    code = copyExitCode(summary, programCode);
    // What --force let through is never a clean copy.
    if (plan.forced.findings > 0 && code == EXIT_DONE) code = EXIT_DONE_WITH_FINDINGS;
    code = host::finishRun(session, static_cast<uint8_t>(code));
    host::setConsoleSink(nullptr);
    if (console.outIsTerminal) console.out << "\n";
    // The files come before the verdict, so that the verdict's code is the one the run ends with.
    code = saveRunFiles(plan, options, *record, summary, settled, captured, policy, code, console);
    console.out << captureSummaryText(captured) << endGrid(plan, *record, settled, console) << forcedLines(plan.forced)
                << summaryText(summary, code);
    return code;
}

}  // namespace vdtool
