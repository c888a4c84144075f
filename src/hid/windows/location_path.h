#pragma once

#include <windows.h>

#include <optional>
#include <setupapi.h>
#include <string>

namespace velkor {

class WindowsHidSystem;

// Where a device sits, as the system names it: the first of its location paths
// ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"). The system builds a path only where each bus on
// the way names the device's place on it, so a device without one (a HID collection whose
// bus driver names no place for it) takes that of the nearest device above it. None when no device
// up the tree has one, or a path is longer than a port can be.
std::optional<std::string> locationPath(WindowsHidSystem& system, HDEVINFO set,
                                        const SP_DEVINFO_DATA& device);

} // namespace velkor
