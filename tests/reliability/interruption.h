#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkor::testing {

// A moment of an update at which the device is unplugged.
struct InterruptionPoint {
    enum class Where {
        AfterOptionRead,      // the erase request finds the device gone
        AfterErase,           // the under-way mark finds it gone
        InsideMark,           // the device takes the mark, then goes before answering
        AfterMark,            // the first chunk finds it gone
        InsideChunk,          // the device takes chunk `chunk`, then goes before answering
        AfterHandover,        // gone once the last programming event has armed the completion
        InsideCompletionWrite // the completion's write finds it gone
    };
    Where where;
    int chunk = -1;

    std::string label() const;
};

// Every point: the phase boundaries and every one of the 6,656 chunks.
std::vector<InterruptionPoint> allInterruptionPoints();
// The boundaries, the first and last chunk of every slice and a spread of others.
std::vector<InterruptionPoint> interruptionSubset();

struct InterruptionOutcome {
    std::string stopped;               // what the interrupted update ended with
    std::uint8_t cell254 = 0;          // after the interruption
    bool updatedAgain = false;         // a second update after replugging wrote the image
    std::vector<std::string> problems; // every rule the run broke; empty when it is sound
};

// Runs one interrupted update on the core with a simulated device and virtual timers, then
// replugs and updates again, and judges both.
InterruptionOutcome runInterruption(const InterruptionPoint& point);

} // namespace velkor::testing
