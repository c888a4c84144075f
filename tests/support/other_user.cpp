#include "support/other_user.h"

#include "support/process.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace velkor::testing {

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

} // namespace

std::string programOf(const OtherUser& user, const fs::path& program) {
    return (user.home / program.filename()).string();
}

OtherUser unprivilegedUser(EmulatedHidraw& hidraw, const std::vector<fs::path>& programs,
                           const std::vector<std::string>& env) {
    OtherUser user;
    const bool root = geteuid() == 0;
    user.uid = root ? kNobody : getuid();
    user.gid = root ? kNogroup : getgid();
    user.home = privateScratchDirectory("velkor-e2e-user");
    if (user.home.empty()) {
        throw std::runtime_error("cannot make the user's home");
    }
    for (const fs::path& program : programs) {
        fs::copy_file(program, user.home / program.filename(),
                      fs::copy_options::overwrite_existing);
    }
    user.env = {"HOME=" + user.home.string(), "XDG_RUNTIME_DIR=" + user.home.string(),
                "LANG=C.UTF-8"};
    user.env.insert(user.env.end(), env.begin(), env.end());
    if (const char* cookie = std::getenv("XAUTHORITY")) {
        fs::copy_file(cookie, user.home / "Xauthority");
        user.env.push_back("XAUTHORITY=" + (user.home / "Xauthority").string());
    }
    if (const char* leaks = std::getenv("LSAN_OPTIONS")) {
        std::string options = leaks;
        const std::string key = "suppressions=";
        if (const std::size_t at = options.find(key); at != std::string::npos) {
            const std::size_t from = at + key.size();
            const std::size_t end = options.find(':', from);
            const fs::path file = options.substr(from, end - from);
            fs::copy_file(file, user.home / "lsan.supp");
            options.replace(from, end == std::string::npos ? end : end - from,
                            (user.home / "lsan.supp").string());
        }
        user.env.push_back("LSAN_OPTIONS=" + options);
    }
    if (root) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(user.home)) {
            if (chown(entry.path().c_str(), user.uid, user.gid) != 0) {
                throw std::runtime_error("cannot hand over " + entry.path().string());
            }
        }
        if (chown(user.home.c_str(), user.uid, user.gid) != 0) {
            throw std::runtime_error("cannot hand over the user's home");
        }
        user.command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid),
                        "--regid=" + std::to_string(user.gid), "--clear-groups", "--"};
    }
    hidraw.shareWith(user.uid, user.gid);
    return user;
}

} // namespace velkor::testing
