// The floor of a chunk's cost on Windows: the first 0xFF4D:0xF524 device, opened as the
// program opens it, and plain HidD_SetFeature + HidD_GetFeature pairs on it, with nothing
// else in between. `feature_loop PAIRS FILE` writes each pair's time in microseconds to FILE,
// one a line; scripts/bench --windows runs it under Wine beside the programs. With
// --overlapped, each transfer is an overlapped IOCTL_HID_SET_FEATURE or IOCTL_HID_GET_FEATURE
// waited for on its event instead, the calls a transfer with a time-out takes.

#include <windows.h>

#include <hidclass.h>
#include <setupapi.h>
// The HID header carries no C linkage of its own.
extern "C" {
#include <hidsdi.h>
}

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr USHORT kVendor = 0xFF4D;
constexpr USHORT kProduct = 0xF524;
constexpr std::size_t kReportSize = 25;
constexpr std::uint8_t kReadBattery = 45; // a command that changes nothing on the device
constexpr int kWarmUpPairs = 20;
// The device appears a few tens of milliseconds after Wine's start.
constexpr auto kArrivalWait = 10s;
constexpr auto kArrivalPoll = 20ms;

// Opens the first present HID interface with the wanted vendor and product, passing `flags` on to
// CreateFileW. The caller owns the returned handle; INVALID_HANDLE_VALUE means that no device
// matched or could be opened.
HANDLE openDevice(DWORD flags) {
    GUID hidClass;
    HidD_GetHidGuid(&hidClass);
    const HDEVINFO set =
        SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE found = INVALID_HANDLE_VALUE;
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof(interfaceData);
    for (DWORD index = 0;
         found == INVALID_HANDLE_VALUE &&
         SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &interfaceData);
         ++index) {
        DWORD size = 0;
        // Called without a buffer, this fails as expected but stores the needed size, which
        // depends on the length of the device path.
        SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &size, nullptr);
        std::vector<std::uint8_t> storage(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        // cbSize is the size of the fixed structure, not of the storage with the path; the second
        // call fails on another value.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, size, nullptr,
                                              nullptr)) {
            continue;
        }
        const HANDLE device =
            CreateFileW(detail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
        // Some HID devices, such as keyboards and mice, are held by the system and refuse read and
        // write access, so a failed open only moves on to the next interface.
        if (device == INVALID_HANDLE_VALUE) {
            continue;
        }
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof(attributes);
        if (HidD_GetAttributes(device, &attributes) && attributes.VendorID == kVendor &&
            attributes.ProductID == kProduct) {
            // Setting `found` ends the loop with this handle still open; a device that does not
            // match is closed before the next is tried.
            found = device;
        } else {
            CloseHandle(device);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

using Report = std::array<std::uint8_t, kReportSize>;

// The unnamed event parameter gives both kinds of pair one signature, so main can choose between
// them once, outside the timed code.
bool plainPair(HANDLE device, HANDLE) {
    Report report{};
    // Byte 0 stays zero as the report ID, and the command goes into the last byte, index 24 of 25.
    report[kReportSize - 1] = kReadBattery;
    if (!HidD_SetFeature(device, report.data(), static_cast<ULONG>(report.size()))) {
        return false;
    }
    // Clears the sent command from the buffer and leaves report ID 0 in byte 0, which the get call
    // reads.
    report.fill(0);
    return HidD_GetFeature(device, report.data(), static_cast<ULONG>(report.size())) != FALSE;
}

// Runs one transfer to its end. A set passes outSize 0 and so no output buffer; a get passes 25
// and receives into the same report it hands in.
bool overlappedTransfer(HANDLE device, HANDLE done, DWORD code, Report& report, DWORD outSize) {
    OVERLAPPED request{};
    request.hEvent = done;
    ResetEvent(done);
    const auto size = static_cast<DWORD>(report.size());
    // TRUE means the transfer ended at once, ERROR_IO_PENDING that it is under way. Both go on to
    // the wait, since the event is signalled either way; another error means nothing was started.
    if (!DeviceIoControl(device, code, report.data(), size, outSize != 0 ? report.data() : nullptr,
                         outSize, nullptr, &request) &&
        GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    DWORD moved = 0;
    // The wait has no limit because the driver uses `request` and `report` until the transfer
    // ends, so neither may go out of scope earlier. The event tells only that it ended;
    // GetOverlappedResult tells whether it succeeded.
    return WaitForSingleObject(done, INFINITE) == WAIT_OBJECT_0 &&
           GetOverlappedResult(device, &request, &moved, FALSE);
}

bool overlappedPair(HANDLE device, HANDLE done) {
    Report report{};
    report[kReportSize - 1] = kReadBattery;
    if (!overlappedTransfer(device, done, IOCTL_HID_SET_FEATURE, report, 0)) {
        return false;
    }
    report.fill(0);
    return overlappedTransfer(device, done, IOCTL_HID_GET_FEATURE, report, kReportSize);
}

} // namespace

// Exits with 0 on success, 1 when a timed pair fails, 2 for wrong usage or an output file that
// cannot be written, and 3 when no device appears.
int main(int argc, char** argv) {
    const bool overlapped = argc == 4 && std::string(argv[3]) == "--overlapped";
    if (argc != 3 && !overlapped) {
        std::fprintf(stderr, "usage: feature_loop PAIRS FILE [--overlapped]\n");
        return 2;
    }
    const auto pair = overlapped ? overlappedPair : plainPair;
    // A manual-reset event, which stays signalled after a wait; overlappedTransfer therefore
    // resets it before each request.
    const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const int pairs = std::atoi(argv[1]);
    HANDLE device = INVALID_HANDLE_VALUE;
    // `waited` counts the sleeps only, 500 of 20 ms for the 10 s, so the time spent in openDevice
    // comes on top.
    for (auto waited = 0ms; device == INVALID_HANDLE_VALUE && waited < kArrivalWait;
         waited += kArrivalPoll) {
        // The handle's mode has to match the chosen pair: overlapped requests need
        // FILE_FLAG_OVERLAPPED, while the plain calls use a synchronous handle.
        device = openDevice(overlapped ? FILE_FLAG_OVERLAPPED : 0);
        if (device == INVALID_HANDLE_VALUE) {
            std::this_thread::sleep_for(kArrivalPoll);
        }
    }
    if (device == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "feature_loop: no device\n");
        return 3;
    }
    // Warm-up pairs are neither timed nor checked; a lasting failure shows up in the first timed
    // pair.
    for (int i = 0; i < kWarmUpPairs; ++i) {
        pair(device, done);
    }
    std::vector<long long> micros;
    // Reserved up front so that no reallocation falls between two pairs.
    micros.reserve(static_cast<std::size_t>(pairs));
    for (int i = 0; i < pairs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!pair(device, done)) {
            std::fprintf(stderr, "feature_loop: pair %d failed (error %lu)\n", i, GetLastError());
            return 1;
        }
        micros.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count());
    }
    CloseHandle(device);
    // The file is written only after the last pair, which keeps disk work out of the measured run.
    FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "feature_loop: cannot write %s\n", argv[2]);
        return 2;
    }
    for (const long long value : micros) {
        std::fprintf(out, "%lld\n", value);
    }
    // fclose writes out what is still buffered, so a full disk may show only here.
    return std::fclose(out) == 0 ? 0 : 2;
}
