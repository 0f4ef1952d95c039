// What a device does with values it cannot take: it clamps them into its range, or, for a
// phase, wraps them round, since phases that differ by whole turns are the same phase.
#include "sim.h"

namespace {

SimAdjusted Clamp(int32_t value, int64_t lo, int64_t hi) {
    if (value < lo) {
        return {static_cast<int32_t>(lo), SimHow::kClamped};
    }
    if (value > hi) {
        return {static_cast<int32_t>(hi), SimHow::kClamped};
    }
    return {value, SimHow::kTaken};
}

// A configuration always gives a range of 1 or more; a device built by hand may not.
int64_t PhaseRange(const SimDevice& d) {
    return d.phase_range > 0 ? d.phase_range : 1;
}

}  // namespace

SimAdjusted SimRuleFrequency(const SimDevice& d, int32_t value) {
    // Checked against min first, so even a configuration with min above max gives one answer.
    if (value < d.min_frequency) {
        return {d.min_frequency, SimHow::kClamped};
    }
    return Clamp(value, INT32_MIN, d.max_frequency);
}

SimAdjusted SimRulePhase(const SimDevice& d, int32_t value) {
    const int64_t range = PhaseRange(d);
    const int64_t wrapped = ((static_cast<int64_t>(value) % range) + range) % range;
    return {static_cast<int32_t>(wrapped), wrapped == value ? SimHow::kTaken : SimHow::kWrapped};
}

SimAdjusted SimRuleStep(const SimDevice& d, int32_t value) {
    const int64_t range = PhaseRange(d);
    return Clamp(value, 1, range > 2 ? range - 1 : 1);
}

SimAdjusted SimRuleTime(const SimDevice&, int32_t value) {
    return Clamp(value, 0, INT32_MAX);
}

int32_t SimResultOf(const SimAdjusted& a) {
    switch (a.how) {
        case SimHow::kTaken:
            return 0;
        case SimHow::kIgnored:
            return kSimIgnored;
        default:
            return kSimAdjusted;
    }
}

void SimAppendNote(std::string& out, const SimAdjusted& a) {
    switch (a.how) {
        case SimHow::kClamped:
            out += " clamped to ";
            SimAppendDecimal(out, a.value);
            break;
        case SimHow::kWrapped:
            out += " wrapped to ";
            SimAppendDecimal(out, a.value);
            break;
        case SimHow::kIgnored:
            out += " ignored";
            break;
        default:
            break;
    }
}
