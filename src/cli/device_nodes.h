#pragma once

#include "hid/backend.h"

#include <optional>
#include <string>
#include <vector>

namespace velkor::cli {

// The matching devices the backend lists, in its order, each with its port.
std::vector<HidDeviceInfo> matchingDevices(HidBackend& backend);
// Their nodes.
std::vector<std::string> matchingNodes(HidBackend& backend);
std::vector<std::string> nodesOf(const std::vector<HidDeviceInfo>& devices);
// What `--device port:1-4.2` names: the port after the prefix; none for a node.
std::optional<std::string> portOf(const std::string& device);
// "hidraw3" names /dev/hidraw3.
std::string nodePath(const std::string& node);
// The refusal when several devices would do: it names them.
std::string severalDevicesText(const std::vector<std::string>& nodes);

// The refusal of a node that is there and is another kind of device.
std::string notTweezersText(const std::string& node);
// Whether the backend lists `node` as a device that is not ours.
bool listsOtherDevice(HidBackend& backend, const std::string& node);

} // namespace velkor::cli
