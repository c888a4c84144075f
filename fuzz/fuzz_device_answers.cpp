#include "fuzz/harness/players.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velkor::fuzz::runDeviceAnswers({data, size});
    return 0;
}
