// Ramps and profiles in time: where the phase is after so many milliseconds, from the pure
// function and through the calls with the fake clock.
#include <string>
#include <vector>

#include "sim_device.h"
#include "sim_store.h"
#include "sim_test_support.h"

namespace {

using MotionTest = SimTest;

constexpr int32_t kMin = -2147483647 - 1;
constexpr int32_t kMax = 2147483647;
constexpr int64_t kMax64 = 9223372036854775807;

struct Ramp {
    int32_t start;
    int32_t end;
    int32_t step;
    int32_t dwell;
    int32_t step_two;
    int32_t dwell_two;
    int32_t hold;
    int32_t idle;
    bool upwards;
    bool continuous;
    bool bidirectional;
};

SimSettings RampSettings(const Ramp& r) {
    SimSettings s{};
    s.ramp_start = r.start;
    s.ramp_end = r.end;
    s.step = r.step;
    s.dwell = r.dwell;
    s.step_two = r.step_two;
    s.dwell_two = r.dwell_two;
    s.hold = r.hold;
    s.idle = r.idle;
    s.ramp_upwards = r.upwards;
    s.ramp_continuous = r.continuous;
    s.ramp_bidirectional = r.bidirectional;
    s.phase = 555;  // a ramp never shows the phase from before it
    return s;
}

TEST_F(MotionTest, RampPhaseFollowsTheSectionsHoldAndIdle) {
    // 0 to 90 by 10 every 100 ms: nine steps, the end reached at 900 ms, then 50 ms idle.
    const Ramp up_once = {0, 90, 10, 100, 0, 0, 0, 50, true, false, false};
    const Ramp up_loop = {0, 90, 10, 100, 0, 0, 0, 50, true, true, false};
    const Ramp down_once = {0, 90, 10, 100, 0, 0, 0, 50, false, false, false};
    // Up in three steps of 30 (300 ms), hold 200, back in two steps of 45 (100 ms), idle 1000:
    // a cycle of 1600 ms.
    const Ramp both_once = {0, 90, 30, 100, 45, 50, 200, 1000, true, false, true};
    const Ramp both_loop = {0, 90, 30, 100, 45, 50, 200, 1000, true, true, true};
    const Ramp both_down = {0, 90, 30, 100, 45, 50, 200, 1000, false, true, true};
    struct Case {
        const char* what;
        Ramp ramp;
        int64_t elapsed;
        int32_t phase;
    };
    const std::vector<Case> cases = {
        {"up: at the start", up_once, 0, 0},
        {"up: a step lasts the dwell", up_once, 99, 0},
        {"up: first step", up_once, 100, 10},
        {"up: mid-way", up_once, 450, 40},
        {"up: last step but one", up_once, 899, 80},
        {"up: the end", up_once, 900, 90},
        {"up once: stays at the end", up_once, 3600000, 90},
        {"up once: idle and beyond", up_once, 951, 90},
        {"up loop: idle at the end", up_loop, 949, 90},
        {"up loop: next cycle from the start", up_loop, 950, 0},
        {"up loop: next cycle steps", up_loop, 1050, 10},
        {"up loop: cycle 1000", up_loop, 950 * 1000 + 450, 40},
        {"down: starts at the end", down_once, 0, 90},
        {"down: steps down", down_once, 100, 80},
        {"down once: stays at the start", down_once, 5000, 0},
        {"both: section one", both_once, 100, 30},
        {"both: top reached", both_once, 300, 90},
        {"both: hold", both_once, 499, 90},
        {"both: section two begins at the top", both_once, 549, 90},
        {"both: section two steps by step two", both_once, 550, 45},
        {"both: section two ends at the start", both_once, 600, 0},
        {"both once: stays at the start", both_once, 100000, 0},
        {"both loop: idle at the start", both_loop, 1599, 0},
        {"both loop: next cycle", both_loop, 1700, 30},
        {"both loop: cycle 3 hold", both_loop, 1600 * 3 + 350, 90},
        {"both down: from the end", both_down, 100, 60},
        {"both down: bottom", both_down, 300, 0},
        {"both down: back up", both_down, 550, 45},
        {"both down: ends at the end", both_down, 600, 90},
        {"start above end upwards: falls",
         {90, 0, 10, 100, 0, 0, 0, 0, true, false, false},
         100,
         80},
        {"overshoot stops at the end", {0, 90, 40, 100, 0, 0, 0, 0, true, false, false}, 250, 80},
        {"overshoot stops at the end", {0, 90, 40, 100, 0, 0, 0, 0, true, false, false}, 300, 90},
        {"overshoot stops at the end", {0, 90, 40, 100, 0, 0, 0, 0, true, true, false}, 300, 0},
        {"a clock set back reads as the start", up_loop, -5000, 0},
        {"step 0 counts as 1", {0, 3, 0, 10, 0, 0, 0, 0, true, false, false}, 20, 2},
        {"negative step counts as 1", {0, 3, -9, 10, 0, 0, 0, 0, true, false, false}, 10, 1},
        // Up to 3 by 1 in 30 ms, then back by step two every 10 ms.
        {"step two 1 steps back by 1", {0, 3, 1, 10, 1, 10, 0, 0, true, false, true}, 40, 2},
        {"step two 0 counts as 1", {0, 3, 1, 10, 0, 10, 0, 0, true, false, true}, 40, 2},
        {"negative step two counts as 1", {0, 3, 1, 10, -9, 10, 0, 0, true, false, true}, 50, 1},
        {"dwell 0: at the end at once", {0, 90, 10, 0, 0, 0, 0, 0, true, false, false}, 0, 90},
        {"negative dwell as 0", {0, 90, 10, -100, 0, 0, 0, 50, true, true, false}, 10, 90},
        {"no time at all: at the end", {0, 90, 10, 0, 0, 0, 0, 0, true, true, false}, 12345, 90},
        {"no time at all both: at the start",
         {0, 90, 10, 0, 10, 0, 0, 0, true, true, true},
         12345,
         0},
        {"negative idle as 0", {0, 20, 10, 100, 0, 0, -500, -500, true, true, false}, 200, 0},
        {"start equals end", {45, 45, 1, 100, 1, 100, 0, 0, true, true, true}, 777, 45},
        {"widest ramp: third step",
         {kMin, kMax, 1, kMax, 1, kMax, kMax, kMax, true, true, true},
         3 * int64_t{kMax},
         kMin + 3},
        {"widest ramp: end of time",
         {kMin, kMax, 1, kMax, 1, kMax, kMax, kMax, true, true, true},
         kMax64,
         kMin},
        {"widest ramp down", {kMin, kMax, kMax, 1, kMax, 1, 0, 0, false, false, true}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.elapsed) + " ms");
        const SimStored ramp = {RampSettings(c.ramp), SimRun::kRamp, 0, false, {}};
        EXPECT_EQ(SimPhaseAt(ramp, c.elapsed), c.phase);
    }
}

