#pragma once

#include <functional>

class QObject;

namespace velkor {

class LinuxHidBackend;
class WindowsHidBackend;

// Makes the platform backend's device-change notices ask for `scan` in the event loop for as
// long as `owner` lives; the backend outlives it. Each platform's file defines its own.
//
// Linux: the udev monitor's descriptor, watched in the loop; the notices that are there when
// it turns readable are taken together and ask for one scan.
void watchChangeNotices(QObject* owner, LinuxHidBackend& backend, std::function<void()> scan);
// Windows: the backend's notice window calls on the GUI thread by itself.
void watchChangeNotices(QObject* owner, WindowsHidBackend& backend, std::function<void()> scan);

} // namespace velkor
