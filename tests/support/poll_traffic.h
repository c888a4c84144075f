#pragma once

#include "hid/report_buffer.h"
#include "protocol/report.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

namespace velkor::testing {

// Whether the requests from `from` on show the poll reading the serial number and going on to
// the version: the window then offers the update.
inline bool updateOfferedSince(const std::vector<CommandReport>& requests, std::size_t from) {
    const auto isRequest = [](Command command) {
        return [command](const CommandReport& r) {
            return r[report::kStatus] == code(command);
        };
    };
    if (from >= requests.size()) {
        return false;
    }
    const auto serial = std::find_if(requests.begin() + static_cast<std::ptrdiff_t>(from),
                                     requests.end(), isRequest(Command::ReadSerial));
    return serial != requests.end() &&
           std::any_of(std::next(serial), requests.end(), isRequest(Command::ReadVersion));
}

} // namespace velkor::testing
