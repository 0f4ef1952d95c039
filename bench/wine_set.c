/* One changing Set of the simulator's DLL, and its floor: the plain Win32 replace of the same
 * bytes (CreateFileW a new file, WriteFile, CloseHandle, MoveFileExW over the state file), each
 * between two lines written to standard output, so that a trace of the system calls (strace
 * under Wine) shows where it starts and ends. bench/bench_wine.py builds and runs it:
 *
 *   wine_set.exe set DLL ROUNDS             ROUNDS changing Sets of device 1 (1: the one traced)
 *   wine_set.exe replace STATE ROUNDS       ROUNDS replaces of STATE by its own bytes
 *   wine_set.exe both DLL STATE FLOOR ROUNDS  ROUNDS of each in turn, a Set then a replace of
 *                                           FLOOR by STATE's bytes, so that both meet the same
 *                                           load on a busy machine
 *
 * Before the first line the simulator has set every device once, so that the state file
 * holds a record of each, and the floor has read the file and replaced it once. With ROUNDS
 * above 1 it prints the median time of one, in µs (both: of a Set, then of a replace).
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef int32_t(__cdecl* SetPhase)(uint32_t, int32_t);
typedef int32_t(__cdecl* GetPhase)(uint32_t);
typedef int32_t(__cdecl* GetCount)(void);

static void Say(const char* line) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)strlen(line), &written, NULL);
}

static int Compare(const void* a, const void* b) {
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return (x > y) - (x < y);
}

static wchar_t* Wide(const char* text) {
    static wchar_t out[4][32768];
    static int next = 0;
    wchar_t* w = out[next++ % 4];
    MultiByteToWideChar(CP_UTF8, 0, text, -1, w, 32768);
    return w;
}

/* The floor: the state file's bytes, written to a new file and renamed over it. */
static int Replace(const wchar_t* temporary, const wchar_t* state, const char* bytes, DWORD n) {
    const HANDLE h = CreateFileW(temporary, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        return 0;
    }
    DWORD written = 0;
    const BOOL wrote = WriteFile(h, bytes, n, &written, NULL);
    CloseHandle(h);
    if (!wrote || written != n) {
        return 0;
    }
    return MoveFileExW(temporary, state, MOVEFILE_REPLACE_EXISTING) != 0;
}

/* The simulator in the DLL at path, every device set once; NULL when it cannot be. */
static SetPhase LoadSimulator(const char* path) {
    const HMODULE dll = LoadLibraryW(Wide(path));
    SetPhase set_phase =
        dll != NULL ? (SetPhase)(void*)GetProcAddress(dll, "fnQRT_SetPhaseAngle") : NULL;
    GetPhase get_phase =
        dll != NULL ? (GetPhase)(void*)GetProcAddress(dll, "fnQRT_GetPhaseAngle") : NULL;
    GetCount count =
        dll != NULL ? (GetCount)(void*)GetProcAddress(dll, "fnQRT_GetNumDevices") : NULL;
    if (set_phase == NULL || get_phase == NULL || count == NULL || get_phase(1) < 0) {
        return NULL;
    }
    /* A record of every device in the file, as after changes to each. */
    for (int32_t d = count(); d > 0; --d) {
        set_phase((uint32_t)d, 50);
    }
    return set_phase;
}

static double Median(double* times, int rounds) {
    qsort(times, (size_t)rounds, sizeof *times, Compare);
    return times[rounds / 2];
}

int main(int argc, char** argv) {
    const int set = argc == 4 && strcmp(argv[1], "set") == 0;
    const int replace = argc == 4 && strcmp(argv[1], "replace") == 0;
    const int both = argc == 6 && strcmp(argv[1], "both") == 0;
    if (!set && !replace && !both) {
        fprintf(stderr,
                "usage: wine_set set DLL ROUNDS | replace STATE ROUNDS | "
                "both DLL STATE FLOOR ROUNDS\n");
        return 2;
    }
    const int rounds = atoi(argv[argc - 1]);
    SetPhase set_phase = NULL;
    if (!replace) {
        set_phase = LoadSimulator(argv[2]);
        if (set_phase == NULL) {
            fprintf(stderr, "wine_set: %s: no simulator to set\n", argv[2]);
            return 1;
        }
    }
    const char* state = both ? argv[3] : argv[2];
    const char* floor = both ? argv[4] : replace ? argv[2] : NULL;
    static char bytes[1 << 24];
    DWORD n = 0;
    char temporary[32768];
    if (floor != NULL) {
        snprintf(temporary, sizeof temporary, "%s.tmp", floor);
        const HANDLE h =
            CreateFileW(Wide(state), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (h == INVALID_HANDLE_VALUE || !ReadFile(h, bytes, sizeof bytes, &n, NULL)) {
            fprintf(stderr, "wine_set: %s: cannot read\n", state);
            return 1;
        }
        CloseHandle(h);
        if (!Replace(Wide(temporary), Wide(floor), bytes, n)) {
            fprintf(stderr, "wine_set: %s: cannot replace\n", floor);
            return 1;
        }
    }
    double* set_times = calloc((size_t)rounds, sizeof *set_times);
    double* replace_times = calloc((size_t)rounds, sizeof *replace_times);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const double us = 1e6 / (double)frequency.QuadPart;
    Say("begin\n");
    for (int i = 0; i < rounds; ++i) {
        LARGE_INTEGER t0, t1, t2;
        int ok = 1;
        QueryPerformanceCounter(&t0);
        if (set_phase != NULL) {
            ok = set_phase(1, 100 + i % 2) == 0;
        }
        QueryPerformanceCounter(&t1);
        if (ok && floor != NULL) {
            ok = Replace(Wide(temporary), Wide(floor), bytes, n);
        }
        QueryPerformanceCounter(&t2);
        if (!ok) {
            fprintf(stderr, "wine_set: round %d failed\n", i);
            return 1;
        }
        set_times[i] = (double)(t1.QuadPart - t0.QuadPart) * us;
        replace_times[i] = (double)(t2.QuadPart - t1.QuadPart) * us;
    }
    Say("end\n");
    if (rounds > 1 && set_phase != NULL) {
        printf("%.1f\n", Median(set_times, rounds));
    }
    if (rounds > 1 && floor != NULL) {
        printf("%.1f\n", Median(replace_times, rounds));
    }
    return 0;
}
