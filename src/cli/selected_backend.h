#pragma once

#include "hid/backend.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkor::cli {

// The backend with only one node in sight, or only the devices on one port, so that the core
// claims no other device.
class SelectedBackend final : public ForwardingBackend {
public:
    SelectedBackend(HidBackend& inner, std::optional<std::string> node,
                    std::optional<std::string> port = std::nullopt)
        : ForwardingBackend(inner), node_(std::move(node)), port_(std::move(port)) {}

    std::vector<HidDeviceInfo> list() override;
    // From now on only this node.
    void select(const std::string& node) { node_ = node; }

private:
    std::optional<std::string> node_;
    std::optional<std::string> port_;
};

} // namespace velkor::cli
