#include "hid/windows/hid_backend.h"

#include "files/windows/wide_text.h"
#include "hid/device_lock.h"
#include "hid/feature_read.h"
#include "hid/windows/hid_system.h"
#include "hid/windows/location_path.h"

#include <windows.h>

#include <dbt.h>
#include <hidclass.h>
#include <setupapi.h>
// The HID headers carry no C linkage of their own, and hidsdi.h brings the types hidpi.h uses.
// clang-format off
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

namespace velkor {

namespace {

GUID hidInterfaceClass() {
    GUID guid;
    HidD_GetHidGuid(&guid);
    return guid;
}

// A handle closed when it goes.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() {
        if (valid()) {
            CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

HANDLE openDevice(WindowsHidSystem& system, const std::string& path, DWORD access,
                  DWORD flags = 0) {
    return system.openDevice(wideFromUtf8(path).c_str(), access, flags);
}

std::optional<HIDP_CAPS> capabilities(HANDLE device) {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(device, &preparsed)) {
        return std::nullopt;
    }
    HIDP_CAPS caps{};
    const NTSTATUS status = HidP_GetCaps(preparsed, &caps);
    HidD_FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS) {
        return std::nullopt;
    }
    return caps;
}

DWORD milliseconds(std::chrono::milliseconds duration) {
    return static_cast<DWORD>(duration.count());
}

// IOCTL_HID_GET_FEATURE counts the bytes that came from the device. Of report 0 (a device
// without report IDs) the leading ID byte is the host's and not among them, so a whole report
// counts one short of its length: added back, as the other platforms count it. An empty answer
// stays empty.
std::size_t featureBytesRead(std::uint8_t reportId, std::size_t counted, std::size_t length) {
    const std::size_t withId = reportId == 0 && counted > 0 ? counted + 1 : counted;
    return std::min(withId, length);
}

// One feature transfer's buffer and OVERLAPPED, which the system owns until the transfer ends.
struct Transfer {
    OVERLAPPED request{};
    CommandReport buffer{};
    Handle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

// Feature transfers on one overlapped handle, shared with others, each waited for at most
// kFeatureTransferTimeout, none asked for during the quiet spell after one that timed out.
class WindowsConnection final : public HidConnection {
public:
    WindowsConnection(std::shared_ptr<WindowsHidSystem> system, HANDLE device,
                      std::unique_ptr<DeviceLock> claim)
        : system_(std::move(system)), claim_(std::move(claim)), device_(device),
          transfer_(std::make_unique<Transfer>()) {}

    ~WindowsConnection() override {
        // The system may write into a transfer that never ended even after the handle is
        // closed: its memory is never given back.
        static_cast<void>(stuck_.release());
    }
    WindowsConnection(const WindowsConnection&) = delete;
    WindowsConnection& operator=(const WindowsConnection&) = delete;

    int featureReportLength() override {
        if (!length_) {
            const std::optional<HIDP_CAPS> caps = capabilities(device_.get());
            length_ = caps ? caps->FeatureReportByteLength : 0;
        }
        return *length_;
    }

    bool setFeature(std::span<const std::uint8_t> report) override {
        if (!transfer_ || report.empty() || report.size() > kReportSize) {
            return false;
        }
        std::copy(report.begin(), report.end(), transfer_->buffer.begin());
        const auto size = static_cast<DWORD>(report.size());
        return run(IOCTL_HID_SET_FEATURE, size, 0).has_value();
    }

    // The count is the system's, with report 0's ID byte: how many bytes of the report came.
    std::optional<std::size_t> getFeature(std::span<std::uint8_t> report) override {
        return readFeature(report, [this](std::span<std::uint8_t> buffer) {
            std::optional<std::size_t> came;
            if (transfer_) {
                std::copy(buffer.begin(), buffer.end(), transfer_->buffer.begin());
                const auto size = static_cast<DWORD>(buffer.size());
                came = run(IOCTL_HID_GET_FEATURE, size, size);
            }
            if (came && transfer_) {
                came = featureBytesRead(buffer.front(), *came, buffer.size());
                std::copy_n(transfer_->buffer.begin(), *came, buffer.begin());
            }
            return came;
        });
    }

private:
    // The bytes the transfer moved, or nothing when it failed or did not end in time.
    std::optional<std::size_t> run(DWORD code, DWORD inSize, DWORD outSize) {
        Transfer& transfer = *transfer_;
        if (!transfer.done.valid()) {
            return std::nullopt;
        }
        if (quietUntil_) {
            if (system_->now() < *quietUntil_) {
                return std::nullopt;
            }
            quietUntil_.reset();
        }
        ResetEvent(transfer.done.get());
        transfer.request = OVERLAPPED{};
        transfer.request.hEvent = transfer.done.get();
        void* const out = outSize != 0 ? transfer.buffer.data() : nullptr;
        if (!system_->deviceIoControl(device_.get(), code, transfer.buffer.data(), inSize, out,
                                      outSize, &transfer.request)) {
            if (GetLastError() != ERROR_IO_PENDING) {
                return std::nullopt;
            }
            if (system_->waitFor(transfer.done.get(), milliseconds(kFeatureTransferTimeout)) !=
                WAIT_OBJECT_0) {
                system_->cancel(device_.get(), &transfer.request);
                if (system_->waitFor(transfer.done.get(), milliseconds(kCancelWait)) !=
                    WAIT_OBJECT_0) {
                    stuck_ = std::move(transfer_);
                }
                // Counted from here, not from the request, or the spell would be over before
                // it began.
                quietUntil_ = system_->now() + kQuietSpell;
                return std::nullopt;
            }
        }
        DWORD bytes = 0;
        if (!system_->result(device_.get(), &transfer.request, &bytes)) {
            return std::nullopt;
        }
        return bytes;
    }

