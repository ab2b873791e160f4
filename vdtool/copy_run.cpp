#include "vdtool/copy_run.h"

#include <memory>

#include "host/host.h"
#include "host/host_dos.h"
#include "platform/platform.h"
#include "shell/host_options.h"
#include "shell/host_run.h"
#include "shell/host_start.h"
#include "vdtool/capture_summary.h"
#include "vdtool/copy_map.h"
#include "vdtool/copy_summary.h"
#include "vdtool/host_file.h"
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
bool answerOf(const std::string& onError, bool inputIsTerminal, uint8_t& key, std::string& policy) {
    policy = onError.empty() ? (inputIsTerminal ? "ask" : "ignore") : onError;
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

    void sideEnded(const SideRecord& side, Program program) {
        pending_.clear();
        out_ << sideLine(side, program) << "\n";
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
    options.newImageType = plan.driveType;
    return plan.fault.empty() || host::addFault("A:" + plan.fault, options, error);
}

// The program's command tail: the plan's switches, then the DOS name of the file.
std::string dosTail(const CopyPlan& plan) {
    std::vector<std::string> words = dosSwitches(plan);
    words.push_back(plan.rom ? DOS_PROGRAM_FILE : DOS_VIRTUAL_DISK);
    return host::joinTail(words);
}

// The host layer's own line names the program; vdtool's name comes first.
int hostLayerError(Console& console, const std::string& line) { return hostError(console, line); }

bool setUp(const CopyPlan& plan, host::Session& session, Console& console, int& code) {
    host::Options options;
    std::string error;
    if (!shellOptions(plan, options, error) || !host::prepareRun(options, 0, false, session, error) ||
        (plan.program == Program::Reader && !host::checkOutputFile(session, plan.file, error)) ||
        !host::setCommandTail(dosTail(plan), error)) {
        code = hostLayerError(console, error);
        return false;
    }
    host::bindDosName(plan.rom ? DOS_PROGRAM_FILE : DOS_VIRTUAL_DISK, plan.file);
    return true;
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
    return summarizeCapture(record, plan.program, *diskette, host::machine().copiesRead(0));
}

}  // namespace

const OptionSpec ON_ERROR_OPTION{"on-error", "ask|abort|ignore",
                                 "a failure's answer; default ask on a terminal, else ignore (all reported)"};
const OptionSpec REPORT_OPTION{"report", "FILE.json", "one JSON record per sector attempted, and the summary"};
const OptionSpec MAP_OPTION{"map", "MAP.svg", "the picture of what was stored or written, errors included"};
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
    if (!answerOf(options.value(ON_ERROR_OPTION.name), console.inIsTerminal, answer, policy))
        return usageError(console, findSubcommand(plan.program == Program::Reader ? "read" : "write"),
                          "--on-error takes ask, abort or ignore");
    host::beginNewRun();
    host::resetMachine();
    host::Session session;
    int code = EXIT_DONE;
    if (!setUp(plan, session, console, code)) return code;

    LogConsole log(console.out);
    if (console.outIsTerminal) {
        host::setConsoleSink([&console](std::string_view text) {
            console.out << text;
            console.out.flush();
        });
    } else {
        host::setConsoleSink([&log](std::string_view text) { log.text(text); });
    }
    host::answerEveryPromptWith(answer);
    host::installConsole();

    auto record = std::make_unique<RunRecord>();
    if (!console.outIsTerminal)
        record->onSideEnded = [&log, &plan](const SideRecord& side) { log.sideEnded(side, plan.program); };
    const uint8_t programCode =
        plan.program == Program::Reader ? vdread::programMain() : vdwrite::programMain();
    log.end();
    const CopySummary summary = summarize(*record, plan.program, plan.verify, host::machine().now());
    const CaptureSummary captured = captureSummaryOf(*record, plan);
    record->onSideEnded = nullptr;
    code = copyExitCode(summary, programCode);
    code = host::finishRun(session, static_cast<uint8_t>(code));
    host::setConsoleSink(nullptr);
    if (console.outIsTerminal) console.out << "\n";
    console.out << captureSummaryText(captured) << summaryText(summary, code);

    if (options.has(REPORT_OPTION.name)) {
        std::vector<std::pair<std::string, std::string>> reported = plan.reportOptions;
        std::string switches;
        for (const std::string& word : dosSwitches(plan)) switches += (switches.empty() ? "" : " ") + word;
        reported.emplace_back("dos_switches", switches);
        reported.emplace_back("on_error", policy);
        std::string error;
        if (!writeHostFile(options.value(REPORT_OPTION.name), reportJson(*record, summary, reported, code,
                                                                          [&](JsonWriter& json) { captureJson(json, captured); }), error))
            code = afterOutputFailure(console, error, code);
    }
    if (options.has(MAP_OPTION.name)) {
        std::string error;
        if (!mapsFileOf(plan, code)) {
            code = afterOutputFailure(console, options.value(MAP_OPTION.name) + ": no map: " + plan.image +
                                                   " was not saved",
                                      code);
        } else if (!writeCopyMap(plan, *record, options.value(MAP_OPTION.name), error)) {
            code = afterOutputFailure(console, error, code);
        }
    }
    return code;
}

}  // namespace vdtool
