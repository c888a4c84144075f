#pragma once

#include <windows.h>

#include <chrono>
#include <memory>
#include <setupapi.h>

namespace velkor {

// The system calls through which the HID backend opens devices and moves feature reports: the
// system's own here, a test's where an open must fail or a transfer hang without a device.
// Each sets the thread's last error as the system call does.
class WindowsHidSystem {
public:
    virtual ~WindowsHidSystem() = default;

    // CreateFileW of an existing device, shared for reading and writing.
    virtual HANDLE openDevice(const wchar_t* path, DWORD access, DWORD flags);
    virtual BOOL deviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out,
                                 DWORD outSize, OVERLAPPED* request);
    virtual DWORD waitFor(HANDLE event, DWORD milliseconds);
    virtual BOOL cancel(HANDLE device, OVERLAPPED* request);
    // GetOverlappedResult of an ended request, without waiting. A feature read's count is of
    // the bytes that came from the device: report 0's leading ID byte, the host's, is not one.
    virtual BOOL result(HANDLE device, OVERLAPPED* request, DWORD* bytes);
    // SetupDiGetDevicePropertyW of one device of a set. A property the device lacks fails with
    // ERROR_NOT_FOUND and the type DEVPROP_TYPE_EMPTY; a buffer too small for it fails with
    // ERROR_INSUFFICIENT_BUFFER and the bytes it needs in `required`, which a success sets to the
    // bytes written.
    virtual BOOL deviceProperty(HDEVINFO set, SP_DEVINFO_DATA* device, const DEVPROPKEY* key,
                                DEVPROPTYPE* type, BYTE* buffer, DWORD size, DWORD* required);
    // SetupDiOpenDeviceInfoW: the device of that instance ID, added to `set`.
    virtual BOOL openDeviceInfo(HDEVINFO set, const wchar_t* instanceId, SP_DEVINFO_DATA* device);
    // The clock the quiet spell after a timed-out transfer runs on.
    virtual std::chrono::steady_clock::time_point now();

    // The system's own calls.
    static std::shared_ptr<WindowsHidSystem> real();
};

} // namespace velkor
