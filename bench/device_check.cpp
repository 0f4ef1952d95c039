// Compiled only to fail the build when device_c.h drifts from the program's declarations:
// C++ rejects two declarations of one C function that differ in type.
#include "device_c.h"
#include "qrt_device.h"

static_assert(kDeviceTableSizeC == kDeviceTableSize, "device table size");
static_assert(kModelNameSizeC == kModelNameSize, "model name size");
