#pragma once

#include <cstdio>
#include <memory>
#include <string_view>

namespace velkor::cli {

// Where one of the command's streams goes. Each call carries whole UTF-8 text (lines, or the
// progress bar's redraw) and reaches its target before it returns.
class TerminalWriter {
public:
    virtual ~TerminalWriter() = default;
    virtual void write(std::string_view utf8) = 0;
};

// A C stream's bytes as they are.
class FileWriter final : public TerminalWriter {
public:
    explicit FileWriter(std::FILE* stream) : stream_(stream) {}
    void write(std::string_view utf8) override;

private:
    std::FILE* stream_;
};

// The process's standard output and error as this platform writes them, and whether the error
// stream redraws a progress bar in place (a terminal that takes escape sequences) or takes
// plain lines.
struct Terminal {
    std::unique_ptr<TerminalWriter> out;
    std::unique_ptr<TerminalWriter> err;
    bool progressBar = false;
};

Terminal openTerminal();

} // namespace velkor::cli
