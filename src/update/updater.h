#pragma once

#include "device/dialogs.h"
#include "device/exchange.h"
#include "device/memory.h"
#include "device/state.h"
#include "device/timers.h"
#include "device/view.h"
#include "update/firmware_image.h"

#include <cstdint>

namespace velkor {

// Device addresses of the image area.
inline constexpr std::int32_t kUpdateStart = 0x6000;
inline constexpr std::int32_t kUpdateEnd = 0x20000;
inline constexpr std::int32_t kSlices = 64;     // programming events per update
inline constexpr std::int32_t kChunkBytes = 16; // image bytes per chunk request
inline constexpr std::int32_t kSliceBytes = (kUpdateEnd - kUpdateStart) / kSlices;

static_assert(kUpdateEnd - kUpdateStart == static_cast<std::int32_t>(kFirmwareImageSize));
// The slice loop counts bytes and checks the end address only between slices.
static_assert(kSliceBytes % kChunkBytes == 0 && kSliceBytes * kSlices == kUpdateEnd - kUpdateStart);

// One update: the start erases the image area and marks the update under way, then timer
// events write one slice each, and a last event marks the firmware complete.
class Updater {
public:
    Updater(SharedState& state, View& view, Timers& timers, Dialogs& dialogs,
            CommandExchange& exchange, DeviceMemory& memory);

    void start();        // B1's click
    void programSlice(); // Timer2's event
    void complete();     // Timer3's event

private:
    enum class ChunkOutcome {
        Confirmed, // the device took the chunk and its checksum matches
        Failed,    // the programming ends with a failure line
        Aborted,   // an error was raised: the programming ends silently
    };

    // False when the erase answer shows the area was not erased.
    bool erase();
    ChunkOutcome programChunk();
    // Puts the next chunk into OutReport; returns the host's checksum of it.
    std::uint16_t fillChunk();

    SharedState& state_;
    View& view_;
    Timers& timers_;
    Dialogs& dialogs_;
    CommandExchange& exchange_;
    DeviceMemory& memory_;
};

} // namespace velkor
