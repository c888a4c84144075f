#include "device/report_descriptor.h"
#include "sim/simulated_device.h"

#include <gtest/gtest.h>

#include <vector>

namespace velkor {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ReportDescriptor, LongestFeatureReportWithTheIdByte) {
    const struct {
        const char* label;
        Bytes descriptor;
        int length;
    } rows[] = {
        {"the device's own", sim::SimulatedDevice().reportDescriptor(), 25},
        {"empty", {}, 0},
        {"input only", {0x75, 0x08, 0x95, 0x08, 0x81, 0x02}, 0},
        // Two numbered reports: the longer counts, plus its ID byte.
        {"report IDs",
         {0x85, 0x01, 0x75, 0x08, 0x95, 0x04, 0xB1, 0x02, 0x85, 0x02, 0x95, 0x20, 0xB1, 0x02},
         33},
        {"bits round up", {0x75, 0x01, 0x95, 0x09, 0xB1, 0x02}, 3},
        {"push and pop",
         {0x75, 0x08, 0x95, 0x02, 0xA4, 0x95, 0x10, 0xB1, 0x02, 0xB4, 0xB1, 0x02},
         19},
        {"long item skipped",
         {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x02},
         2},
        {"truncated item", {0x75, 0x08, 0x96, 0x01}, 0},
        {"truncated long item", {0xFE, 0x10, 0x00, 0x01}, 0},
        {"pop without push", {0xB4}, 0},
        {"huge count is bounded",
         {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0xB1, 0x02},
         131073},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(longestFeatureReport(row.descriptor), row.length) << row.label;
    }
}

} // namespace
} // namespace velkor
