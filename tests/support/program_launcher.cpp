/*
 * Picks, from one environment variable, between two ways of starting the programs under test, and
 * hides the choice behind ProgramLauncher. Both ways build an argument list and hand it to
 * ChildProcess; terminal starts first wrap that list with inTerminal. The Linux one keeps no
 * process of its own, while the Wine one holds a server from constructor to destructor and puts
 * its own environment entry in front of the caller's on each start. Display scaling is state
 * outside the object (our environment or the Wine registry), so each destructor puts it back to 1.
 */
#include "support/program_launcher.h"

#include "support/x11.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace velkor::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `argv` on a pseudo-terminal that script(1) makes, copying what it is sent to script's own
// output; -e passes the exit status on.
std::vector<std::string> inTerminal(const std::vector<std::string>& argv) {
    // script's -c takes one string, which a shell parses again, so each word goes into single
    // quotes, where the shell expands nothing. An embedded quote closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'. An empty word still yields '' and so
    // stays an argument.
    std::string command;
    for (const std::string& word : argv) {
        std::string quoted = "'";
        for (const char c : word) {
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        command += (command.empty() ? "" : " ") + quoted + "'";
    }
    // -q drops script's own start and end messages, which would otherwise mix with the program's
    // output. The typescript file goes to /dev/null because the copy on standard output is the one
    // captured.
    return {"/usr/bin/script", "-qec", command, "/dev/null"};
}

class LinuxLauncher final : public ProgramLauncher {
public:
    LinuxLauncher(std::string product, std::string demo, std::string command)
        : product_(std::move(product)), demo_(std::move(demo)), command_(std::move(command)) {}

    std::string product() const override { return product_; }
    std::string demo() const override { return demo_; }
    std::string command() const override { return command_; }
    std::unique_ptr<ChildProcess> start(const std::string& program,
                                        const std::vector<std::string>& env,
                                        const fs::path& errorOutput,
                                        const std::vector<std::string>& arguments,
                                        const fs::path& standardOutput) override {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<ChildProcess>(argv, env, errorOutput, standardOutput);
    }
    std::unique_ptr<ChildProcess> startInTerminal(const std::string& program,
                                                  const std::vector<std::string>& env,
                                                  const std::vector<std::string>& arguments,
                                                  const fs::path& screen) override {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The child here is script, so pid() and kill() reach script rather than the program
        // inside it. No error file is given: the program's standard error goes to the
        // pseudo-terminal and so ends up in `screen` with the rest.
        return std::make_unique<ChildProcess>(inTerminal(argv), env, fs::path(), screen);
    }
    std::string ownPath(const std::string& program) const override { return program; }
    std::string pathForProgram(const fs::path& path) const override { return path.string(); }
    bool sharesProcessesWithHost() const override { return true; }
    // False tells the caller that nothing was asked of the window, so it has to end the program
    // another way.
    bool closeWindow(const std::string&) override { return false; }
    // Children take our environment.
    void setDisplayScale(double factor) override {
        // At 1 the variable is removed rather than set to "1.000000", so later children start with
        // no scaling variable. A factor of 1.5 is passed as "1.500000".
        if (factor == 1) {
            unsetenv("QT_SCALE_FACTOR");
        } else {
            setenv("QT_SCALE_FACTOR", std::to_string(factor).c_str(), 1);
        }
    }
    // The environment belongs to the whole process, so a scale left in it would reach children
    // started after this launcher is gone.
    ~LinuxLauncher() override { setDisplayScale(1); }

private:
    std::string product_;
    std::string demo_;
    std::string command_;
};

constexpr const char* kWine = "/usr/lib/wine/wine64";
constexpr const char* kWineServer = "/usr/lib/wine/wineserver64";

// One Wine server for the launcher's life, in the foreground as our child so that it inherits
// this process's environment (the umockdev preload and testbed) and goes with us.
class WineLauncher final : public ProgramLauncher {
public:
    explicit WineLauncher(const fs::path& build)
        : product_((build / "src/app/velkor-updater.exe").string()),
          demo_((build / "src/app/velkor-updater-demo.exe").string()),
          command_((build / "src/cli/velkor-updater-cli.exe").string()) {
        // Without WINEPREFIX Wine falls back to the prefix in the user's home directory. The check
        // comes before the first server command, so that prefix is never touched.
        if (std::getenv("WINEPREFIX") == nullptr) {
            throw std::runtime_error("WINEPREFIX is not set");
        }
        // A server left from elsewhere would hold another environment.
        runAndRead({kWineServer, "-k"});
        // -k asks the old server to end and -w waits until it has, so that the new one does not
        // start while the old one still serves the prefix.
        runAndRead({kWineServer, "-w"});
        // -f keeps the server in the foreground, so server_ is the server itself. -p keeps it up
        // when no Wine program is running, as between two tests.
        server_ = std::make_unique<ChildProcess>(std::vector<std::string>{kWineServer, "-f", "-p"},
                                                 wineEnvironment());
        // Wine's own services (the device host among them) start here, not inside a test.
        ChildProcess boot({kWine, "wineboot"}, wineEnvironment());
        // The result is not looked at: if booting takes longer than a minute, `boot` kills it on
        // leaving the constructor.
        boot.waitForExit(60s);
    }
    ~WineLauncher() override {
        // Resetting the scale runs a program under Wine, so it must come before the server is
        // stopped. It is skipped when the scale is already 1.
        if (scaled_) {
            setDisplayScale(1);
        }
        runAndRead({kWineServer, "-k"});
        // A server still running after 15 seconds is killed when server_ is destroyed.
        server_->waitForExit(15s);
    }

    std::string product() const override { return product_; }
    std::string demo() const override { return demo_; }
    std::string command() const override { return command_; }
    std::unique_ptr<ChildProcess> start(const std::string& program,
                                        const std::vector<std::string>& env,
                                        const fs::path& errorOutput,
                                        const std::vector<std::string>& arguments,
                                        const fs::path& standardOutput) override {
        std::vector<std::string> all = wineEnvironment();
        all.insert(all.end(), env.begin(), env.end());
        std::vector<std::string> argv{kWine, program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<ChildProcess>(argv, all, errorOutput, standardOutput);
    }
    std::unique_ptr<ChildProcess> startInTerminal(const std::string& program,
                                                  const std::vector<std::string>& env,
                                                  const std::vector<std::string>& arguments,
                                                  const fs::path& screen) override {
        std::vector<std::string> all = wineEnvironment();
        all.insert(all.end(), env.begin(), env.end());
        std::vector<std::string> argv{kWine, program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The terminal wraps Wine, which in turn runs the program; the child returned is script,
        // as on Linux.
        return std::make_unique<ChildProcess>(inTerminal(argv), all, fs::path(), screen);
    }
    // Wine shows this machine's root as drive Z:.
    std::string ownPath(const std::string& program) const override {
        // Relative paths are resolved against our current directory, and "." and ".." are folded
        // by text alone: /b/src/../a.exe becomes Z:/b/a.exe.
        return "Z:" + fs::absolute(program).lexically_normal().string();
    }
    std::string pathForProgram(const fs::path& path) const override { return ownPath(path); }
    bool sharesProcessesWithHost() const override { return false; }
    bool closeWindow(const std::string& window) override {
        // Wine handles Alt+F4 itself, so no window manager is needed. True means the keys were
        // sent, not that the window has closed.
        pressKeyIn(window, "alt+F4");
        return true;
    }
    // Windows' 100 % is 96 dots per inch; each program reads the value as it starts.
    void setDisplayScale(double factor) override {
        std::vector<std::string> reg{kWine, "reg"};
        const std::vector<std::string> value{"HKCU\\Control Panel\\Desktop", "/v", "LogPixels"};
        // At 1 the value is deleted, which brings back Wine's default, instead of 96 being
        // written.
        if (factor == 1) {
            reg.emplace_back("delete");
            reg.insert(reg.end(), value.begin(), value.end());
        } else {
            reg.emplace_back("add");
            reg.insert(reg.end(), value.begin(), value.end());
            // The registry value is a whole number, hence the rounding: 1.25 gives 120, and 1.1
            // gives 105.6, stored as 106.
            reg.insert(reg.end(),
                       {"/t", "REG_DWORD", "/d", std::to_string(std::lround(96 * factor))});
        }
        // /f answers the confirmation that reg would otherwise wait for, both on delete and on
        // overwrite.
        reg.emplace_back("/f");
        // Waiting here lets a program started next see the new value.
        ChildProcess(reg, wineEnvironment(), "/dev/null", "/dev/null").waitForExit(30s);
        scaled_ = factor != 1;
    }

private:
    static std::vector<std::string> wineEnvironment() { return {"WINEDEBUG=-all"}; }
    bool scaled_ = false;

    std::string product_;
    std::string demo_;
    std::string command_;
    std::unique_ptr<ChildProcess> server_;
};

} // namespace

bool testingUnderWine() {
    // A variable that is set but empty counts as not set.
    const char* build = std::getenv("VELKOR_WINE_BUILD");
    return build != nullptr && *build != '\0';
}

std::string artifactDirectory(const std::string& linuxArtifacts) {
    // The Linux directory is returned as given, without being created; the Wine one is created if
    // need be.
    if (!testingUnderWine()) {
        return linuxArtifacts;
    }
    const fs::path artifacts = fs::path(std::getenv("VELKOR_WINE_BUILD")) / "test-artifacts";
    fs::create_directories(artifacts);
    return artifacts.string();
}

std::unique_ptr<ProgramLauncher> makeProgramLauncher(const std::string& linuxProduct,
                                                     const std::string& linuxDemo,
                                                     const std::string& linuxCommand) {
    // Under Wine the three Linux names are ignored, as the launcher builds its own from the build
    // directory.
    if (testingUnderWine()) {
        return std::make_unique<WineLauncher>(std::getenv("VELKOR_WINE_BUILD"));
    }
    return std::make_unique<LinuxLauncher>(linuxProduct, linuxDemo, linuxCommand);
}

} // namespace velkor::testing
