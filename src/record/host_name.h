#pragma once

#include <string>

namespace velkor {

// The machine's name as its system tells it (the DNS host name on Windows), in UTF-8; empty
// when the system tells none. So that the journals of several benches can be put together.
std::string hostName();

} // namespace velkor