TEST_F(MotionTest, ProfilePlaysItsElementsInOrderThenIdles) {
    SimSettings three{};
    three.phase = 77;
    three.profile_length = 3;
    three.profile[0] = 10;
    three.profile[1] = 20;
    three.profile[2] = 30;
    three.profile[3] = 99;  // beyond the length: never plays
    three.profile_dwell = 100;
    three.profile_idle = 50;  // a cycle of 350 ms

    SimSettings empty = three;
    empty.profile_length = 0;
    SimSettings no_time = three;
    no_time.profile_dwell = 0;
    no_time.profile_idle = -5;
    SimSettings corrupt = three;
    corrupt.profile_length = 1000;  // a hand-edited state file cannot make it read past 50
    corrupt.profile[49] = 49;
    SimSettings negative = three;
    negative.profile_length = -3;
    struct Case {
        const char* what;
        const SimSettings& settings;
        bool repeating;
        int64_t elapsed;
        int32_t phase;
    };
    const std::vector<Case> cases = {
        {"first element", three, false, 0, 10},
        {"held the dwell", three, false, 99, 10},
        {"second element", three, false, 100, 20},
        {"last element", three, false, 299, 30},
        {"once: stays on the last", three, false, 300, 30},
        {"once: long after", three, false, 86400000, 30},
        {"repeating: idle on the last", three, true, 349, 30},
        {"repeating: again from the first", three, true, 350, 10},
        {"repeating: cycle 2", three, true, 450, 20},
        {"a clock set back reads as the start", three, true, -1, 10},
        {"empty: the phase stays", empty, true, 500, 77},
        {"no time: the last element", no_time, true, 500, 30},
        {"no time once: the last element", no_time, false, 0, 30},
        {"length beyond 50 plays 50", corrupt, false, 49 * 100, 49},
        {"negative length: empty", negative, true, 0, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.elapsed) + " ms");
        const SimRun run = c.repeating ? SimRun::kProfileRepeating : SimRun::kProfileOnce;
        EXPECT_EQ(SimPhaseAt(SimStored{c.settings, run, 0, false, {}}, c.elapsed), c.phase);
    }
}

// Device 1 as the program sets it for "-g 2 -s 0 -e 90 -a 10 -t 100": a 950 ms cycle.
void SetUpContinuousRamp() {
    fnQRT_SetRampStart(1, 0);
    fnQRT_SetRampEnd(1, 90);
    fnQRT_SetPhaseAngleStep(1, 10);
    fnQRT_SetDwellTime(1, 100);
    fnQRT_SetIdleTime(1, 50);
    fnQRT_SetRampDirection(1, true);
    fnQRT_SetRampMode(1, true);
    fnQRT_SetRampBidirectional(1, false);
}

