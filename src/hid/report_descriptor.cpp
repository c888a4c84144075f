#include "hid/report_descriptor.h"

#include <algorithm>
#include <array>
#include <vector>

namespace velkor {

namespace {

// Item tags (HID 1.11, 6.2.2).
constexpr std::uint8_t kTypeMain = 0;
constexpr std::uint8_t kTypeGlobal = 1;
constexpr std::uint8_t kTagFeature = 0xB;
constexpr std::uint8_t kTagReportSize = 0x7;
constexpr std::uint8_t kTagReportId = 0x8;
constexpr std::uint8_t kTagReportCount = 0x9;
constexpr std::uint8_t kTagPush = 0xA;
constexpr std::uint8_t kTagPop = 0xB;
constexpr std::uint8_t kLongItem = 0xFE;
// Deeper Push nesting than this is taken as a broken descriptor.
constexpr std::size_t kMaxPushDepth = 64;
// Anything beyond this many bits cannot be a real report; it only guards the sums.
constexpr std::uint64_t kMaxReportBits = 1U << 20;

struct Globals {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;
};

} // namespace

namespace {

// Calls `item(type, tag, value)` for every short item in order, skipping long items; false
// when the descriptor is cut short or `item` says stop.
template <typename Item> bool forEachItem(std::span<const std::uint8_t> descriptor, Item&& item) {
    for (std::size_t i = 0; i < descriptor.size();) {
        const std::uint8_t prefix = descriptor[i];
        if (prefix == kLongItem) {
            if (i + 1 >= descriptor.size() ||
                i + 3 + std::size_t{descriptor[i + 1]} > descriptor.size()) {
                return false;
            }
            i += 3 + std::size_t{descriptor[i + 1]};
            continue;
        }
        const std::size_t size = (prefix & 3U) == 3 ? 4 : (prefix & 3U);
        if (i + 1 + size > descriptor.size()) {
            return false;
        }
        std::uint32_t value = 0;
        for (std::size_t b = 0; b < size; ++b) {
            value |= std::uint32_t{descriptor[i + 1 + b]} << (8 * b);
        }
        const auto type = static_cast<std::uint8_t>((prefix >> 2) & 3U);
        const auto tag = static_cast<std::uint8_t>(prefix >> 4);
        if (!item(type, tag, value)) {
            return false;
        }
        i += 1 + size;
    }
    return true;
}

} // namespace

int longestFeatureReport(std::span<const std::uint8_t> descriptor) {
    std::array<std::uint64_t, 256> featureBits{};
    Globals globals;
    std::vector<Globals> stack;
    bool anyFeature = false;

    const bool parsed =
        forEachItem(descriptor, [&](std::uint8_t type, std::uint8_t tag, std::uint32_t value) {
            if (type == kTypeGlobal) {
                switch (tag) {
                case kTagReportSize:
                    globals.reportSize = value;
                    break;
                case kTagReportId:
                    globals.reportId = static_cast<std::uint8_t>(value);
                    break;
                case kTagReportCount:
                    globals.reportCount = value;
                    break;
                case kTagPush:
                    if (stack.size() == kMaxPushDepth) {
                        return false;
                    }
                    stack.push_back(globals);
                    break;
                case kTagPop:
                    if (stack.empty()) {
                        return false;
                    }
                    globals = stack.back();
                    stack.pop_back();
                    break;
                default:
                    break;
                }
            } else if (type == kTypeMain && tag == kTagFeature) {
                std::uint64_t& bits = featureBits[globals.reportId];
                bits = std::min(bits + std::uint64_t{globals.reportSize} * globals.reportCount,
                                kMaxReportBits);
                anyFeature = true;
            }
            return true;
        });
    if (!parsed) {
        return 0;
    }
    if (!anyFeature) {
        return 0;
    }
    const std::uint64_t longest = *std::max_element(featureBits.begin(), featureBits.end());
    return static_cast<int>((longest + 7) / 8 + 1);
}

bool declaresReportIds(std::span<const std::uint8_t> descriptor) {
    bool numbered = false;
    forEachItem(descriptor, [&](std::uint8_t type, std::uint8_t tag, std::uint32_t) {
        numbered = numbered || (type == kTypeGlobal && tag == kTagReportId);
        return !numbered;
    });
    return numbered;
}

} // namespace velkor
