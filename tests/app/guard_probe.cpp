#include "app/instance_guard.h"
#include "app/module_path.h"

#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

// A start that does only what the product does first: take the guard for its own path.
// It waits at the gate (a shared lock on a file the test holds exclusively) so that many
// starts reach the guard at the same moment. Admitted, it leaves a mark file named after its
// pid and stays until killed; refused, it exits 0.
//   guard_probe <gate file> <mark directory>
int main(int argc, char* argv[]) {
    using namespace std::chrono_literals;
    if (argc != 3) {
        return 2;
    }
    const int gate = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (gate < 0 || flock(gate, LOCK_SH) != 0) {
        return 2;
    }
    velkor::InstanceGuard guard;
    if (!guard.tryAcquire(velkor::modulePathFrom(velkor::executablePath()), 50ms)) {
        return 0;
    }
    const std::string mark = std::string(argv[2]) + "/admitted-" + std::to_string(getpid());
    close(open(mark.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    for (;;) {
        pause();
    }
}