    std::shared_ptr<WindowsHidSystem> system_;
    std::unique_ptr<DeviceLock> claim_; // let go after the handle is closed
    Handle device_;
    std::unique_ptr<Transfer> transfer_; // none once a transfer would not end
    std::unique_ptr<Transfer> stuck_;
    std::optional<std::chrono::steady_clock::time_point> quietUntil_;
    std::optional<int> length_;
};

// Input reports read on a handle of its own, on a thread of its own, until destroyed.
class WindowsReader final : public InputReader {
public:
    WindowsReader(HANDLE device, std::size_t reportLength, InputReportHandler onReport)
        : device_(device), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          thread_([this, reportLength, onReport = std::move(onReport)] {
              read(reportLength, onReport);
          }) {}

    ~WindowsReader() override {
        SetEvent(stop_.get());
        thread_.join();
    }

private:
    void read(std::size_t reportLength, const InputReportHandler& onReport) {
        Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        std::vector<std::uint8_t> buffer(reportLength);
        for (;;) {
            OVERLAPPED request{};
            request.hEvent = done.get();
            ResetEvent(done.get());
            DWORD got = 0;
            if (!ReadFile(device_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                          &request) &&
                GetLastError() != ERROR_IO_PENDING) {
                return; // the device is gone
            }
            const HANDLE waits[] = {done.get(), stop_.get()};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIoEx(device_.get(), &request);
                GetOverlappedResult(device_.get(), &request, &got, TRUE);
                return;
            }
            if (!GetOverlappedResult(device_.get(), &request, &got, FALSE)) {
                return;
            }
            onReport(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + got));
        }
    }

    Handle device_;
    Handle stop_;
    std::thread thread_;
};

// What CreateFile's refusal means here. Access denied even without access rights is nothing a
// user could fix: Other.
OpenFailure failureOfOpen(DWORD error) {
    switch (error) {
    case ERROR_SHARING_VIOLATION:
        return OpenFailure::Busy;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
        return OpenFailure::Gone;
    default:
        return OpenFailure::Other;
    }
}

constexpr const wchar_t* kNoticeClass = L"VelkorHidNotices";

} // namespace

// A message-only window: it receives device-change messages on the thread that made it.
struct WindowsHidBackend::Notices {
    HWND window = nullptr;
    HDEVNOTIFY registration = nullptr;
    std::function<void()> notice;

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_DEVICECHANGE) {
            auto* self = reinterpret_cast<Notices*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            // Node changes, and the HID interfaces' own arrivals and removals, which reach a
            // message-only window where broadcasts do not.
            if (self != nullptr && self->notice &&
                (wParam == DBT_DEVNODES_CHANGED || wParam == DBT_DEVICEARRIVAL ||
                 wParam == DBT_DEVICEREMOVECOMPLETE)) {
                self->notice();
            }
            return TRUE;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

HANDLE WindowsHidSystem::openDevice(const wchar_t* path, DWORD access, DWORD flags) {
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       flags, nullptr);
}

BOOL WindowsHidSystem::deviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out,
                                       DWORD outSize, OVERLAPPED* request) {
    return DeviceIoControl(device, code, in, inSize, out, outSize, nullptr, request);
}

DWORD WindowsHidSystem::waitFor(HANDLE event, DWORD milliseconds) {
    return WaitForSingleObject(event, milliseconds);
}

BOOL WindowsHidSystem::cancel(HANDLE device, OVERLAPPED* request) {
    return CancelIoEx(device, request);
}

BOOL WindowsHidSystem::result(HANDLE device, OVERLAPPED* request, DWORD* bytes) {
    return GetOverlappedResult(device, request, bytes, FALSE);
}

