#include "fuzz/harness/players.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velkor::fuzz::runReportDescriptor({data, size});
    return 0;
}
