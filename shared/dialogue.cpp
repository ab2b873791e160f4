#include "shared/dialogue.h"

#include "platform/platform.h"
#include "shared/observer.h"
#include "shared/os.h"

namespace {

constexpr char PROMPT[] = "Abort, Retry, Ignore, or Continuous? $";
constexpr uint8_t KEY_CASE_BIT = 0x20;  // cleared: lower case counts as upper
constexpr char KEY_ABORT = 'A';
constexpr char KEY_RETRY = 'R';
constexpr char KEY_IGNORE = 'I';
constexpr char KEY_CONTINUOUS = 'C';
constexpr char DIGIT_ZERO = '0';
constexpr char DIGIT_NINE = '9';
constexpr uint8_t DECIMAL = 10;
constexpr uint8_t TWO_DIGITS = 100;

void copyLine(ProgressLine& to, const ProgressLine& from) {
    for (uint8_t i = 0; i < PROGRESS_LINE_SIZE; ++i) to.text[i] = from.text[i];
    to.trackDigitsAt = from.trackDigitsAt;
    to.headDigitAt = from.headDigitAt;
    to.sectorDigitsAt = from.sectorDigitsAt;
}

// Units first; the tens digit has no carry of its own (no run passes 80 tracks).
void stepTrackOf(ProgressLine& line) {
    line.text[line.headDigitAt] = DIGIT_ZERO;
    char& units = line.text[line.trackDigitsAt + 1];
    if (units == DIGIT_NINE) {
        units = DIGIT_ZERO;
        ++line.text[line.trackDigitsAt];
    } else {
        ++units;
    }
}

}  // namespace

void startDialogue(Dialogue& dialogue, const ProgressLine& track, const ProgressLine& sector) {
    copyLine(dialogue.trackLine, track);
    copyLine(dialogue.sectorLine, sector);
    dialogue.retryBudget = FULL_RETRY_BUDGET;
    dialogue.continuousMode = false;
}

void printProgressLine(const ProgressLine& line) { os::print(line.text); }

void setSectorDigits(Dialogue& dialogue, uint8_t sector) {
    ProgressLine& line = dialogue.sectorLine;
    const uint8_t shown = sector % TWO_DIGITS;
    line.text[line.sectorDigitsAt] = static_cast<char>(DIGIT_ZERO + shown / DECIMAL);
    line.text[line.sectorDigitsAt + 1] = static_cast<char>(DIGIT_ZERO + shown % DECIMAL);
}

void stepHeadDigits(Dialogue& dialogue) {
    ++dialogue.trackLine.text[dialogue.trackLine.headDigitAt];
    ++dialogue.sectorLine.text[dialogue.sectorLine.headDigitAt];
}

void stepTrackDigits(Dialogue& dialogue) {
    stepTrackOf(dialogue.trackLine);
    stepTrackOf(dialogue.sectorLine);
}

void setTrackUnitsDigit(Dialogue& dialogue, uint8_t units) {
    const char digit = static_cast<char>(DIGIT_ZERO + units);
    dialogue.trackLine.text[dialogue.trackLine.trackDigitsAt + 1] = digit;
    dialogue.sectorLine.text[dialogue.sectorLine.trackDigitsAt + 1] = digit;
}

bool countFailedAttempt(Dialogue& dialogue) {
    --dialogue.retryBudget;
    if (dialogue.retryBudget != 0) return true;
    dialogue.retryBudget = FULL_RETRY_BUDGET;
    return false;
}

PromptAnswer reportFailure(Dialogue& dialogue, const char* errorText) {
    os::printLine(errorText);
    const PromptAnswer answer = dialogue.continuousMode ? PromptAnswer::Ignore
                                                        : askAbortRetryIgnoreContinuous(dialogue);
    observe({.event = WatchEvent::Answered, .answer = answer, .continuous = dialogue.continuousMode});
    return answer;
}

PromptAnswer askAbortRetryIgnoreContinuous(Dialogue& dialogue) {
    for (;;) {
        os::print(PROMPT);
        // A piped run whose keys have run out must not ask for ever.
        if (platform::dosInputAtEnd()) {
            os::print(os::CRLF);
            return PromptAnswer::Abort;
        }
        const uint8_t key = platform::dosReadKeyWithEcho();
        os::print(os::CRLF);
        if (platform::consoleBreakRequested()) return PromptAnswer::Abort;
        switch (static_cast<char>(key & ~KEY_CASE_BIT)) {
            case KEY_RETRY: return PromptAnswer::Retry;
            case KEY_IGNORE: return PromptAnswer::Ignore;
            case KEY_CONTINUOUS: dialogue.continuousMode = true; return PromptAnswer::Ignore;
            case KEY_ABORT: return PromptAnswer::Abort;
            default: break;
        }
    }
}

SectorEnd reportSectorFailure(Dialogue& dialogue, const char* errorText) {
    switch (reportFailure(dialogue, errorText)) {
        case PromptAnswer::Abort: return SectorEnd::Abort;
        case PromptAnswer::Retry: return SectorEnd::Retry;
        case PromptAnswer::Ignore: break;
    }
    return SectorEnd::Done;
}
