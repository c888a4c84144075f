#pragma once

#include "protocol/report.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace velkor::sim {

inline constexpr std::size_t kProgramMemorySize = 0x20000;
inline constexpr std::size_t kPageSize = 2048;
inline constexpr std::size_t kConfigCells = 0x10000;

// Ways to make the device misbehave. A count applies to that many of the next events.
struct Faults {
    int failSends = 0;
    int failReads = 0;
    int busyAnswers = 0;
    std::uint8_t busyStatus = 5;
    int commandCodeAnswers = 0; // status equal to the command code
    int corruptEchoes = 0;
    bool corruptEveryEcho = false;
    int corruptChecksums = 0;
    bool corruptEveryChecksum = false;
    int failedErases = 0; // the erase answer says an area stayed unerased
    int featureLength = 25;
    int unplugAfterCommands = 0; // 0: never; N: gone once the Nth command has been received
    int unplugBeforeCommand = 0; // 0: never; N: gone as the Nth command arrives, not taking it
    // The complete mark of an update under way is confirmed but not kept: cell 254 reads as
    // the under-way mark again, as firmware that refused the image it was given would have it.
    bool dropCompleteMark = false;

    // Where the counted faults above apply: only to transfers of this command (0: of every
    // command), and only from its (startAfter + 1)th request on.
    std::uint8_t onlyCommand = 0;
    int startAfter = 0;

    // What a corrupt echo or checksum changes: the echo's data byte Data[echoByte] (0 to 15)
    // is XORed with echoMask, the 16-bit checksum (low byte answered in P1, high in P2) with
    // checksumMask. A zero mask corrupts nothing.
    std::size_t echoByte = 0;
    std::uint8_t echoMask = 0x01;
    std::uint16_t checksumMask = 0x0100;
    // The answer of a failed erase, P1 and P2 (0xFF in both means erased).
    std::array<std::uint8_t, 2> failedEraseAnswer{0xFF, 0xFE};
};

// The device's side of the protocol. Safe to drive from another thread (the umockdev
// handler runs on one).
class SimulatedDevice {
public:
    SimulatedDevice();

    // Protocol side.
    int featureReportLength() const;
    bool receive(std::span<const std::uint8_t> report);
    bool answer(std::span<std::uint8_t> report);
    std::vector<std::uint8_t> reportDescriptor() const;

    // Test side.
    void setFaults(const Faults& faults);
    std::vector<CommandReport> received() const;
    // Requests taken so far, recorded or not.
    std::size_t receivedCount() const;
    std::vector<std::uint8_t> programMemory(std::size_t begin, std::size_t end) const;
    std::uint8_t cell(std::uint16_t address) const;
    void setCell(std::uint16_t address, std::uint8_t value);
    void setBatteryRaw(std::uint16_t raw);
    void setSerial(const std::vector<std::uint8_t>& twelveBytes);
    void setVersion(const std::vector<std::uint8_t>& fiveBytes);
    // The version text of the image the host writes. The image's bytes are opaque, so the
    // device is told rather than reading it: the version becomes this one when an update
    // under way is marked complete. Unset, an update leaves the version as it was.
    void setImageVersion(const std::vector<std::uint8_t>& fiveBytes);
    bool hasImageVersion() const;
    void setWriteBits(bool set);
    // The option byte answered in P4 (0xE0 with the write bits set, 0 without), until the
    // next command that changes the bits.
    void setOptionByte(std::uint8_t value);
    // The option bytes answered before it, in P1 to P3 (0 unless set; an erased option byte
    // reads 0xFF).
    void setLeadingOptionBytes(std::array<std::uint8_t, 3> values);
    // The status byte the answer to a finished command carries (0 unless set).
    void setFinishedStatus(Command command, std::uint8_t status);
    bool writeBitsSet() const;
    bool pluggedIn() const;
    void setPluggedIn(bool plugged);
    // Each transfer (a report received or answered) takes one frame of this length, as the
    // bus schedules a real device's: transfers end on frame boundaries, one per frame, so a
    // host that comes back within the frame loses no time and a late one waits for the next.
    void setTransferTime(std::chrono::microseconds duration);
    // Whether received() keeps every request (on by default; long runs turn it off).
    void setRecording(bool on);
    // Called, outside the device's lock, when an unplug knob fires.
    void setUnplugHandler(std::function<void()> handler);

private:
    void takeTransferTime();
    // Whether the counted faults apply to the `ordinal`th request of `command`.
    bool armed(std::uint8_t command, std::size_t ordinal) const;
    bool consumeIfArmed(int& count, std::uint8_t command, std::size_t ordinal);
    // A request the device has taken: counted, recorded and carried out.
    void take(const CommandReport& request);
    void execute(const CommandReport& request);
    void programChunk(const CommandReport& request);

    mutable std::mutex mutex_;
    Faults faults_;
    std::vector<CommandReport> received_;
    CommandReport answer_{};
    std::uint8_t lastCommand_ = 0;
    std::size_t receivedCount_ = 0;
    std::size_t matched_ = 0; // requests received of the faults' command
    std::array<std::uint8_t, 256> finishedStatus_{};
    std::vector<std::uint8_t> program_;
    std::vector<std::uint8_t> cells_;
    std::uint16_t batteryRaw_ = 0x0E10;
    std::vector<std::uint8_t> serial_;
    std::vector<std::uint8_t> version_;
    std::vector<std::uint8_t> imageVersion_;
    std::uint8_t optionByte_ = 0xE0;
    std::array<std::uint8_t, 3> leadingOptionBytes_{};
    bool pluggedIn_ = true;
    std::function<void()> onUnplug_;
    std::chrono::microseconds transferTime_{0};
    std::chrono::steady_clock::time_point frameOrigin_;
    std::chrono::steady_clock::time_point lastFrameEnd_;
    bool recording_ = true;
};

} // namespace velkor::sim
