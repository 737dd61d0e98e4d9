// The two files the tool opens by name, each through its system's own
// calls: posix_files.cpp on Linux, win32_files.cpp on Windows.
#pragma once

#include <cstdio>
#include <string>

namespace isp {

// `name` opened for reading when it is a regular file; null otherwise. The
// open does not block, so a FIFO or a device given as the image is refused
// instead of holding the run forever; a folder holds no image either.
FILE* OpenImageFile(const std::string& name);

// `path` opened for writing, created or emptied; null with the reason in
// `reason` when it cannot be. A symbolic link is refused rather than
// followed, and the open does not block (a FIFO with no reader would
// otherwise hold the run before it starts).
FILE* OpenLogFile(const std::string& path, std::string& reason);

}  // namespace isp
