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

    void button2Click();   // erase the chip
    void button3Click();   // erase the option bits
    void button4Click();   // write the number; the poll reads the serial number again
    void b5Click();        // set the write bits
    void button6Click();   // read the version; leaves Data[12] for the next command
    void checkBox1Click(); // the service word follows C5
    void timer4Timer();    // set the write bits once per enabling

private:
    void setWriteBitsRequest();

    SharedState& state_;
    View& view_;
    Timers& timers_;
    CommandExchange& exchange_;
    DeviceMemory& memory_;
};

} // namespace velkor
