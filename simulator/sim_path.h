// sim_path.cpp: paths, and what is at them, checked before a file there is opened or made.
#ifndef QRT_SIM_PATH_H
#define QRT_SIM_PATH_H

#include <string>

#include "sim_file.h"

bool SimEndsInSeparator(const std::string& path);
// Creates the folders path lies in where missing; false with *error the line why not.
bool SimMakeFolders(const std::string& path, std::string* error);
// "" for a regular file, else "path: not a regular file but <what is there>".
std::string SimNotRegular(const std::string& path, const SimFileInfo& info);
// The file path names, links followed as the kernel follows them where it protects sticky
// folders: in a sticky, world-writable folder only a link of the user's or of the folder's
// owner. False with *error the line why not.
bool SimFollowLinks(const std::string& path, std::string* file, std::string* error);

#endif  // QRT_SIM_PATH_H
