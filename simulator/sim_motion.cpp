// The simulator's one time source, and where a running ramp or profile is, which any run reads
// the same from the wall clock. A ramp's cycle: section one steps from its first phase towards its
// last by `step` every `dwell` ms, the last step stopping at the last phase; when bidirectional it
// holds there for `hold` ms and section two steps back by `step_two` every `dwell_two` ms; then it
// stays for `idle` ms. A continuous ramp starts the next cycle at its first phase, a ramp run once
// stays where the cycle ended. Upwards section one runs from ramp_start to ramp_end, downwards from
// ramp_end to ramp_start, rising or falling as the two phases lie.
#include <chrono>
#include <cstdlib>

#include "sim_device.h"

namespace {

int64_t (*g_clock)() = nullptr;

// Longer than any run, and small enough that adding four never overflows.
constexpr int64_t kForever = INT64_MAX / 8;

int64_t Add(int64_t a, int64_t b) {
    return std::min(a + b, kForever);
}

int64_t Multiply(int64_t a, int64_t b) {
    return a != 0 && b > kForever / a ? kForever : a * b;
}

// A negative time would run the clock backwards; the device takes it as none.
int64_t Duration(int32_t ms) {
    return ms > 0 ? ms : 0;
}

struct Section {
    int64_t first;
    int64_t last;
    int64_t step;   // 1 or more: a step below one degree would never arrive
    int64_t dwell;  // 0 or more; 0 makes the whole section take no time
};

int64_t Length(const Section& s) {
    return Multiply((std::abs(s.last - s.first) + s.step - 1) / s.step,
                    s.dwell);  // the last step may stop short
}

// The phase t ms into the section, for 0 <= t < Length(s) (so s.dwell > 0).
int32_t PhaseIn(const Section& s, int64_t t) {
    const int64_t moved = std::min(t / s.dwell * s.step, std::abs(s.last - s.first));
    return static_cast<int32_t>(s.last >= s.first ? s.first + moved : s.first - moved);
}

int32_t RampPhase(const SimSettings& s, int64_t elapsed_ms) {
    const int32_t first = s.ramp_upwards ? s.ramp_start : s.ramp_end;
    const int32_t last = s.ramp_upwards ? s.ramp_end : s.ramp_start;
    const Section one = {first, last, std::max<int64_t>(s.step, 1), Duration(s.dwell)};
    const Section two = {last, first, std::max<int64_t>(s.step_two, 1), Duration(s.dwell_two)};
    const bool both = s.ramp_bidirectional;
    const int64_t hold = both ? Duration(s.hold) : 0;
    const int64_t length_two = both ? Length(two) : 0;
    const int32_t end = both ? first : last;  // where a cycle ends
    const int64_t cycle = Add(Add(Add(Length(one), hold), length_two), Duration(s.idle));

    // A clock set back reads as the start; a cycle that takes no time is always over.
    int64_t t = std::max<int64_t>(elapsed_ms, 0);
    if (s.ramp_continuous && cycle > 0) {
        t %= cycle;
    }
    if (t < Length(one)) {
        return PhaseIn(one, t);
    }
    t -= Length(one);
    if (!both || t < hold) {
        return last;
    }
    t -= hold;
    return t < length_two ? PhaseIn(two, t) : end;
}

int32_t ProfilePhase(const SimSettings& s, bool repeating, int64_t elapsed_ms) {
    const int64_t n = std::min<int64_t>(std::max<int32_t>(s.profile_length, 0), kSimProfileSize);
    if (n == 0) {
        return s.phase;  // nothing to play: the phase stays as it was
    }
    const int64_t dwell = Duration(s.profile_dwell);
    const int64_t play = Multiply(n, dwell);
    const int64_t cycle = Add(play, Duration(s.profile_idle));
    const int32_t last = s.profile[n - 1];

    int64_t t = std::max<int64_t>(elapsed_ms, 0);
    if (repeating && cycle > 0) {
        t %= cycle;
    }
    return t < play ? s.profile[t / dwell] : last;
}

}  // namespace

int32_t SimPhaseAt(const SimStored& st, int64_t now_ms) {
    const int64_t elapsed = now_ms - st.run_started_ms;
    if (st.run == SimRun::kRamp) {
        return RampPhase(st.settings, elapsed);
    }
    const bool repeating = st.run == SimRun::kProfileRepeating;
    return repeating || st.run == SimRun::kProfileOnce
               ? ProfilePhase(st.settings, repeating, elapsed)
               : st.settings.phase;
}

void SimStartRun(SimStored& st, SimRun run, int64_t now_ms) {
    st.settings.phase = SimPhaseAt(st, now_ms);
    st.run = run;
    st.run_started_ms = run == SimRun::kNone ? 0 : now_ms;
}

int64_t SimNowMilliseconds() {
    if (g_clock != nullptr) {
        return g_clock();
    }
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

void SimSetClock(int64_t (*clock)()) {
    g_clock = clock;
}
