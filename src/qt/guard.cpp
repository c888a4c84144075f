#include "qt/guard.h"

#include <exception>

namespace velkor {

void runGuarded(const std::function<void()>& call,
                const std::function<void(const std::string& error)>& tell) noexcept {
    try {
        try {
            call();
        } catch (const std::exception& error) {
            tell(error.what());
        } catch (...) {
            tell("Unknown error");
        }
    } catch (...) {
        // Telling failed too; nothing is left to tell the user with.
    }
}

} // namespace velkor
