// Diagnostic only, preloaded (LD_PRELOAD) by bench.py to measure what the simulator's flushes
// to disk cost: fsync and fdatasync return at once, having flushed nothing.
extern "C" {

__attribute__((visibility("default"))) int fsync(int) {
    return 0;
}

__attribute__((visibility("default"))) int fdatasync(int) {
    return 0;
}

}  // extern "C"
