#pragma once

#include "support/process.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velkor::testing {

// How the drivers that work from outside start the executables under test: the Linux build's
// directly, or, with VELKOR_WINE_BUILD naming a Windows build directory, its .exe files under
// Wine in $WINEPREFIX. Everything else about a test (the X server, the device emulation, what
// is clicked and checked) is the same for both.
class ProgramLauncher {
public:
    virtual ~ProgramLauncher() = default;

    virtual std::string product() const = 0;
    virtual std::string demo() const = 0;
    // The command line's executable.
    virtual std::string command() const = 0;
    // `errorOutput` and `standardOutput`, when given, receive the program's standard error
    // and output; `arguments` follow the program.
    virtual std::unique_ptr<ChildProcess>
    start(const std::string& program, const std::vector<std::string>& env,
          const std::filesystem::path& errorOutput = {},
          const std::vector<std::string>& arguments = {},
          const std::filesystem::path& standardOutput = {}) = 0;
    // The program with a terminal of its own as its standard input, output and error (a
    // pseudo-terminal, which Wine makes the program's console); what the terminal was sent goes
    // to `screen`.
    virtual std::unique_ptr<ChildProcess> startInTerminal(const std::string& program,
                                                          const std::vector<std::string>& env,
                                                          const std::vector<std::string>& arguments,
                                                          const std::filesystem::path& screen) = 0;
    // The program's own path as it reports it (with forward slashes on Windows): the caption
    // of its refusal box.
    virtual std::string ownPath(const std::string& program) const = 0;
    // A path of this machine as the program names it.
    virtual std::string pathForProgram(const std::filesystem::path& path) const = 0;
    // Whether processes of this machine (a sleeper named like the companion) are processes
    // the program can see and end.
    virtual bool sharesProcessesWithHost() const = 0;
    // Closes the window as its user would (Alt+F4); false when nothing on the X server can
    // ask that of it (Qt's own X11 windows listen to a window manager only).
    virtual bool closeWindow(const std::string& window) = 0;
    // Programs started from now on draw at `factor` times their pixel values, as at that
    // display scaling: on Linux by QT_SCALE_FACTOR, under Wine (which passes no QT_* variable
    // on) by the display's DPI in the prefix, reset when the launcher goes.
    virtual void setDisplayScale(double factor) = 0;
};

bool testingUnderWine();
// Where screenshots go: the given directory of the Linux build, or the Windows build's own.
std::string artifactDirectory(const std::string& linuxArtifacts);

// Under Wine every Wine process of a test, the server and the device host included, runs as
// a child of the launcher: make it after the test's device emulation, and let it go before.
std::unique_ptr<ProgramLauncher> makeProgramLauncher(const std::string& linuxProduct,
                                                     const std::string& linuxDemo,
                                                     const std::string& linuxCommand = {});

} // namespace velkor::testing