BOOL WindowsHidSystem::deviceProperty(HDEVINFO set, SP_DEVINFO_DATA* device, const DEVPROPKEY* key,
                                      DEVPROPTYPE* type, BYTE* buffer, DWORD size,
                                      DWORD* required) {
    return SetupDiGetDevicePropertyW(set, device, key, type, buffer, size, required, 0);
}

BOOL WindowsHidSystem::openDeviceInfo(HDEVINFO set, const wchar_t* instanceId,
                                      SP_DEVINFO_DATA* device) {
    return SetupDiOpenDeviceInfoW(set, instanceId, nullptr, 0, device);
}

std::chrono::steady_clock::time_point WindowsHidSystem::now() {
    return std::chrono::steady_clock::now();
}

std::shared_ptr<WindowsHidSystem> WindowsHidSystem::real() {
    return std::make_shared<WindowsHidSystem>();
}

WindowsHidBackend::WindowsHidBackend() : WindowsHidBackend(WindowsHidSystem::real()) {}

WindowsHidBackend::WindowsHidBackend(std::shared_ptr<WindowsHidSystem> system)
    : system_(std::move(system)), notices_(std::make_unique<Notices>()) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &Notices::procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kNoticeClass;
    RegisterClassExW(&windowClass); // fails harmlessly when a second backend registers again
    notices_->window = CreateWindowExW(0, kNoticeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       instance, nullptr);
    if (notices_->window == nullptr) {
        return;
    }
    SetWindowLongPtrW(notices_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(notices_.get()));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = hidInterfaceClass();
    notices_->registration =
        RegisterDeviceNotificationW(notices_->window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

WindowsHidBackend::~WindowsHidBackend() {
    if (notices_->registration != nullptr) {
        UnregisterDeviceNotification(notices_->registration);
    }
    if (notices_->window != nullptr) {
        DestroyWindow(notices_->window);
    }
}

void WindowsHidBackend::setChangeNotice(std::function<void()> notice) {
    notices_->notice = std::move(notice);
}

void* WindowsHidBackend::noticeWindow() const {
    return notices_->window;
}

std::vector<HidDeviceInfo> WindowsHidBackend::list() {
    GUID hidClass = hidInterfaceClass();
    HDEVINFO set =
        SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::vector<HidDeviceInfo> devices;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &interfaceData)) {
            break;
        }
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            continue;
        }
        std::unique_ptr<void, decltype(&std::free)> memory(std::malloc(size), &std::free);
        auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(memory.get());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, size, nullptr,
                                              &device)) {
            continue;
        }
        std::string path = utf8FromWide(detail->DevicePath);
        std::optional<DeviceAttributes> attributes = identify(path);
        devices.push_back({std::move(path), attributes, locationPath(*system_, set, device)});
    }
    SetupDiDestroyDeviceInfoList(set);
    return devices;
}

// A handle without access rights is enough for the attributes, even of a device that
// another program holds exclusively.
std::optional<DeviceAttributes> WindowsHidBackend::identify(const std::string& path) {
    const Handle device(openDevice(*system_, path, 0));
    if (!device.valid()) {
        return std::nullopt;
    }
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(device.get(), &attributes)) {
        return std::nullopt;
    }
    return DeviceAttributes{attributes.VendorID, attributes.ProductID};
}

std::unique_ptr<HidConnection> WindowsHidBackend::open(const std::string& path, OpenError& error) {
    error = {};
    std::unique_ptr<DeviceLock> claim = DeviceLock::take(path, error);
    if (!claim) {
        return nullptr;
    }
    HANDLE device = openDevice(*system_, path, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
    // Feature reports need no access rights: a device refused for reading and writing (a
    // collection the system reserves, a security product's policy) is opened without them.
    if (device == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        device = openDevice(*system_, path, 0, FILE_FLAG_OVERLAPPED);
    }
    if (device == INVALID_HANDLE_VALUE) {
        error.failure = failureOfOpen(GetLastError());
        return nullptr;
    }
    return std::make_unique<WindowsConnection>(system_, device, std::move(claim));
}

std::unique_ptr<InputReader> WindowsHidBackend::startReader(const std::string& path,
                                                            InputReportHandler onReport) {
    const HANDLE device = openDevice(*system_, path, GENERIC_READ, FILE_FLAG_OVERLAPPED);
    if (device == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    const std::optional<HIDP_CAPS> caps = capabilities(device);
    if (!caps || caps->InputReportByteLength == 0) {
        CloseHandle(device);
        return nullptr;
    }
    return std::make_unique<WindowsReader>(device, caps->InputReportByteLength,
                                           std::move(onReport));
}

} // namespace velkor
