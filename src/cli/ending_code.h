#pragma once

#include "cli/exit_code.h"
#include "update/updater.h"

#include <optional>
#include <string>
#include <string_view>

namespace velkor::cli {

// The command's exit status after an update that ended so.
ExitCode endingCode(UpdateEnding ending);

// Whether --retry updates a device again after an update that ended so: a failed erase, chunk
// or complete mark, which a new attempt may get through. Not the write bits, which another
// erase would find unset again; not a removal, another device or a stop.
bool worthRetrying(UpdateEnding ending);

// The ending an update result's "ending" names (endingName), or none.
std::optional<UpdateEnding> endingNamed(std::string_view name);

// "Повтор обновления: попытка 2 из 3": told before `attempt` of `attempts` starts.
std::string retryText(int attempt, int attempts);

// What the command tells of an update that ended so; `outcome` has the chunk and the under-way
// mark the message names. Empty for an ending the command never tells.
std::string endingText(UpdateEnding ending, const UpdateOutcome& outcome);

} // namespace velkor::cli
