#pragma once

#include <functional>
#include <string_view>

class QObject;
class QProcess;

// How the command's children of update --all and --each are kept from the terminal's
// interrupts and told by their parent to stop, one file per platform. Qt Core only.
namespace velkor::cli {

// What the parent writes on a child's standard input to stop its update at the next chunk
// boundary, as a second interrupt would.
inline constexpr std::string_view kStopLine = "stop\n";

// Makes `process`, not started yet, a child that the terminal's interrupts do not reach: they
// come to this program alone, which decides what becomes of its children.
void keepInterruptsFromChild(QProcess& process);

// From now on, while `owner` lives, each line on standard input runs `onStop` on the thread of
// `owner`'s event loop. The input's end (the parent is gone) asks nothing: the update goes on.
void watchParentStops(QObject* owner, std::function<void()> onStop);

} // namespace velkor::cli
