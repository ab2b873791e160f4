// The progress lines' digits, the retry budget and the prompt.
#include <gtest/gtest.h>

#include <string>

#include "shared/dialogue.h"
#include "tests/programs/support/fake_platform.h"

namespace {

constexpr ProgressLine TRACK = {"\rAnalysing track 00, head 0            $", 17, 26, NO_DIGITS};
constexpr ProgressLine SECTOR = {"\rReading   track 00, head 0, sector 00 $", 17, 26, 36};

class Dialogue : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset("");
        startDialogue(dialogue, TRACK, SECTOR);
    }
    static std::string shown(const ProgressLine& line) {
        fake::state().console.clear();
        printProgressLine(line);
        return fake::state().console;
    }
    ::Dialogue dialogue{};
};

TEST_F(Dialogue, SectorDigits) {
    const struct {
        uint8_t sector;
        const char* digits;
    } cases[] = {{0, "00"}, {7, "07"}, {9, "09"}, {10, "10"}, {19, "19"}, {99, "99"},
                 // From 100 on the last two digits: only digits ever show.
                 {100, "00"}, {155, "55"}, {255, "55"}};
    for (const auto& c : cases) {
        setSectorDigits(dialogue, c.sector);
        EXPECT_EQ(shown(dialogue.sectorLine), std::string("\rReading   track 00, head 0, sector ") + c.digits + " ")
            << int(c.sector);
    }
}

TEST_F(Dialogue, TrackAndHeadDigitsCountWithCarry) {
    for (int track = 0; track < 80; ++track) {
        const std::string t = std::string(1, char('0' + track / 10)) + char('0' + track % 10);
        EXPECT_EQ(shown(dialogue.trackLine), "\rAnalysing track " + t + ", head 0            ");
        stepHeadDigits(dialogue);
        EXPECT_EQ(shown(dialogue.sectorLine), "\rReading   track " + t + ", head 1, sector 00 ");
        stepTrackDigits(dialogue);
    }
}

TEST_F(Dialogue, BudgetCountsFailedAttemptsAcrossSectors) {
    EXPECT_TRUE(countFailedAttempt(dialogue));   // first failure: another attempt
    EXPECT_FALSE(countFailedAttempt(dialogue));  // second: reported, full again
    EXPECT_TRUE(countFailedAttempt(dialogue));
    // A success in between changes nothing: the next failure is reported.
    EXPECT_FALSE(countFailedAttempt(dialogue));
    EXPECT_EQ(dialogue.retryBudget, FULL_RETRY_BUDGET);
}

TEST_F(Dialogue, AnswersInEitherCaseAndOtherKeysAskAgain) {
    const struct {
        const char* keys;
        PromptAnswer answer;
        bool continuous;
        int prompts;
    } cases[] = {{"A", PromptAnswer::Abort, false, 1},  {"a", PromptAnswer::Abort, false, 1},
                 {"R", PromptAnswer::Retry, false, 1},  {"r", PromptAnswer::Retry, false, 1},
                 {"I", PromptAnswer::Ignore, false, 1}, {"i", PromptAnswer::Ignore, false, 1},
                 {"C", PromptAnswer::Ignore, true, 1},  {"c", PromptAnswer::Ignore, true, 1},
                 {"x\r 1a", PromptAnswer::Abort, false, 5},
                 // No more keys: Abort rather than asking for ever.
                 {"", PromptAnswer::Abort, false, 1},   {"zz", PromptAnswer::Abort, false, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        fake::reset("");
        startDialogue(dialogue, TRACK, SECTOR);
        fake::state().keys = c.keys;
        EXPECT_EQ(reportFailure(dialogue, TEXT_READ_ERROR), c.answer);
        EXPECT_EQ(dialogue.continuousMode, c.continuous);
        std::string expected = "-- read error!\r\n";
        for (int p = 0; p < c.prompts; ++p) {
            expected += "Abort, Retry, Ignore, or Continuous? ";
            if (p < int(std::string(c.keys).size())) expected += c.keys[p];
            expected += "\r\n";
        }
        EXPECT_EQ(fake::state().console, expected);
    }
}

TEST_F(Dialogue, ContinuousModeReportsWithoutAsking) {
    fake::state().keys = "c";
    EXPECT_EQ(reportFailure(dialogue, TEXT_WRITE_ERROR), PromptAnswer::Ignore);
    fake::state().console.clear();
    EXPECT_EQ(reportFailure(dialogue, TEXT_WRITE_ERROR), PromptAnswer::Ignore);
    EXPECT_EQ(fake::state().console, "-- write error!\r\n");
}

TEST_F(Dialogue, ConsoleBreakAtTheKeyAnswersAbort) {
    fake::state().keys = "r";
    fake::state().breakRequested = true;
    EXPECT_EQ(askAbortRetryIgnoreContinuous(dialogue), PromptAnswer::Abort);
}

}  // namespace
