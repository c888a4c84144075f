#include <gtest/gtest.h>

#include <sched.h>
#include <sys/prctl.h>

// One CPU and the finest timer slack, before any testbed exists: the product and umockdev's
// handler thread then hand each transfer over without slow cross-CPU wake-ups, and a whole
// update takes seconds. The product inherits both.
int main(int argc, char* argv[]) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    sched_setaffinity(0, sizeof one, &one);
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
