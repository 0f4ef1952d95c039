// Entry point of QRT_Test: narrow arguments, the legacy option rules.
#include "app.h"
#include "cli.h"

int main(int argc, char** argv) {
    IgnoreClosedOutput();
    PrintBanner();
    if (ParseLegacyCommandLine(argc, argv)) {
        RunDevices();
    }
    return 0;
}
