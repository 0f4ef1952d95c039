// Paths, and the checks made of what is at them: the folder a file lies in, the folders made
// for it, a regular file or not, and which links at the state path are followed.
#include "sim_path.h"

#include <cstring>

#include "sim_file.h"
#include "sim_store.h"

namespace {

constexpr int kMaxDepth = 256;  // of folders created in one go
constexpr int kMaxLinks = 40;   // followed from the state path, as the kernel allows
constexpr uint32_t kStickyWorldWritable = 01002;

bool IsAbsolute(const std::string& path) {
    const bool drive = path.size() > 1 && path[1] == ':';  // C:\ on Windows
    return drive || (!path.empty() && std::strchr(kSimSeparators, path[0]) != nullptr);
}

// Where the kernel protects sticky folders (fs.protected_symlinks), it follows a link in a
// sticky, world-writable folder only when the link is the follower's or the folder owner's;
// the rule holds here whatever the system is set to. Windows has no such folders (mode 0).
bool MayFollow(const SimFileInfo& link, const SimFileInfo& folder) {
    const bool protective = (folder.mode & kStickyWorldWritable) == kStickyWorldWritable;
    return !protective || link.uid == SimUserId() || link.uid == folder.uid;
}

// "." when path names no folder; a root stays itself.
std::string FolderOf(const std::string& path) {
    const size_t last = path.find_last_of(kSimSeparators);
    if (last == std::string::npos) {
        return ".";
    }
    return path.substr(0, last == 0 ? 1 : last);
}

// Creates the folder path lies in, and those it lies in where missing, depth levels down.
bool MakeFolders(const std::string& path, int depth, std::string* error) {
    const std::string dir = FolderOf(path);
    if (dir == path) {
        return true;  // a root
    }
    std::string why;
    SimGot made = SimMakeDirectory(dir, &why);
    if (made == SimGot::kMissing && depth < kMaxDepth) {
        if (!MakeFolders(dir, depth + 1, error)) {
            return false;  // *error names the folder that could not be made
        }
        made = SimMakeDirectory(dir, &why);
    }
    if (made != SimGot::kOk) {
        *error = dir + ": cannot create directory: " + why;
    }
    return made == SimGot::kOk;
}

}  // namespace

bool SimEndsInSeparator(const std::string& path) {
    return !path.empty() && std::strchr(kSimSeparators, path.back()) != nullptr;
}

bool SimMakeFolders(const std::string& path, std::string* error) {
    return MakeFolders(path, 0, error);
}

std::string SimNotRegular(const std::string& path, const SimFileInfo& info) {
    return info.kind == nullptr ? "" : path + ": not a regular file but " + info.kind;
}

bool SimFollowLinks(const std::string& path, std::string* file, std::string* error) {
    std::string at = path;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        SimFileInfo link{};
        std::string why;
        const SimGot there = SimStat(at, true, &link, &why);
        if (there != SimGot::kOk || link.kind != kSimLink) {
            *file = at;  // what is there, or nothing: the caller looks
            return true;
        }
        const std::string folder = FolderOf(at);
        SimFileInfo dir{};
        const SimGot seen = SimStat(folder, false, &dir, &why);
        if (seen == SimGot::kOk && !MayFollow(link, dir)) {
            *error = at + ": a link of another user in a sticky folder, not followed";
            return false;
        }
        std::string target;
        if (!SimReadLink(at, &target, &why)) {
            *error = at + ": cannot read link: " + why;
            return false;
        }
        // A relative link names a file beside it.
        const size_t last = at.find_last_of(kSimSeparators);
        const std::string beside = last == std::string::npos ? "" : at.substr(0, last + 1);
        at = IsAbsolute(target) ? target : beside + target;
    }
    *error = path + ": cannot follow: too many links";
    return false;
}
