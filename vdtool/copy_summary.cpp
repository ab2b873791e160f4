#include "vdtool/copy_summary.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "core/sector.h"
#include "image/virtual_disk.h"
#include "shared/exit_codes.h"
#include "shell/host_options.h"
#include "vdtool/disk_view.h"
#include "vdtool/json_writer.h"
#include "vdtool/sector_copies.h"  // placeName

#ifndef VD_VERSION
#error "VD_VERSION comes from the build"
#endif

namespace vdtool {
namespace {

constexpr uint64_t NANOSECONDS_PER_MILLISECOND = 1000000;
constexpr uint64_t MILLISECONDS_PER_SECOND = 1000;

std::string twoDigits(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02u", value);
    return text;
}

std::string placeOf(const SideRecord& side, const SectorRecord& sector) {
    return placeName({side.track, side.head, sector.sector});
}

// "3 (1.0.2 4.1.* ...)": `count` sectors (or sides) at `places`.
std::string listed(size_t count, const std::vector<std::string>& places) {
    if (places.empty()) return "0";
    std::string text = std::to_string(count) + " (";
    for (size_t i = 0; i < places.size(); ++i) text += (i ? " " : "") + places[i];
    return text + ")";
}

std::string listed(const std::vector<std::string>& places) { return listed(places.size(), places); }

std::string sectorNumbers(const std::vector<unsigned>& numbers) {
    std::string text;
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i) text += ", ";
        text += twoDigits(numbers[i]);
    }
    return text;
}

void appendPart(std::string& line, const char* one, const char* many, const std::vector<unsigned>& numbers) {
    if (numbers.empty()) return;
    line += std::string(", ") + (numbers.size() == 1 ? one : many) + " " + sectorNumbers(numbers);
}

std::string seconds(uint64_t nanoseconds) {
    const uint64_t milliseconds = nanoseconds / NANOSECONDS_PER_MILLISECOND;
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu s",
                  static_cast<unsigned long long>(milliseconds / MILLISECONDS_PER_SECOND),
                  static_cast<unsigned long long>(milliseconds % MILLISECONDS_PER_SECOND));
    return text;
}

// Each not-copied sector's place; a side whose every sector has one reason
// is named once, as track.head.*.
std::vector<CopySummary::Uncopied> notCopiedPlaces(const Census& census) {
    std::map<NotCopied, std::vector<std::string>> places;
    for (const CensusSide& side : census.sides) {
        if (side.sectors.empty()) continue;
        const std::string sidePlace = std::to_string(side.track) + "." + std::to_string(side.head);
        const NotCopied first = side.sectors.front().reason;
        const bool oneReason = std::all_of(side.sectors.begin(), side.sectors.end(),
                                           [first](const CensusSector& s) { return s.reason == first; });
        if (oneReason && side.sectors.size() > 1) {
            if (first != NotCopied::Copied) places[first].push_back(sidePlace + ".*");
            continue;
        }
        for (const CensusSector& sector : side.sectors)
            if (sector.reason != NotCopied::Copied)
                places[sector.reason].push_back(sidePlace + "." + std::to_string(sector.record));
    }
    std::vector<CopySummary::Uncopied> uncopied;
    for (auto& [reason, named] : places) uncopied.push_back({reason, census.withReason(reason), std::move(named)});
    return uncopied;
}

const char* resultOf(int exitCode) {
    switch (exitCode) {
        case EXIT_DONE: return "every sector copied, all good";
        case EXIT_FILE_UNUSABLE: return "nothing copied, or the file could not be opened or created";
        case EXIT_ABORTED: return "aborted";
        case EXIT_WRITE_FAILED: return "a write to the file failed";
        case EXIT_WRITE_PROTECTED: return "the diskette is write-protected";
        case EXIT_DONE_WITH_FINDINGS: return "not every sector copied, or some kept with errors";
        case EXIT_CONSOLE_BREAK: return "broken off";
        default: return "failed";
    }
}

std::vector<std::string> flagNames(uint8_t flags) {
    std::vector<std::string> names;
    names.push_back((flags & FLAG_DOUBLE_DENSITY) != 0 ? "double-density" : "single-density");
    if (entryIsDeleted(flags)) names.push_back("deleted");
    if ((flags & FLAG_CRC_ERROR) != 0) names.push_back("crc-error");
    return names;
}

void stringArray(JsonWriter& json, const std::vector<std::string>& words) {
    json.beginArray();
    for (const std::string& word : words) json.value(word);
    json.endArray();
}

const char* stepName(ObservedStep step) {
    switch (step) {
        case ObservedStep::Read: return "read";
        case ObservedStep::Write: return "write";
        case ObservedStep::Verify: return "verify";
        case ObservedStep::Analyse: return "analyse";
    }
    return "read";
}

