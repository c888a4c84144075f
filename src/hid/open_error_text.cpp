#include "hid/open_error_text.h"

namespace velkor {

std::string openErrorLine(const std::string& path, const OpenError& error) {
    switch (error.failure) {
    case OpenFailure::None:
        return {};
    case OpenFailure::NoAccess:
        return "Нет доступа к " + path + ": установите правило udev (см. README)";
    case OpenFailure::Busy:
        return error.holder.empty() ? "Устройство " + path + " занято другой программой"
                                    : "Устройство " + path + " занято программой " + error.holder;
    case OpenFailure::Gone:
        return "Не удалось открыть " + path + ": устройство отключено";
    case OpenFailure::Other:
        break;
    }
    return "Не удалось открыть " + path;
}

std::string openErrorStatus(const OpenError& error) {
    switch (error.failure) {
    case OpenFailure::None:
        return {};
    case OpenFailure::NoAccess:
        // The log cuts long lines at its edge; the status line has room for the remedy.
        return "Нет доступа: установите правило udev";
    case OpenFailure::Busy:
        return "Устройство занято другой программой";
    case OpenFailure::Gone:
    case OpenFailure::Other:
        break;
    }
    return "Устройство недоступно";
}

} // namespace velkor
