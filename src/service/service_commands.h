#pragma once

#include "device/exchange.h"
#include "device/memory.h"
#include "device/state.h"
#include "device/timers.h"
#include "device/view.h"

namespace velkor {

// The hidden service controls, each sending one configuration command. None of them looks
// at the answer. An error of the exchange (no device) is left to the caller, except for the
// check box, whose block write absorbs it.
class ServiceCommands {
public:
    ServiceCommands(SharedState& state, View& view, Timers& timers, CommandExchange& exchange,
                    DeviceMemory& memory);

    // The handlers of the service buttons, the service check box and the service timer.
    void eraseChip();
    void eraseOptionBits();
    void writeNumber(); // the poll reads the serial number again
    void setWriteBits();
    void readVersion();       // leaves Data[12] for the next command
    void writeServiceWord();  // the service word follows the service check box
    void serviceTimerEvent(); // sets the write bits once per enabling

private:
    void setWriteBitsRequest();

    SharedState& state_;
    View& view_;
    Timers& timers_;
    CommandExchange& exchange_;
    DeviceMemory& memory_;
};

} // namespace velkor
