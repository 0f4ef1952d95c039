/*
 * Stands in for the device library by answering from g_Fake and logging each call as text. A test
 * resets the fake, adds devices and adjusts their state, runs the code under test, then inspects
 * the log. Getters look the device up and return the configured field, while setters only log
 * their arguments and return 0, so a value that was set is not read back. The exported functions
 * are thin wrappers that pass __func__ to the shared helpers, which is how the log gets the
 * library's names.
 */
#include "fake_device.h"

#include <cstring>

FakeLibrary g_Fake;

namespace {

// Takes finished text. Record(__func__) without arguments does not land here: the template below
// matches a const char* exactly, whereas this overload needs a conversion, so the entry still gets
// its parentheses.
void Record(const std::string& call) {
    g_Fake.calls.push_back(call);
}

std::string Text(bool flag) {
    return flag ? "true" : "false";
}

// Callers widen integers to int64_t themselves. A plain int32_t would convert equally well to bool
// and to int64_t, and the call would be ambiguous.
std::string Text(int64_t value) {
    return std::to_string(value);
}

// Builds the log entry from left to right, so the name with 1, 3 and 45 becomes "name(1, 3, 45)"
// and without arguments "name()".
template <typename... Args>
void Record(const char* name, Args... args) {
    std::string call = name;
    call += "(";
    // Empty before the first argument and a comma with a space from then on.
    const char* separator = "";
    ((call += separator, call += Text(args), separator = ", "), ...);
    (void)separator;  // unused when there are no arguments
    call += ")";
    Record(call);
}

// Uses find and not operator[], so asking for an unknown id does not create a device. Returns null
// for such an id.
FakeDeviceState* Find(DeviceId id) {
    auto it = g_Fake.devices.find(id);
    return it == g_Fake.devices.end() ? nullptr : &it->second;
}

// The call is logged before the lookup, so a request for an unknown id shows up in the log too and
// is answered with -1.
int32_t Get(const char* name, DeviceId id, int32_t FakeDeviceState::*field) {
    Record(name, int64_t{id});
    FakeDeviceState* device = Find(id);
    return device == nullptr ? -1 : device->*field;
}

// Succeeds for unknown ids as well, since it never looks the device up.
int32_t Set(const char* name, DeviceId id, int32_t value) {
    Record(name, int64_t{id}, int64_t{value});
    return 0;
}

int32_t SetFlag(const char* name, DeviceId id, bool flag) {
    Record(name, int64_t{id}, flag);
    return 0;
}

int32_t ModelName(const char* name, DeviceId id, char* buffer) {
    Record(name, int64_t{id});
    FakeDeviceState* device = Find(id);
    if (device == nullptr) {
        return -1;
    }
    // Pads a short name with zeros up to the full size. A name of 32 bytes or more leaves the
    // buffer without a terminator, which the caller has to handle.
    std::strncpy(buffer, device->model.c_str(), kModelNameSize);
    return 0;
}

}  // namespace

// The sleeps are kept outside g_Fake and need clearing separately.
void FakeReset() {
    g_Fake = FakeLibrary();
    g_FakeSleeps.clear();
}

// Expects a freshly reset fake: ids are appended, so a second call would list 1..count again.
// Tests that want differing counts must change them after this call.
void FakeAddDevices(int count) {
    for (int i = 1; i <= count; ++i) {
        g_Fake.ids.push_back(static_cast<DeviceId>(i));
        g_Fake.devices[static_cast<DeviceId>(i)] = FakeDeviceState();
    }
    g_Fake.numDevices = count;
    g_Fake.devInfoResult = count;
}

std::vector<std::string> FakeCallsStartingWith(const std::string& prefix) {
    std::vector<std::string> matching;
    for (const std::string& call : g_Fake.calls) {
        // A prefix longer than the call does not match. Ending the prefix with "(" keeps
        // "fnQRT_GetPhaseAngle(" from also matching the step getters.
        if (call.compare(0, prefix.size(), prefix) == 0) {
            matching.push_back(call);
        }
    }
    return matching;
}

