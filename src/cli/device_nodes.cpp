#include "cli/device_nodes.h"

#include "cli/node_name.h"
#include "protocol/identity.h"

#include <algorithm>

namespace velkor::cli {

std::string notTweezersText(const std::string& node) {
    return "Устройство " + node + " не пинцет Велкор-17";
}

bool listsOtherDevice(HidBackend& backend, const std::string& node) {
    const std::vector<HidDeviceInfo> all = backend.list();
    return std::any_of(all.begin(), all.end(), [&](const HidDeviceInfo& info) {
        return sameNode(info.path, node) && info.attributes && *info.attributes != kDeviceIdentity;
    });
}

std::vector<HidDeviceInfo> matchingDevices(HidBackend& backend) {
    std::vector<HidDeviceInfo> devices = backend.list();
    std::erase_if(devices,
                  [](const HidDeviceInfo& info) { return info.attributes != kDeviceIdentity; });
    return devices;
}

std::vector<std::string> nodesOf(const std::vector<HidDeviceInfo>& devices) {
    std::vector<std::string> nodes;
    nodes.reserve(devices.size());
    for (const HidDeviceInfo& info : devices) {
        nodes.push_back(info.path);
    }
    return nodes;
}

std::vector<std::string> matchingNodes(HidBackend& backend) {
    return nodesOf(matchingDevices(backend));
}

std::optional<std::string> portOf(const std::string& device) {
    constexpr std::string_view kPrefix = "port:";
    if (!device.starts_with(kPrefix)) {
        return std::nullopt;
    }
    return device.substr(kPrefix.size());
}

std::string severalDevicesText(const std::vector<std::string>& nodes) {
    std::string list;
    for (const std::string& node : nodes) {
        list += (list.empty() ? "" : ", ") + node;
    }
    return "Подключено несколько устройств: " + list + "; выберите одно: --device УЗЕЛ";
}

std::string nodePath(const std::string& node) {
    return node.starts_with("hidraw") ? "/dev/" + node : node;
}

} // namespace velkor::cli
