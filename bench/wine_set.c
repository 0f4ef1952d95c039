/* One changing Set of the simulator's DLL, and its floor: the plain Win32 replace of the same
 * bytes (CreateFileW a new file, WriteFile, CloseHandle, MoveFileExW over the state file), each
 * between two lines written to standard output, so that a trace of the system calls (strace
 * under Wine) shows where it starts and ends. bench/bench_wine.py builds and runs it:
 *
 *   wine_set.exe set DLL ROUNDS       ROUNDS changing Sets of device 1 (1: the one traced)
 *   wine_set.exe replace STATE ROUNDS ROUNDS replaces of STATE by its own bytes
 *
 * Before the first line the simulator has set every device once, so that the state file
 * holds a record of each, and the floor has read the file and replaced it once. With ROUNDS above 1
 * it prints the median time of one, in µs.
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
    DWORD written = 0;
    if (h == INVALID_HANDLE_VALUE || !WriteFile(h, bytes, n, &written, NULL) || written != n) {
        return 0;
    }
    CloseHandle(h);
    return MoveFileExW(temporary, state, MOVEFILE_REPLACE_EXISTING) != 0;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: wine_set set DLL ROUNDS | replace STATE ROUNDS\n");
        return 2;
    }
    const int rounds = atoi(argv[3]);
    const int set = strcmp(argv[1], "set") == 0;
    SetPhase set_phase = NULL;
    static char bytes[1 << 24];
    DWORD n = 0;
    char temporary[32768];
    snprintf(temporary, sizeof temporary, "%s.tmp", argv[2]);
    if (set) {
        const HMODULE dll = LoadLibraryW(Wide(argv[2]));
        set_phase =
            dll != NULL ? (SetPhase)(void*)GetProcAddress(dll, "fnQRT_SetPhaseAngle") : NULL;
        GetPhase get_phase =
            dll != NULL ? (GetPhase)(void*)GetProcAddress(dll, "fnQRT_GetPhaseAngle") : NULL;
        GetCount count =
            dll != NULL ? (GetCount)(void*)GetProcAddress(dll, "fnQRT_GetNumDevices") : NULL;
        if (set_phase == NULL || get_phase == NULL || count == NULL || get_phase(1) < 0) {
            fprintf(stderr, "wine_set: %s: no simulator to set\n", argv[2]);
            return 1;
        }
        /* A record of every device in the file, as after changes to each. */
        for (int32_t d = count(); d > 0; --d) {
            set_phase((uint32_t)d, 50);
        }
    } else {
        const HANDLE h =
            CreateFileW(Wide(argv[2]), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (h == INVALID_HANDLE_VALUE || !ReadFile(h, bytes, sizeof bytes, &n, NULL)) {
            fprintf(stderr, "wine_set: %s: cannot read\n", argv[2]);
            return 1;
        }
        CloseHandle(h);
        if (!Replace(Wide(temporary), Wide(argv[2]), bytes, n)) {
            fprintf(stderr, "wine_set: %s: cannot replace\n", argv[2]);
            return 1;
        }
    }
    double* times = calloc((size_t)rounds, sizeof *times);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    Say("begin\n");
    for (int i = 0; i < rounds; ++i) {
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        const int ok = set ? set_phase(1, 100 + i % 2) == 0
                           : Replace(Wide(temporary), Wide(argv[2]), bytes, n);
        QueryPerformanceCounter(&t1);
        if (!ok) {
            fprintf(stderr, "wine_set: round %d failed\n", i);
            return 1;
        }
        times[i] = (double)(t1.QuadPart - t0.QuadPart) * 1e6 / (double)frequency.QuadPart;
    }
    Say("end\n");
    if (rounds > 1) {
        qsort(times, (size_t)rounds, sizeof *times, Compare);
        printf("%.1f\n", times[rounds / 2]);
    }
    return 0;
}
