#pragma once

#include "protocol/report.h"
#include "support/emulated_hidraw.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velkor::testing {

// A transfer fault of the kernel's, not yet placed: which transfer fails how, and for how
// many transfers in a row (one, or as many as one round of the exchange tries: two sends,
// three reads).
struct TransferFaultKind {
    std::string name;
    TransferFault fault;
};

// Where in an update the fault strikes: the (startAfter + 1)th request of `command`.
struct TransferFaultPosition {
    std::string name;
    Command command;
    int startAfter;
};

struct TransferFaultCase {
    TransferFaultPosition position;
    TransferFaultKind kind;

    std::string label() const;
    TransferFault placed() const;
};

// Every failing ioctl (set and get, each errno) and every short get, once and for a whole
// round of retries.
std::vector<TransferFaultKind> transferFaultKinds();
// The option test, the erase, the under-way mark, the first chunk, the last chunk of a slice
// and the first of the next, a middle chunk, the last chunk and the completion.
std::vector<TransferFaultPosition> transferFaultPositions();
// Every kind at every position.
std::vector<TransferFaultCase> allTransferFaultCases();
// Every position, and every kind once: the kinds taken in turn over the positions, round
// after round of positions until each kind has come.
std::vector<TransferFaultCase> rotatedTransferFaultCases();
// A few, for the window: each ends the update its own way.
std::vector<TransferFaultCase> windowTransferFaultCases();

struct TransferFaultOutcome {
    std::string ended;                 // how the faulted update ended, as the program told it
    std::uint8_t cell254 = 0;          // afterwards
    bool imageInPlace = false;         // device memory 0x6000..0x1FFFF equal to the image
    bool updatedAgain = false;         // once the fault was gone, a second update completed
    std::vector<std::string> problems; // every rule the run broke; empty when it is sound
};

// One update through `velkor-updater-cli update` with the fault on the node, then one after
// replugging without it. Needs the umockdev preload in this process.
TransferFaultOutcome runThroughCommand(const TransferFaultCase& c,
                                       const std::filesystem::path& scratch);
// The same through the window, clicked as a person would; needs an X server as well.
TransferFaultOutcome runThroughWindow(const TransferFaultCase& c,
                                      const std::filesystem::path& scratch);

} // namespace velkor::testing
