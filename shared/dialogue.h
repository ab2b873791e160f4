// The one console line rewritten in place, the retry budget and the
// Abort, Retry, Ignore, or Continuous prompt that both programs share.
#pragma once

#include <stdint.h>

// A carriage return, the text, the '$' that ends it for the console and a NUL.
constexpr uint8_t PROGRESS_LINE_SIZE = 42;
constexpr uint8_t NO_DIGITS = 0;  // a track line has no sector digits

// Digit places count the characters after the carriage return from 1, which
// is their index in `text`.
struct ProgressLine {
    char text[PROGRESS_LINE_SIZE];
    uint8_t trackDigitsAt;  // tens, then units
    uint8_t headDigitAt;
    uint8_t sectorDigitsAt;  // tens, then units; NO_DIGITS on a track line
};

enum class PromptAnswer : uint8_t { Abort, Retry, Ignore };

constexpr uint8_t FULL_RETRY_BUDGET = 2;

// A program's part of the dialogue, kept in its run state.
struct Dialogue {
    ProgressLine trackLine;
    ProgressLine sectorLine;
    uint8_t retryBudget;
    bool continuousMode;
};

// The program's two lines as stored, a full budget and no continuous mode.
void startDialogue(Dialogue& dialogue, const ProgressLine& track, const ProgressLine& sector);

void printProgressLine(const ProgressLine& line);
// Two decimal digits; from 100 up the last two, so that only digits show.
void setSectorDigits(Dialogue& dialogue, uint8_t sector);
void stepHeadDigits(Dialogue& dialogue);
void stepTrackDigits(Dialogue& dialogue);
// Sets the units track digit of both lines directly (ROM retrieval starts on track 1).
void setTrackUnitsDigit(Dialogue& dialogue, uint8_t units);
// True while another automatic attempt is due; false when the budget is spent,
// which fills it again.
bool countFailedAttempt(Dialogue& dialogue);
// The error text ('$'-terminated) with its line end, then the prompt unless
// continuous mode is on.
PromptAnswer reportFailure(Dialogue& dialogue, const char* errorText);
// Abort also when standard input has ended or a console break came in.
PromptAnswer askAbortRetryIgnoreContinuous(Dialogue& dialogue);

// What a sector comes to after its attempts: Done when one succeeded or the
// answer was Ignore; Retry and Abort are for the caller to act on.
enum class SectorEnd : uint8_t { Done, Retry, Abort };
// reportFailure, its answer for a sector whose attempts have failed.
SectorEnd reportSectorFailure(Dialogue& dialogue, const char* errorText);

// The fixed texts of the dialogue, without their line ends.
constexpr char TEXT_WRITE_ERROR[] = "-- write error!$";
constexpr char TEXT_READ_ERROR[] = "-- read error!$";
constexpr char TEXT_DONE[] = " -- Done.$";
