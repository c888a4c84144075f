#include "app/start_error.h"

#include <iostream>

namespace velkor {

void tellStartError(const std::string& text) {
    std::cerr << text << '\n';
}

} // namespace velkor
