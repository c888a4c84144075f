#include "cli/verification.h"

#include "cli/output.h"
#include "update/firmware_version.h"

namespace velkor::cli {

namespace {

const std::string kCheckLead = "Проверка после обновления: устройство сообщает ";

std::string reportedVersion(const std::optional<std::string>& version) {
    return version ? "версию " + printable(*version) : std::string("версию без номера");
}

} // namespace

bool Verification::versionMatches() const {
    return version == kFirmwareVersion;
}

std::optional<Verification> verificationOf(const PollReading& reading) {
    if (!reading.firmwareShown) {
        return std::nullopt;
    }
    return Verification{reading.version, reading.complete};
}

// The mark is told only beside a version number: without one the poll does not read it as
// the firmware's state.
std::string unverifiedText(const Verification& verification) {
    const std::string image(kFirmwareVersion);
    if (verification.versionMatches()) {
        return kCheckLead + reportedVersion(verification.version) +
               ", но нет метки полной прошивки";
    }
    std::string text = kCheckLead + reportedVersion(verification.version) + ", а не " + image;
    if (verification.version && !verification.complete) {
        text += ", и нет метки полной прошивки";
    }
    return text;
}

std::string unverifiedDeviceText(const std::string& node,
                                 const std::optional<std::string>& versionAfter) {
    return printable(node) + ": после обновления устройство не сообщает " +
           std::string(kFirmwareVersion) + " с меткой полной прошивки (" +
           (versionAfter ? "версия " + printable(*versionAfter)
                         : std::string("версия без номера")) +
           ")";
}

} // namespace velkor::cli
