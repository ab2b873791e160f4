// Common ground of the tests of the layer on the scripted machine.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "floppy/controller.h"
#include "floppy/operations.h"
#include "platform/platform.h"
#include "tests/floppy/scripted_pc.h"

using Bytes = std::vector<uint8_t>;

class ScriptedLayer : public ::testing::Test {
protected:
    void SetUp() override {
        scripted::reset();
        driveContext = DriveContext{};
        driveContext.doubleStepShift = 1;
    }
    scripted::Pc& pc() { return scripted::machine(); }

    // The drive calibrated, its motor running and the head over `track`:
    // the state after a successful positioning.
    void standOn(uint8_t track) {
        pc().setBda(pc::BDA_RECALIBRATE_STATUS, static_cast<uint8_t>(1u << driveContext.drive));
        pc().setBda(pc::BDA_MOTOR_STATUS, static_cast<uint8_t>(1u << driveContext.drive));
        driveContext.lastTrack = track;
        driveContext.track = track;
    }
};
