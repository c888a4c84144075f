#include "cli/node_name.h"

#include <gtest/gtest.h>

// How the command compares a node typed after --device with those the system lists: the fault
// guarded, on Windows a device path typed in another case than the system's listing found no
// device, or waited for ever with --wait.

namespace velkor::cli {
namespace {

struct NodeCase {
    const char* name;
    const char* a;
    const char* b;
    bool sameOnWindows;
    bool sameOnLinux;
};

TEST(SameNodeTest, WindowsPathsCompareCaseBlindLinuxNodesExactly) {
    const NodeCase rows[] = {
        {"the same path",
         R"(\\?\hid#vid_ff4d&pid_f524#7&1b2c3d4e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
         R"(\\?\hid#vid_ff4d&pid_f524#7&1b2c3d4e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
         true, true},
        {"the same path in another case",
         R"(\\?\hid#vid_ff4d&pid_f524#7&1b2c3d4e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
         R"(\\?\HID#VID_FF4D&PID_F524#7&1B2C3D4E&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030})",
         true, false},
        {"another device's path",
         R"(\\?\hid#vid_ff4d&pid_f524#7&1b2c3d4e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
         R"(\\?\hid#vid_ff4d&pid_f524#7&1b2c3d4e&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030})",
         false, false},
        {"one path the start of the other", "/dev/hidraw1", "/dev/hidraw10", false, false},
        {"Cyrillic in another case", R"(\\?\hid#пинцет-велкор)", R"(\\?\HID#ПИНЦЕТ-ВЕЛКОР)", true,
         false},
        {"an accent is no case", R"(\\?\hid#é)", R"(\\?\hid#e)", false, false},
        {"no linguistic folding", R"(\\?\hid#straße)", R"(\\?\hid#STRASSE)", false, false},
    };
    for (const NodeCase& row : rows) {
#ifdef _WIN32
        EXPECT_EQ(sameNode(row.a, row.b), row.sameOnWindows) << row.name;
#else
        EXPECT_EQ(sameNode(row.a, row.b), row.sameOnLinux) << row.name;
#endif
        EXPECT_EQ(sameNode(row.b, row.a), sameNode(row.a, row.b)) << row.name << ", turned round";
    }
}

} // namespace
} // namespace velkor::cli