void sectorJson(JsonWriter& json, const SideRecord& side, const SectorRecord& sector, Program program,
                const Census* census) {
    const SectorFate fate = fateOf(sector, program);
    const CensusSector* counted = census ? census->candidate(side.track, side.head, sector.sector) : nullptr;
    json.beginObject();
    json.key("track").value(int64_t{side.track});
    json.key("head").value(int64_t{side.head});
    json.key("sector").value(int64_t{sector.sector});
    json.key("order");
    if (sector.order >= 0) json.value(int64_t{sector.order});
    else json.null();
    json.key("attempts").beginArray();
    for (const AttemptRecord& attempt : sector.attempts) {
        json.beginObject();
        json.key("step").value(stepName(attempt.step));
        json.key("status");
        stringArray(json, statusWords(attempt.status));
        json.endObject();
    }
    json.endArray();
    json.key("answers");
    stringArray(json, sector.answers);
    json.key("stored").value(fate.counted);
    // A sector whose side was never stored is not left out: the run ended first.
    json.key("left_out").value(counted ? counted->reason == NotCopied::LeftOut : fate.leftOut);
    json.key("flags");
    if (sector.stored) json.value(int64_t{sector.flags});
    else json.null();
    json.key("marks");
    if (sector.stored) stringArray(json, flagNames(sector.flags));
    else json.null();
    json.key("not_copied");
    if (counted && counted->reason != NotCopied::Copied) json.value(reasonKey(counted->reason));
    else json.null();
    json.endObject();
}

void placesJson(JsonWriter& json, const char* name, const std::vector<std::string>& places) {
    json.key(name);
    stringArray(json, places);
}

// Only where the virtual disk flags any: a write of a clean one says nothing of them.
std::string crcErrorsWrittenLines(const CopySummary& summary) {
    std::string text;
    if (!summary.crcErrorsWritten.empty())
        text += "CRC errors kept in the image: " + listed(summary.crcErrorsWritten) + "\n";
    if (!summary.crcErrorsCleared.empty())
        text += "CRC errors cleared (written good): " + listed(summary.crcErrorsCleared) + "\n";
    return text;
}

void crcErrorsWrittenJson(JsonWriter& json, const CopySummary& summary) {
    if (summary.program != Program::Writer) return;
    placesJson(json, "crc_errors_written", summary.crcErrorsWritten);
    placesJson(json, "crc_errors_cleared", summary.crcErrorsCleared);
}

void summaryJson(JsonWriter& json, const CopySummary& summary, int exitCode) {
    json.key("summary").beginObject();
    json.key("sides").value(int64_t{summary.sides});
    json.key("single_density_sides").value(int64_t{summary.singleDensitySides});
    json.key("double_density_sides").value(int64_t{summary.doubleDensitySides});
    json.key("sectors").value(int64_t{summary.sectors});
    json.key("deleted_marks").value(int64_t{summary.deletedMarks});
    json.key("retried").value(int64_t{summary.retried});
    placesJson(json, "crc_errors_kept", summary.crcErrorsKept);
    placesJson(json, "other_errors_kept", summary.otherErrorsKept);
    placesJson(json, "left_out", summary.leftOut);
    placesJson(json, "verify_failures", summary.verifyFailures);
    placesJson(json, "sides_passed_over", summary.passedOver);
    crcErrorsWrittenJson(json, summary);
    if (summary.counted) {
        json.key("copied").value(int64_t{summary.copied});
        json.key("of").value(int64_t{summary.total});
        json.key("not_copied").beginObject();
        for (const CopySummary::Uncopied& each : summary.notCopied) placesJson(json, reasonKey(each.reason), each.places);
        json.endObject();
        placesJson(json, "blank_sides", summary.blankSides);
        if (summary.program == Program::Writer) placesJson(json, "written_as_zeros", summary.zeroFilled);
    }
    json.key("drive_time_ns").value(static_cast<int64_t>(summary.driveNanoseconds));
    json.key("exit_code").value(int64_t{exitCode});
    json.endObject();
}