// Each call is logged under the library's own name, as the simulator's trace writes it.
extern "C" {

int32_t fnQRT_SetTestMode(bool testMode) {
    Record(__func__, testMode);
    return 0;
}

int32_t fnQRT_GetNumDevices() {
    Record(__func__);
    return g_Fake.numDevices;
}

int32_t fnQRT_GetDevInfo(DeviceId* deviceTable) {
    Record(__func__);
    // The copy stops at the table size, but the result does not: with 70 ids, 64 are written and
    // 70 is returned.
    for (size_t i = 0; i < g_Fake.ids.size() && i < kDeviceTableSize; ++i) {
        deviceTable[i] = g_Fake.ids[i];
    }
    return g_Fake.devInfoResult;
}

int32_t fnQRT_GetModelNameA(DeviceId id, char* modelName) {
    return ModelName(__func__, id, modelName);
}

int32_t fnQRT_GetModelName(DeviceId id, char* modelName) {
    return ModelName(__func__, id, modelName);
}

int32_t fnQRT_GetSerialNumber(DeviceId id) {
    return Get(__func__, id, &FakeDeviceState::serial);
}
int32_t fnQRT_InitDevice(DeviceId id) {
    return Get(__func__, id, &FakeDeviceState::initStatus);
}
int32_t fnQRT_CloseDevice(DeviceId id) {
    Record(__func__, int64_t{id});
    return 0;
}
int32_t fnQRT_GetMinWorkingFrequency(DeviceId id) {
    return Get(__func__, id, &FakeDeviceState::minFrequency);
}
int32_t fnQRT_GetMaxWorkingFrequency(DeviceId id) {
    return Get(__func__, id, &FakeDeviceState::maxFrequency);
}
int32_t fnQRT_GetWorkingFrequency(DeviceId id) {
    return Get(__func__, id, &FakeDeviceState::frequency);
}
int32_t fnQRT_GetPhaseAngle(DeviceId id) {
    return Get(__func__, id, &FakeDeviceState::phase);
}
int32_t fnQRT_GetRampStart(DeviceId id) {
    return Get(__func__, id, &FakeDeviceState::rampStart);
}
int32_t fnQRT_GetRampEnd(DeviceId id) {
    return Get(__func__, id, &FakeDeviceState::rampEnd);
}
int32_t fnQRT_GetPhaseAngleStep(DeviceId id) {
    return Get(__func__, id, &FakeDeviceState::step);
}
int32_t fnQRT_GetPhaseAngleStepTwo(DeviceId id) {
    return Get(__func__, id, &FakeDeviceState::stepTwo);
}
int32_t fnQRT_GetDwellTime(DeviceId id) {
    return Get(__func__, id, &FakeDeviceState::dwell);
}
int32_t fnQRT_GetDwellTimeTwo(DeviceId id) {
    return Get(__func__, id, &FakeDeviceState::dwellTwo);
}
int32_t fnQRT_GetHoldTime(DeviceId id) {
    return Get(__func__, id, &FakeDeviceState::hold);
}
int32_t fnQRT_GetIdleTime(DeviceId id) {
    return Get(__func__, id, &FakeDeviceState::idle);
}

int32_t fnQRT_SetWorkingFrequency(DeviceId id, int32_t v) {
    return Set(__func__, id, v);
}
int32_t fnQRT_SetPhaseAngle(DeviceId id, int32_t v) {
    return Set(__func__, id, v);
}
int32_t fnQRT_SetRampStart(DeviceId id, int32_t v) {
    return Set(__func__, id, v);
}
int32_t fnQRT_SetRampEnd(DeviceId id, int32_t v) {
    return Set(__func__, id, v);
}
int32_t fnQRT_SetPhaseAngleStep(DeviceId id, int32_t v) {
    return Set(__func__, id, v);
}
int32_t fnQRT_SetPhaseAngleStepTwo(DeviceId id, int32_t v) {
    return Set(__func__, id, v);
}
int32_t fnQRT_SetDwellTime(DeviceId id, int32_t v) {
    return Set(__func__, id, v);
}
int32_t fnQRT_SetProfileDwellTime(DeviceId id, int32_t v) {
    return Set(__func__, id, v);
}
int32_t fnQRT_SetDwellTimeTwo(DeviceId id, int32_t v) {
    return Set(__func__, id, v);
}
int32_t fnQRT_SetIdleTime(DeviceId id, int32_t v) {
    return Set(__func__, id, v);
}
int32_t fnQRT_SetProfileIdleTime(DeviceId id, int32_t v) {
    return Set(__func__, id, v);
}
int32_t fnQRT_SetHoldTime(DeviceId id, int32_t v) {
    return Set(__func__, id, v);
}
int32_t fnQRT_SetRampDirection(DeviceId id, bool f) {
    return SetFlag(__func__, id, f);
}
int32_t fnQRT_SetRampMode(DeviceId id, bool f) {
    return SetFlag(__func__, id, f);
}
int32_t fnQRT_SetRampBidirectional(DeviceId id, bool f) {
    return SetFlag(__func__, id, f);
}
int32_t fnQRT_StartRamp(DeviceId id, bool f) {
    return SetFlag(__func__, id, f);
}
int32_t fnQRT_StartProfile(DeviceId id, int32_t mode) {
    return Set(__func__, id, mode);
}
int32_t fnQRT_SetProfileElement(DeviceId id, int32_t index, int32_t phase) {
    Record(__func__, int64_t{id}, int64_t{index}, int64_t{phase});
    return 0;
}
int32_t fnQRT_SaveSettings(DeviceId id) {
    Record(__func__, int64_t{id});
    return 0;
}

}  // extern "C"
