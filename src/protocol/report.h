#pragma once

#include "hid/report_buffer.h"

#include <cstddef>
#include <cstdint>

namespace velkor {

// The layout of a feature report, the same in both directions: report ID, four parameter
// bytes, sixteen data bytes, the marker, two unused bytes and the command or status byte.
namespace report {
inline constexpr std::size_t kReportId = 0;
inline constexpr std::size_t kP1 = 1;
inline constexpr std::size_t kP2 = 2;
inline constexpr std::size_t kP3 = 3;
inline constexpr std::size_t kP4 = 4;
inline constexpr std::size_t kData = 5; // Data[0]; Data[k] is kData + k
inline constexpr std::size_t kDataSize = 16;
inline constexpr std::size_t kMarker = 21;
inline constexpr std::size_t kStatus = 24; // the command code going out, the status coming back

constexpr std::size_t data(std::size_t k) {
    return kData + k;
}
} // namespace report

// Every command the host sends; no other code goes out.
enum class Command : std::uint8_t {
    ReadSerial = 9,
    ReadOptionBytes = 19,
    WriteNumber = 20,
    EraseFlash = 25,
    EraseChip = 28,
    ReadBattery = 45,
    EepromWrite = 63,
    EraseOptionBits = 65,
    ProgramChunk = 68,
    EepromRead = 71,
    ReadVersion = 75,
    SetWriteBits = 77,
};

// P1 of every CmdWriteNumber the host sends.
inline constexpr std::uint8_t kWriteNumberP1 = 0x82;

constexpr std::uint8_t code(Command command) {
    return static_cast<std::uint8_t>(command);
}

} // namespace velkor
