// Entry point of QRTTest_64: wide arguments, read by the wide option rules.
#include "app.h"
#include "cli.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
    IgnoreClosedOutput();
    PrintBanner();
    if (ParseCommandLine(argc, argv)) {
        RunDevices();
    }
    return 0;
}
