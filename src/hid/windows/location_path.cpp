#include "hid/windows/location_path.h"

#include "files/windows/wide_text.h"
#include "hid/windows/hid_system.h"

// The property keys' storage is defined here, where they are used.
// clang-format off
#include <initguid.h>
#include <devpkey.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <vector>

namespace velkor {

namespace {

// A property's bytes read at most: a location path is a few dozen characters.
constexpr DWORD kPropertyBytes = 4096;
// Devices walked up from the HID collection: a USB tree is seven tiers deep at most, with the
// controller and the buses above it.
constexpr int kLevels = 12;

enum class Found { Text, Absent, Unreadable };

// The first string of a string or string-list property.
Found firstString(WindowsHidSystem& system, HDEVINFO set, SP_DEVINFO_DATA& device,
                  const DEVPROPKEY& key, DEVPROPTYPE expected, std::wstring& text) {
    std::vector<BYTE> buffer(kPropertyBytes);
    DEVPROPTYPE type = DEVPROP_TYPE_EMPTY;
    DWORD required = 0;
    if (!system.deviceProperty(set, &device, &key, &type, buffer.data(), kPropertyBytes,
                               &required)) {
        return GetLastError() == ERROR_NOT_FOUND ? Found::Absent : Found::Unreadable;
    }
    if (type != expected) {
        return Found::Unreadable;
    }
    const std::size_t characters = std::min<DWORD>(required, kPropertyBytes) / sizeof(wchar_t);
    std::wstring all(characters, L'\0');
    std::memcpy(all.data(), buffer.data(), characters * sizeof(wchar_t));
    text = all.substr(0, all.find(L'\0'));
    return text.empty() ? Found::Absent : Found::Text;
}

// A device information set of its own, for the devices above the collection.
class DeviceSet {
public:
    DeviceSet() : set_(SetupDiCreateDeviceInfoList(nullptr, nullptr)) {}
    ~DeviceSet() {
        if (set_ != INVALID_HANDLE_VALUE) {
            SetupDiDestroyDeviceInfoList(set_);
        }
    }
    DeviceSet(const DeviceSet&) = delete;
    DeviceSet& operator=(const DeviceSet&) = delete;

    HDEVINFO get() const { return set_; }

private:
    HDEVINFO set_;
};

} // namespace

std::optional<std::string> locationPath(WindowsHidSystem& system, HDEVINFO set,
                                        const SP_DEVINFO_DATA& device) {
    DeviceSet above;
    HDEVINFO currentSet = set;
    SP_DEVINFO_DATA current = device;
    for (int level = 0; level < kLevels; ++level) {
        std::wstring text;
        switch (firstString(system, currentSet, current, DEVPKEY_Device_LocationPaths,
                            DEVPROP_TYPE_STRING_LIST, text)) {
        case Found::Text:
            return utf8FromWide(text);
        case Found::Unreadable:
            return std::nullopt;
        case Found::Absent:
            break;
        }
        if (above.get() == INVALID_HANDLE_VALUE ||
            firstString(system, currentSet, current, DEVPKEY_Device_Parent, DEVPROP_TYPE_STRING,
                        text) != Found::Text) {
            return std::nullopt;
        }
        SP_DEVINFO_DATA parent{};
        parent.cbSize = sizeof parent;
        if (!system.openDeviceInfo(above.get(), text.c_str(), &parent)) {
            return std::nullopt;
        }
        currentSet = above.get();
        current = parent;
    }
    return std::nullopt;
}

} // namespace velkor
