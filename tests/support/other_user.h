#pragma once

#include "support/emulated_hidraw.h"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velkor::testing {

// A program running as another user: how to start it, and its own home and runtime place.
struct OtherUser {
    std::vector<std::string> command; // what comes before the program's path
    std::vector<std::string> env;
    uid_t uid = 0;
    gid_t gid = 0;
    std::filesystem::path home; // the caller removes it
};

// A user without the right to open device nodes: nobody when the tests run as root (as in
// CI), else ourselves. It gets a home of its own with `programs`, the X cookie and the leak
// checker's suppressions copied in, since the build tree and xvfb-run's files may be closed to
// it, and the testbed is handed to it. `env` comes on top of its environment.
OtherUser unprivilegedUser(EmulatedHidraw& hidraw,
                           const std::vector<std::filesystem::path>& programs,
                           const std::vector<std::string>& env = {});

// A program of `user`'s home, as copied there.
std::string programOf(const OtherUser& user, const std::filesystem::path& program);

} // namespace velkor::testing
