#pragma once

#include <cstdio>
#include <string>

namespace velkor {

// Opens a trace's file for writing from its start. A missing file is made for this user alone
// (mode 0600 on POSIX); an existing regular file of this user is emptied. A symbolic link is
// refused rather than followed, and so is anything but a regular file of this user, so that a
// name planted by someone else cannot turn the write elsewhere. Programs the process starts do
// not inherit the file. Null, with `error` saying why, when refused or failed.
std::FILE* openTraceFile(const std::string& path, std::string& error);

} // namespace velkor
