#include <cstdio>

#include "app.h"
#include "cli.h"

namespace {

constexpr uint32_t kRampDownwardsBit = 1u << 2;
constexpr uint32_t kRampOnceBit = 1u << 0;
constexpr uint32_t kRampBidirectionalBit = 1u << 4;

// The ramp mode is a set of bits, so every code decodes, listed on the usage screen or not.
void ApplyRampMode(DeviceId id, int32_t mode) {
    const uint32_t bits = static_cast<uint32_t>(mode);
    fnQRT_SetRampDirection(id, (bits & kRampDownwardsBit) == 0);
    fnQRT_SetRampMode(id, (bits & kRampOnceBit) == 0);
    fnQRT_SetRampBidirectional(id, (bits & kRampBidirectionalBit) != 0);
    if (bits != 0) {
        std::printf("Starting a Ramp with mode = %x\n", bits);
        fnQRT_StartRamp(id, true);
    } else {
        fnQRT_StartRamp(id, false);
    }
}

}  // namespace

void ApplySettings(DeviceId id) {
    const RunSettings& s = g_RunSettings;
    if (s.WorkingFrequencyGiven) {
        std::printf("Setting Working Frequency = %d MHz\n", s.WorkingFrequency / 10);
        fnQRT_SetWorkingFrequency(id, s.WorkingFrequency);
    }
    if (s.PhaseAngleGiven) {
        std::printf("Setting Phase Angle = %d degrees\n", s.PhaseAngle);
        fnQRT_SetPhaseAngle(id, s.PhaseAngle);
    }
    if (s.RampStartGiven) {
        fnQRT_SetRampStart(id, s.RampStart);
    }
    if (s.RampEndGiven) {
        fnQRT_SetRampEnd(id, s.RampEnd);
    }
    if (s.PhaseAngleStepGiven) {
        fnQRT_SetPhaseAngleStep(id, s.PhaseAngleStep);
    }
    if (s.PhaseAngleStepTwoGiven) {
        fnQRT_SetPhaseAngleStepTwo(id, s.PhaseAngleStepTwo);
    }
    // One dwell time and one idle time serve both ramps and profiles.
    if (s.DwellTimeGiven) {
        fnQRT_SetDwellTime(id, s.DwellTime);
        fnQRT_SetProfileDwellTime(id, s.DwellTime);
    }
    if (s.DwellTimeTwoGiven) {
        fnQRT_SetDwellTimeTwo(id, s.DwellTimeTwo);
    }
    if (s.IdleTimeGiven) {
        fnQRT_SetIdleTime(id, s.IdleTime);
        fnQRT_SetProfileIdleTime(id, s.IdleTime);
    }
    if (s.HoldTimeGiven) {
        fnQRT_SetHoldTime(id, s.HoldTime);
    }
    if (s.RampModeGiven) {
        ApplyRampMode(id, s.RampMode);
    }
    // The profile starts before the element is set, and the save comes last.
    if (s.ProfileModeGiven) {
        fnQRT_StartProfile(id, s.ProfileMode);
    }
    if (s.ProfileElementGiven) {
        fnQRT_SetProfileElement(id, s.ProfileIndex, s.ProfileValue);
    }
    if (s.SaveGiven) {
        fnQRT_SaveSettings(id);
    }
}
