#include "cli/node_name.h"

namespace velkor::cli {

bool sameNode(std::string_view a, std::string_view b) {
    return a == b;
}

} // namespace velkor::cli
