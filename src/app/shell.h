#pragma once

#include "hid/backend.h"

#include <functional>
#include <memory>

namespace velkor::ui {
class MainWindow;
}

namespace velkor {

// The process from start to exit: the instance guard first, the refusal box or the window
// on the given HID backend, the event loop, and the guard released before the window goes.
// `attach` wires the backend's change notices to the window's HID layer. `--trace FILE`
// records the session there; `--journal FILE` appends a line there for each update. Returns 0,
// or 2 when the trace file cannot be created or an option has no file.
int runShell(int argc, char* argv[],
             const std::function<std::unique_ptr<HidBackend>()>& makeBackend,
             const std::function<void(ui::MainWindow&, HidBackend&)>& attach);

} // namespace velkor
