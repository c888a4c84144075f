#pragma once

#include "protocol/report.h"
#include "sim/simulated_device.h"

namespace velkor::testing {

// A request with only its command byte set.
inline CommandReport request(Command command) {
    CommandReport out{};
    out[report::kStatus] = code(command);
    return out;
}

// What the device model itself answers to `sent`: the bytes the kernel must deliver.
inline CommandReport modelAnswer(const CommandReport& sent) {
    sim::SimulatedDevice reference;
    reference.receive(sent);
    CommandReport answer{};
    reference.answer(answer);
    return answer;
}

} // namespace velkor::testing
