#include "hid/windows/hid_system.h"
#include "hid/windows/location_path.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <setupapi.h>

// clang-format off
#include <initguid.h>
#include <devpkey.h>
// clang-format on

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The port of a Windows device: the first of its location paths, walked up to the nearest
// device that has one, on scripted SetupAPI calls that answer as Microsoft documents them.

namespace velkor {
namespace {

using Calls = std::vector<std::string>;

// A device of the script: its location paths (none: the property is not set), and its parent's
// instance ID (empty: none, as at the tree's root).
struct ScriptedDevice {
    std::optional<std::vector<std::wstring>> paths;
    std::wstring parent;
};

// Devices are told apart by their DevInst, which the script makes up: the collection is 1, the
// devices opened by instance ID follow in the order of `ids`.
class ScriptedSetup final : public WindowsHidSystem {
public:
    BOOL deviceProperty(HDEVINFO, SP_DEVINFO_DATA* device, const DEVPROPKEY* key, DEVPROPTYPE* type,
                        BYTE* buffer, DWORD size, DWORD* required) override {
        const bool paths = std::memcmp(key, &DEVPKEY_Device_LocationPaths, sizeof *key) == 0;
        calls.push_back((paths ? "paths of " : "parent of ") + std::to_string(device->DevInst));
        const ScriptedDevice& scripted = devices.at(device->DevInst);
        std::wstring value; // as the system stores it: each string NUL-terminated
        if (paths && scripted.paths) {
            for (const std::wstring& path : *scripted.paths) {
                value += path;
                value += L'\0';
            }
            value += L'\0'; // the list's own end
        } else if (!paths && !scripted.parent.empty()) {
            value = scripted.parent + L'\0';
        } else {
            *type = DEVPROP_TYPE_EMPTY;
            SetLastError(ERROR_NOT_FOUND);
            return FALSE;
        }
        *type = paths ? DEVPROP_TYPE_STRING_LIST : DEVPROP_TYPE_STRING;
        const auto bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        *required = bytes;
        if (buffer == nullptr || size < bytes) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(buffer, value.data(), bytes);
        return TRUE;
    }

    BOOL openDeviceInfo(HDEVINFO, const wchar_t* instanceId, SP_DEVINFO_DATA* device) override {
        const std::wstring id = instanceId;
        calls.push_back("open " + std::string(id.begin(), id.end()));
        const auto found = ids.find(id);
        if (found == ids.end() || device->cbSize != sizeof(SP_DEVINFO_DATA)) {
            SetLastError(ERROR_NO_SUCH_DEVINST);
            return FALSE;
        }
        device->DevInst = found->second;
        return TRUE;
    }

    std::map<DWORD, ScriptedDevice> devices;
    std::map<std::wstring, DWORD> ids;
    Calls calls;
};

const std::wstring kInterface = L"USB\\VID_FF4D&PID_F524&MI_00\\7&1B2C3D4E&0&0000";
const std::wstring kUsbDevice = L"USB\\VID_FF4D&PID_F524\\5&2A3B4C5D&0&3";
const std::wstring kPort = L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)";

TEST(WindowsLocationPath, TheFirstPathOfTheNearestDeviceThatHasOne) {
    const struct {
        const char* label;
        std::map<DWORD, ScriptedDevice> devices;
        std::optional<std::string> port;
        Calls calls;
    } rows[] = {
        {"the collection's own, the first of two",
         {{1, {std::vector<std::wstring>{kPort + L"#USBMI(0)", L"ACPI(_SB_)#ACPI(PCI0)"}, {}}}},
         "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(0)",
         {"paths of 1"}},
        {"none on the collection nor its interface: the USB device's",
         {{1, {std::nullopt, kInterface}},
          {2, {std::nullopt, kUsbDevice}},
          {3, {std::vector<std::wstring>{kPort}, L"USB\\ROOT_HUB30\\4&1"}}},
         "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)",
         {"paths of 1", "parent of 1", "open USB\\VID_FF4D&PID_F524&MI_00\\7&1B2C3D4E&0&0000",
          "paths of 2", "parent of 2", "open USB\\VID_FF4D&PID_F524\\5&2A3B4C5D&0&3",
          "paths of 3"}},
        {"none up to the root",
         {{1, {std::nullopt, kUsbDevice}}, {3, {}}},
         std::nullopt,
         {"paths of 1", "parent of 1", "open USB\\VID_FF4D&PID_F524\\5&2A3B4C5D&0&3", "paths of 3",
          "parent of 3"}},
        {"an empty list is none",
         {{1, {std::vector<std::wstring>{}, {}}}},
         std::nullopt,
         {"paths of 1", "parent of 1"}},
        {"a path longer than a port can be: the system asks for a bigger buffer",
         {{1, {std::vector<std::wstring>{std::wstring(3000, L'X')}, kInterface}}},
         std::nullopt,
         {"paths of 1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        ScriptedSetup system;
        system.devices = row.devices;
        system.ids = {{kInterface, 2}, {kUsbDevice, 3}};
        SP_DEVINFO_DATA collection{};
        collection.cbSize = sizeof collection;
        collection.DevInst = 1;
        EXPECT_EQ(locationPath(system, INVALID_HANDLE_VALUE, collection), row.port);
        EXPECT_EQ(system.calls, row.calls);
    }
}

} // namespace
} // namespace velkor