bool isWholeNumber(const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

SectorFate fateOf(const SectorRecord& sector, Program program) {
    SectorFate fate;
    if (program == Program::Reader) {
        if (sector.stored) {
            fate.counted = true;
            fate.deleted = entryIsDeleted(sector.flags);
            fate.crcKept = (sector.flags & FLAG_CRC_ERROR) != 0;
            fate.otherKept = !fate.crcKept && lastAttemptFailed(sector, ObservedStep::Read);
        } else {
            fate.leftOut = lastAttemptFailed(sector, ObservedStep::Read);
        }
        return fate;
    }
    if (!sector.stored) return fate;  // the run ended before the side was done
    fate.leftOut = lastAttemptFailed(sector, ObservedStep::Write);
    fate.counted = !fate.leftOut;
    fate.deleted = fate.counted && entryIsDeleted(sector.flags);
    fate.verifyFailed = verifyFailed(sector);
    return fate;
}

bool CopySummary::allGood() const {
    return crcErrorsKept.empty() && otherErrorsKept.empty() && leftOut.empty() && verifyFailures.empty() &&
           passedOver.empty() && zeroFilled.empty() && (!counted || copied == total) && crcErrorsWritten.empty();
}

CopySummary summarize(const RunRecord& record, Program program, bool verified, uint64_t driveNanoseconds) {
    CopySummary summary;
    summary.program = program;
    summary.verified = verified;
    summary.driveNanoseconds = driveNanoseconds;
    for (const SideRecord& side : record.sides()) {
        int counted = 0;
        for (const SectorRecord& sector : side.sectors) {
            const SectorFate fate = fateOf(sector, program);
            const std::string place = placeOf(side, sector);
            counted += fate.counted;
            summary.deletedMarks += fate.deleted;
            summary.retried += sectorRetried(sector);
            if (fate.crcKept) summary.crcErrorsKept.push_back(place);
            if (fate.otherKept) summary.otherErrorsKept.push_back(place);
            if (fate.leftOut) summary.leftOut.push_back(place);
            if (fate.verifyFailed) summary.verifyFailures.push_back(place);
        }
        summary.sectors += counted;
        if (side.ended && counted > 0) {
            ++summary.sides;
            ++(side.doubleDensity ? summary.doubleDensitySides : summary.singleDensitySides);
        }
        if (side.ended && side.analysisFailed && side.sectors.empty())
            summary.passedOver.push_back(std::to_string(side.track) + "." + std::to_string(side.head));
    }
    return summary;
}

void countCapture(CopySummary& summary, const Census& census) {
    summary.counted = true;
    summary.copied = census.copied();
    summary.total = census.sectors();
    summary.notCopied = notCopiedPlaces(census);
    summary.leftOut.clear();
    for (const CopySummary::Uncopied& each : summary.notCopied)
        if (each.reason == NotCopied::LeftOut) summary.leftOut = each.places;
    for (const CensusSide& side : census.sides) {
        if (!side.blank) continue;
        const std::string place = std::to_string(side.track) + "." + std::to_string(side.head);
        summary.blankSides.push_back(place);
        std::erase(summary.passedOver, place);
    }
}

void countVirtualDisk(CopySummary& summary, int entries, const std::vector<std::string>& zeroFilled) {
    summary.counted = true;
    summary.copied = summary.sectors;
    summary.total = entries;
    summary.zeroFilled = zeroFilled;
}

int copyExitCode(const CopySummary& summary, int programExitCode) {
    if (programExitCode != EXIT_DONE) return programExitCode;
    if (summary.counted && summary.copied == 0 && summary.total > 0) return EXIT_FILE_UNUSABLE;
    return summary.allGood() ? EXIT_DONE : EXIT_DONE_WITH_FINDINGS;
}

std::string sideLine(const SideRecord& side, Program program, const Census* census) {
    std::string line = "track " + twoDigits(side.track) + " head " + std::to_string(side.head) + ": ";
    const CensusSide* capture = census ? census->side(side.track, side.head) : nullptr;
    if (capture && capture->blank) return line + "blank";
    if (side.sectors.empty() && side.analysisFailed) return line + "passed over, its sector IDs could not be read";
    int counted = 0, retried = 0;
    std::vector<unsigned> crc, other, leftOut, verify;
    for (const SectorRecord& sector : side.sectors) {
        const SectorFate fate = fateOf(sector, program);
        counted += fate.counted;
        retried += sectorRetried(sector);
        if (fate.crcKept) crc.push_back(sector.sector);
        if (fate.otherKept) other.push_back(sector.sector);
        if (fate.leftOut) leftOut.push_back(sector.sector);
        if (fate.verifyFailed) verify.push_back(sector.sector);
    }
    line += std::to_string(counted) + (counted == 1 ? " sector" : " sectors");
    if (program == Program::Writer) line += " written";
    if (retried > 0) line += ", " + std::to_string(retried) + " retried";
    appendPart(line, "CRC error kept on", "CRC errors kept on", crc);
    appendPart(line, "read error kept on", "read errors kept on", other);
    appendPart(line, program == Program::Reader ? "not found, left out:" : "write failed on",
               program == Program::Reader ? "not found, left out:" : "write failed on", leftOut);
    appendPart(line, "verify error on", "verify errors on", verify);
    if (capture) {
        const auto uncopyable = std::count_if(capture->sectors.begin(), capture->sectors.end(),
                                              [](const CensusSector& s) { return notCopyable(s.reason); });
        if (uncopyable > 0) line += ", " + std::to_string(uncopyable) + " not copyable";
    }
    return line;
}

// "copied N of M sectors", then each reason for the rest with its places.
std::string countText(const CopySummary& summary) {
    std::string text = "copied " + std::to_string(summary.copied) + " of " + std::to_string(summary.total) +
                       (summary.total == 1 ? " sector\n" : " sectors\n");
    for (const CopySummary::Uncopied& each : summary.notCopied)
        text += std::string(reasonText(each.reason)) + ": " + listed(each.sectors, each.places) + "\n";
    if (summary.program == Program::Writer) {
        if (!summary.zeroFilled.empty())
            text += "written as zeros (the file ends before their blocks): " + listed(summary.zeroFilled) + "\n";
    } else if (!summary.blankSides.empty()) {
        // The grid shows where: a long list of them would say nothing more.
        text += "blank sides (no sector IDs in the capture): " + std::to_string(summary.blankSides.size()) + "\n";
    }
    return text;
}

std::string summaryText(const CopySummary& summary, int exitCode) {
    const bool reader = summary.program == Program::Reader;
    const std::string done = reader ? "stored" : "written";
    std::string text;
    if (summary.counted) text += countText(summary);
    text += "sides " + done + ": " + std::to_string(summary.sides) + " (single density " +
            std::to_string(summary.singleDensitySides) + ", double density " +
            std::to_string(summary.doubleDensitySides) + ")\n";
    text += "sectors " + done + ": " + std::to_string(summary.sectors) + "\n";
    text += "deleted marks: " + std::to_string(summary.deletedMarks) + "\n";
    text += "sectors retried: " + std::to_string(summary.retried) + "\n";
    if (reader) {
        text += "CRC errors kept: " + listed(summary.crcErrorsKept) + "\n";
        if (!summary.otherErrorsKept.empty())
            text += "read errors kept as read: " + listed(summary.otherErrorsKept) + "\n";
        if (!summary.counted) text += "sectors not found and left out: " + listed(summary.leftOut) + "\n";
    } else {
        text += "sectors not written (write failed): " + listed(summary.leftOut) + "\n";
        text += "verify failures: " + (summary.verified ? listed(summary.verifyFailures) : std::string("not verified")) + "\n";
        text += crcErrorsWrittenLines(summary);
    }
    if (!summary.counted && !summary.passedOver.empty()) text += "sides passed over: " + listed(summary.passedOver) + "\n";
    text += "emulated drive time: " + seconds(summary.driveNanoseconds) + "\n";
    text += "result: " + std::string(resultOf(exitCode)) + " (exit code " + std::to_string(exitCode) + ")\n";
    return text;
}

std::string forcedLines(const ForcedWrite& forced) {
    if (forced.findings == 0) return "";
    return "findings written despite (--force): " + std::to_string(forced.findings) + "\n" +
           "sectors dropped, tracks above 79: " + std::to_string(forced.aboveHighestTrack) + "\n" +
           "sectors dropped, the 19th on a side and after: " + std::to_string(forced.beyondSideLimit) + "\n" +
           "sides of mixed density, written in one: " + std::to_string(forced.mixedDensitySides) + "\n";
}

std::string reportJson(const RunRecord& record, const CopySummary& summary,
                       const std::vector<std::pair<std::string, std::string>>& options, int exitCode,
                       const Census* census, const std::function<void(JsonWriter&)>& more) {
    JsonWriter json;
    json.beginObject();
    json.key("tool").value("vdtool");
    json.key("version").value(VD_VERSION);
    json.key("command").value(summary.program == Program::Reader ? "read" : "write");
    json.key("options").beginObject();
    for (const auto& [name, value] : options) {
        json.key(name);
        if (isWholeNumber(value)) json.value(static_cast<int64_t>(std::stol(value)));
        else if (value == "true" || value == "false") json.value(value == "true");
        else json.value(printable(value));  // a file's name: valid UTF-8 whatever the name's bytes
    }
    json.endObject();
    json.key("sectors").beginArray();
    for (const SideRecord& side : record.sides())
        for (const SectorRecord& sector : side.sectors) sectorJson(json, side, sector, summary.program, census);
    json.endArray();
    json.key("sides").beginArray();
    for (const SideRecord& side : record.sides()) {
        json.beginObject();
        json.key("track").value(int64_t{side.track});
        json.key("head").value(int64_t{side.head});
        json.key("density").value(side.doubleDensity ? "double" : "single");
        json.key("order").beginArray();
        for (uint8_t id : side.order) json.value(int64_t{id});
        json.endArray();
        json.key("analysis_failed").value(side.analysisFailed);
        json.key("answers");
        stringArray(json, side.answers);
        json.key("ended").value(side.ended);
        json.endObject();
    }
    json.endArray();
    if (more) more(json);
    summaryJson(json, summary, exitCode);
    json.endObject();
    return json.text();
}

}  // namespace vdtool
