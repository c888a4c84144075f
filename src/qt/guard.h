#pragma once

#include <functional>
#include <string>

namespace velkor {

// The boundary between Qt's event loop and the core: runs `call` so that no exception
// escapes, handing an escaping error's text to `tell` (the front end's error box).
void runGuarded(const std::function<void()>& call,
                const std::function<void(const std::string& error)>& tell) noexcept;

} // namespace velkor
