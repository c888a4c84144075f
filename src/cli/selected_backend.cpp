#include "cli/selected_backend.h"

#include "cli/node_name.h"

namespace velkor::cli {

std::vector<HidDeviceInfo> SelectedBackend::list() {
    std::vector<HidDeviceInfo> all = inner_.list();
    if (node_) {
        std::erase_if(all,
                      [this](const HidDeviceInfo& info) { return !sameNode(info.path, *node_); });
    } else if (port_) {
        // A port is compared as the system compares its names, as a node is.
        std::erase_if(all, [this](const HidDeviceInfo& info) {
            return !info.port || !sameNode(*info.port, *port_);
        });
    }
    return all;
}

} // namespace velkor::cli
