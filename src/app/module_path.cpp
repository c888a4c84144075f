#include "app/module_path.h"

#include <algorithm>

namespace velkor {

namespace {

bool isContinuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

} // namespace

std::string modulePathFrom(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    std::size_t characters = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (isContinuationByte(path[i])) {
            continue;
        }
        if (characters == kModulePathCharacters) {
            path.resize(i);
            break;
        }
        ++characters;
    }
    return path;
}

} // namespace velkor
