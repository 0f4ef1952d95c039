// The Win32 file seam where Windows differs: pipes whose writer has gone, which file a handle
// holds, what a failed rename, removal or link read says, and which refusals are worth waiting
// for (another program's open file) and which are said at once (access denied).
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <filesystem>
#include <string>
#include <vector>

#include "qrt_device.h"
#include "sim_file.h"
#include "sim_test_support.h"
#include "sim_wait.h"
#include "sim_win32.h"

namespace {

using Win32FileTest = SimTest;
namespace fs = std::filesystem;

// A handle as a Windows reader holds a file: shared for reading only, so that it can be neither
// renamed over nor removed while open.
HANDLE OpenAsReader(const std::string& path) {
    return CreateFileW(SimWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

// A configuration from a pipe whose writer wrote it and closed its end is read whole, byte for
// byte, however it is read.
TEST_F(Win32FileTest, APipeWhoseWriterHasClosedGivesItsBytesAndEnds) {
    const std::string text = "devices = 5\n[device 2]\nphase = 90\n";
    for (const size_t writes : {size_t{1}, text.size()}) {
        SCOPED_TRACE(writes);
        HANDLE reader = nullptr;
        HANDLE writer = nullptr;
        ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
        const size_t chunk = text.size() / writes;
        for (size_t at = 0; at < text.size(); at += chunk) {
            DWORD written = 0;
            const DWORD n = static_cast<DWORD>(std::min(chunk, text.size() - at));
            ASSERT_TRUE(WriteFile(writer, text.data() + at, n, &written, nullptr));
        }
        CloseHandle(writer);
        std::string bytes;
        std::string why;
        EXPECT_TRUE(SimReadAll(reinterpret_cast<SimHandle>(reader), 1000, &bytes, &why)) << why;
        EXPECT_EQ(bytes, text);
        CloseHandle(reader);
    }
}

// A handle is the file at its name until the file leaves the name, another taking it or not.
TEST_F(Win32FileTest, AHandleIsTheFileAtItsNameUntilTheNameGoesElsewhere) {
    const std::string path = TempPath("file");
    const std::string other = TempPath("other");
    struct Case {
        const char* what;
        void (*meanwhile)(const std::string& path, const std::string& other);
        bool same;
    };
    // A file open here is neither renamed over nor removed at once (Windows: a removal waits
    // for the last handle; Wine: a rename over it is refused), but may itself be renamed away.
    const std::vector<Case> cases = {
        {"left alone", [](const std::string&, const std::string&) {}, true},
        {"written to",
         [](const std::string& p, const std::string&) { WriteFile(p, "written again"); }, true},
        {"renamed away, another made in its place",
         [](const std::string& p, const std::string& o) {
             MoveFileExW(SimWide(p).c_str(), SimWide(o).c_str(), MOVEFILE_REPLACE_EXISTING);
             WriteFile(p, "another");
         },
         false},
        {"renamed away",
         [](const std::string& p, const std::string& o) {
             MoveFileExW(SimWide(p).c_str(), SimWide(o).c_str(), MOVEFILE_REPLACE_EXISTING);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, "first");
        SimHandle h = kSimNoHandle;
        std::string why;
        ASSERT_EQ(SimOpenFile(path, SimOpenFor::kRead, &h, &why), SimGot::kOk) << why;
        c.meanwhile(path, other);
        EXPECT_EQ(SimSameFile(h, path), c.same);
        SimCloseFile(h);
    }
    SimHandle folder = kSimNoHandle;
    std::string why;
    const std::string dir = fs::path(path).parent_path().string();
    ASSERT_EQ(SimOpenFile(dir, SimOpenFor::kRead, &folder, &why), SimGot::kOk) << why;
    EXPECT_TRUE(SimSameFile(folder, dir + "\\."));  // a folder however its name is spelt
    EXPECT_FALSE(SimSameFile(folder, path));
    SimCloseFile(folder);
    fs::remove(path);
}

// The host check's test of the program's folder against the DLL's: one folder however its
// name is spelt, a drive's root too; where the folder cannot be opened, its name, ignoring case.
TEST_F(Win32FileTest, TwoFilesLieInOneFolderHoweverItsNameIsSpelt) {
    const std::string dir = TempPath("one-folder");
    fs::create_directories(dir + "\\sub");
    const std::wstring folder = SimWide(dir);
    std::wstring slashed = folder;
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
    std::wstring upper = folder;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::towupper);
    const std::wstring missing = SimWide(TempPath("missing"));
    std::wstring missing_upper = missing;
    std::transform(missing.begin(), missing.end(), missing_upper.begin(), ::towupper);
    struct Case {
        const char* what;
        std::wstring a, b;
        bool one;
    };
    const std::vector<Case> cases = {
        {"one folder", folder + L"\\a.dll", folder + L"\\b.exe", true},
        {"spelt with a dot", folder + L"\\a.dll", folder + L"\\.\\b.exe", true},
        {"spelt with slashes", slashed + L"/a.dll", folder + L"\\b.exe", true},
        {"spelt in other case", upper + L"\\a.dll", folder + L"\\b.exe", true},
        {"a folder and one in it", folder + L"\\a.dll", folder + L"\\sub\\b.exe", false},
        {"a folder and a missing one", folder + L"\\a.dll", missing + L"\\b.exe", false},
        {"a drive's root", L"C:\\a.dll", L"C:\\b.exe", true},
        {"a drive's root and a folder in it", L"C:\\a.dll", L"C:\\windows\\b.exe", false},
        {"a missing folder", missing + L"\\a.dll", missing + L"\\b.exe", true},
        {"a missing folder in other case", missing + L"\\a.dll", missing_upper + L"\\b.exe", true},
        {"two missing folders", missing + L"\\a.dll", missing + L"2\\b.exe", false},
        {"a name without a folder", L"a.dll", L"a.dll", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SimInOneFolder(c.a, c.b), c.one);
    }
    fs::remove_all(dir);
}

// A name is the file's own, not a link's, however its folder is spelt (Wine tells that by the
// file's full path, which the system spells as it stored the folder's name): the lock is taken
// and a file removed through a folder named in capitals.
TEST_F(Win32FileTest, AFolderSpeltInOtherCaseHoldsTheFilesOwnNames) {
    const std::string dir = TempPath("spelt");
    fs::create_directories(dir);
    std::string upper = dir;
    const size_t leaf = upper.find_last_of("\\/") + 1;
    std::transform(upper.begin() + leaf, upper.end(), upper.begin() + leaf, ::toupper);
    ASSERT_NE(upper, dir);
    WriteFile(dir + "\\file", "x");
    for (const char* lock : {"made", "there"}) {
        SCOPED_TRACE(lock);
        SimHandle h = kSimNoHandle;
        std::string why;
        ASSERT_EQ(SimOpenFile(upper + "\\lock", SimOpenFor::kLock, &h, &why), SimGot::kOk) << why;
        EXPECT_EQ(SimTryLock(h, &why), SimGot::kOk) << why;
        SimCloseFile(h);
    }
    std::string why;
    EXPECT_EQ(SimRemoveFile(upper + "\\file", &why), SimGot::kOk) << why;
    EXPECT_FALSE(FileExists(dir + "\\file"));
    fs::remove_all(dir);
}

// Each refusal says its cause. A file another program holds open is worth trying again later;
// one the user may not change (a folder where a file should be) is said at once.
TEST_F(Win32FileTest, ARefusedRenameOrRemovalSaysWhyAndWaitsOnlyForAnotherProgram) {
    const std::string dir = TempPath("renames");
    fs::create_directories(dir);
    const std::string from = dir + "\\from";
    const std::string to = dir + "\\to";
    const std::string folder = dir + "\\folder";
    fs::create_directory(folder);
    struct Case {
        const char* what;
        bool exists;  // a file at from
        std::string target;
        bool held;  // by a Windows reader
        bool replace;
        SimGot got;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"from a missing file", false, to, false, true, SimGot::kMissing, MissingReason(false)},
        {"from a missing file to a free name", false, dir + "\\free", false, false,
         SimGot::kMissing, MissingReason(false)},
        {"into a missing folder", true, dir + "\\none\\to", false, true, SimGot::kMissing,
         MissingReason(true)},
        {"over a file, not to replace", true, to, false, false, SimGot::kTaken, WindowsError(183)},
        {"over a file a reader holds", true, to, true, true, SimGot::kWouldBlock,
         WindowsError(ERROR_SHARING_VIOLATION)},
        {"over a folder", true, folder, false, true, SimGot::kFailed,
         WindowsError(ERROR_ACCESS_DENIED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(from);
        if (c.exists) {
            WriteFile(from, "new");
        }
        WriteFile(to, "old");
        const HANDLE reader = c.held ? OpenAsReader(to) : INVALID_HANDLE_VALUE;
        std::string why;
        EXPECT_EQ(SimRenameFile(from, c.target, c.replace, &why), c.got);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(ReadFile(to), "old");
        if (reader != INVALID_HANDLE_VALUE) {
            CloseHandle(reader);
            EXPECT_EQ(SimRenameFile(from, to, true, &why), SimGot::kOk) << why;
            EXPECT_EQ(ReadFile(to), "new");
        }
    }
    struct Removal {
        const char* what;
        std::string path;
        bool held;
        SimGot got;
        std::string why;
    };
    const std::vector<Removal> removals = {
        {"a missing file", dir + "\\missing", false, SimGot::kMissing, MissingReason(false)},
        {"a file a reader holds", to, true, SimGot::kWouldBlock,
         WindowsError(ERROR_SHARING_VIOLATION)},
        {"a folder", folder, false, SimGot::kFailed, WindowsError(ERROR_ACCESS_DENIED)},
        {"a file", to, false, SimGot::kOk, ""},
    };
    for (const Removal& r : removals) {
        SCOPED_TRACE(r.what);
        const HANDLE reader = r.held ? OpenAsReader(r.path) : INVALID_HANDLE_VALUE;
        std::string why;
        EXPECT_EQ(SimRemoveFile(r.path, &why), r.got);
        EXPECT_EQ(why, r.why);
        EXPECT_EQ(FileExists(r.path), r.got != SimGot::kOk && r.got != SimGot::kMissing);
        if (reader != INVALID_HANDLE_VALUE) {
            CloseHandle(reader);
        }
    }
    std::string target;
    std::string why;
    EXPECT_FALSE(SimReadLink(dir + "\\missing", &target, &why));
    EXPECT_EQ(why, MissingReason(false));
    // A name that is no link leads to its own file, named in full as a user writes it.
    EXPECT_TRUE(SimReadLink(from, &target, &why)) << why;
    EXPECT_EQ(target, from);
    fs::remove_all(dir);
}

// A trace the user may not open (a folder at its name) is said at once with its cause, not
// waited for as a pipe nobody reads would be.
TEST_F(Win32FileTest, ATraceThatCannotBeOpenedIsSaidAtOnceWithItsCause) {
    const std::string folder = TempPath("trace-folder");
    fs::create_directory(folder);
    SetEnv("ZEK_SIM_TRACE", folder.c_str());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fnQRT_GetNumDevices(), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ZEK simulator: " + folder +
                  ": cannot open trace: " + WindowsError(ERROR_ACCESS_DENIED) + "\n");
    fs::remove(folder);
}

}  // namespace