TEST_F(MotionTest, StartedRampMovesWithTheClockAndStopsWhereItIs) {
    SetUpContinuousRamp();
    fnQRT_SetPhaseAngle(1, 200);
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 200);  // nothing runs yet
    ASSERT_EQ(fnQRT_StartRamp(1, true), 0);
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 0);
    g_FakeNow += 250;
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 20);
    g_FakeNow += 950;
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 20);  // one cycle later
    EXPECT_EQ(fnQRT_GetPhaseAngle(2), 45);  // the other device does not move

    // A ramp follows its settings as they are now, from the same start: steps of 30 make a
    // 350 ms cycle, and 1200 ms in is 150 ms into the fourth.
    fnQRT_SetPhaseAngleStep(1, 30);
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 30);

    ASSERT_EQ(fnQRT_StartRamp(1, false), 0);
    g_FakeNow += 12345;
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 30);
    EXPECT_EQ(SimStoredOf(*SimFindDevice(1)).run, SimRun::kNone);

    // Starting again starts from the beginning, now.
    fnQRT_StartRamp(1, true);
    g_FakeNow += 200;
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 60);
}

TEST_F(MotionTest, WhatStopsARampOrAProfileAndWhatDoesNot) {
    struct Case {
        const char* what;
        void (*act)();  // 250 ms into a continuous ramp (at 20) or a profile (on element 2)
        int32_t after;  // the phase a little later
    };
    // A ramp still moving is at 70 by then.
    const std::vector<Case> ramp_cases = {
        {"StartRamp false freezes it", [] { fnQRT_StartRamp(1, false); }, 20},
        {"SetPhaseAngle stops it there", [] { fnQRT_SetPhaseAngle(1, 300); }, 300},
        {"StartProfile 0 leaves it", [] { fnQRT_StartProfile(1, 0); }, 70},
        {"SaveSettings leaves it", [] { fnQRT_SaveSettings(1); }, 70},
        {"CloseDevice leaves it", [] { fnQRT_CloseDevice(1); }, 70},
    };
    for (const Case& c : ramp_cases) {
        SCOPED_TRACE(c.what);
        SimReset();
        SimLoadDefaults();
        SetUpContinuousRamp();
        fnQRT_StartRamp(1, true);
        g_FakeNow += 250;
        c.act();
        g_FakeNow += 500;
        EXPECT_EQ(fnQRT_GetPhaseAngle(1), c.after);
    }

    // Elements 10, 11, 12, 13 held 100 ms each: a profile still playing is on 13 by then.
    const std::vector<Case> profile_cases = {
        {"StartProfile 0 freezes it", [] { fnQRT_StartProfile(1, 0); }, 12},
        {"SetPhaseAngle stops it there", [] { fnQRT_SetPhaseAngle(1, 300); }, 300},
        {"StartRamp false leaves it", [] { fnQRT_StartRamp(1, false); }, 13},
        {"a changed element plays", [] { fnQRT_SetProfileElement(1, 3, 14); }, 14},
    };
    for (const Case& c : profile_cases) {
        SCOPED_TRACE(c.what);
        SimReset();
        SimLoadDefaults();
        fnQRT_SetProfileDwellTime(1, 100);
        fnQRT_SetProfileIdleTime(1, 1000);
        fnQRT_StartProfile(1, 2);  // started before its elements are set, as the program does
        for (int32_t i = 0; i < 4; ++i) {
            fnQRT_SetProfileElement(1, i, 10 + i);
        }
        g_FakeNow += 250;
        c.act();
        g_FakeNow += 100;
        EXPECT_EQ(fnQRT_GetPhaseAngle(1), c.after);
    }
}

TEST_F(MotionTest, RampAndProfileTakeOverFromEachOther) {
    SetUpContinuousRamp();
    fnQRT_StartRamp(1, true);
    g_FakeNow += 250;          // ramp at 20
    fnQRT_StartProfile(1, 1);  // an empty profile: the phase stays where the ramp was
    g_FakeNow += 500;
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 20);
    fnQRT_SetProfileDwellTime(1, 100);
    fnQRT_SetProfileElement(1, 0, 5);
    fnQRT_SetProfileElement(1, 1, 6);
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 6);  // 500 ms in, a once profile ends on its last
    fnQRT_StartRamp(1, true);
    g_FakeNow += 100;
    EXPECT_EQ(fnQRT_GetPhaseAngle(1), 10);
}

}  // namespace
