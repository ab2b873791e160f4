#include "frame/dialogue.h"

#include "frame/os.h"
#include "platform/platform.h"

ProgressLine trackLine;
ProgressLine sectorLine;
uint8_t retryBudget;
bool continuousMode;

namespace {

constexpr char PROMPT[] = "Abort, Retry, Ignore, or Continuous? $";
// For example 'r' is 72h, and clearing 20h gives 52h, 'R'.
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
    // stepHeadDigits only counts up, so the return to head 0 happens here, with each new track.
    line.text[line.headDigitAt] = DIGIT_ZERO;
    char& units = line.text[line.trackDigitsAt + 1];
    // Track "09" becomes "10": the units wrap to '0' and the tens digit goes up by one.
    if (units == DIGIT_NINE) {
        units = DIGIT_ZERO;
        ++line.text[line.trackDigitsAt];
    } else {
        ++units;
    }
}

}  // namespace

void startDialogue(const ProgressLine& track, const ProgressLine& sector) {
    copyLine(trackLine, track);
    copyLine(sectorLine, sector);
    retryBudget = FULL_RETRY_BUDGET;
    continuousMode = false;
}

void printProgressLine(const ProgressLine& line) { os::print(line.text); }

void setSectorDigits(uint8_t sector) {
    const uint8_t shown = sector % TWO_DIGITS;
    sectorLine.text[sectorLine.sectorDigitsAt] = static_cast<char>(DIGIT_ZERO + shown / DECIMAL);
    sectorLine.text[sectorLine.sectorDigitsAt + 1] =
        static_cast<char>(DIGIT_ZERO + shown % DECIMAL);
}

void stepHeadDigits() {
    ++trackLine.text[trackLine.headDigitAt];
    ++sectorLine.text[sectorLine.headDigitAt];
}

void stepTrackDigits() {
    stepTrackOf(trackLine);
    stepTrackOf(sectorLine);
}

void setTrackUnitsDigit(uint8_t units) {
    trackLine.text[trackLine.trackDigitsAt + 1] = static_cast<char>(DIGIT_ZERO + units);
    sectorLine.text[sectorLine.trackDigitsAt + 1] = static_cast<char>(DIGIT_ZERO + units);
}

bool countFailedAttempt() {
    --retryBudget;
    if (retryBudget != 0) return true;
    retryBudget = FULL_RETRY_BUDGET;
    return false;
}

PromptAnswer reportFailure(const char* errorText) {
    os::printLine(errorText);
    if (continuousMode) return PromptAnswer::Ignore;
    return askAbortRetryIgnoreContinuous();
}

PromptAnswer askAbortRetryIgnoreContinuous() {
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
            case KEY_CONTINUOUS: continuousMode = true; return PromptAnswer::Ignore;
            case KEY_ABORT: return PromptAnswer::Abort;
            default: break;
        }
    }
}
