#include "support/fake_logind.h"

#include "support/files.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

namespace velkor::testing {

namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 30s;
// dbusmock is a module of Debian's Python, which another python3 on PATH may lack.
const std::string kPython = "/usr/bin/python3";

} // namespace

FakeLogind::FakeLogind(const std::filesystem::path& directory)
    : directory_(directory), address_("unix:path=" + (directory / "system_bus").string()) {
    bus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=" + address_},
        std::vector<std::string>{}, directory / "bus.log");
    if (!eventually([&] { return std::filesystem::exists(directory / "system_bus"); },
                    kStartTimeout)) {
        return;
    }
    fake_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kPython, "-m", "dbusmock", "--system", "--template", "logind"},
        std::vector<std::string>{environment()}, directory / "fake_logind.log",
        directory / "fake_logind.calls");
}

FakeLogind::~FakeLogind() {
    fake_.reset();
    bus_.reset();
}

bool FakeLogind::ready() {
    return fake_ && eventually([&] { return ask("ready") == std::vector<std::string>{"ready"}; },
                               kStartTimeout, 100ms);
}

std::vector<std::string> FakeLogind::ask(const std::string& what) const {
    return textLines(runAndRead({kPython, VELKOR_FAKE_LOGIND_TOOL, address_, what}));
}

std::vector<std::string> FakeLogind::locks() const {
    return ask("locks");
}

std::vector<std::string> FakeLogind::requests() const {
    return ask("calls");
}

void FakeLogind::refuseLidSwitch() const {
    ask("refuse-lid");
}

std::string FakeLogind::logs() const {
    std::string text;
    for (const char* name : {"bus.log", "fake_logind.log"}) {
        std::ifstream file(directory_ / name);
        text += std::string(name) + ":\n" +
                std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return text;
}

} // namespace velkor::testing
