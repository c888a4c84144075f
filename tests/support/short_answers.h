#pragma once

#include "device/hid.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velkor::testing {

// A backend whose connections pass on only part of each answer, as a link that delivers a
// short report does: each read takes the next length from `lengths`, hands over that many
// bytes of what the device answered and leaves the rest of the caller's buffer as it was.
// Once `lengths` runs out, answers are whole again. Connections must not outlive the backend.
class ShortAnswerBackend final : public ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;

    std::unique_ptr<HidConnection> open(const std::string& path, OpenError& error) override {
        std::unique_ptr<HidConnection> inner = inner_.open(path, error);
        return inner ? std::make_unique<Connection>(std::move(inner), lengths) : nullptr;
    }

    std::deque<std::size_t> lengths;

private:
    class Connection final : public HidConnection {
    public:
        Connection(std::unique_ptr<HidConnection> inner, std::deque<std::size_t>& lengths)
            : inner_(std::move(inner)), lengths_(lengths) {}

        int featureReportLength() override { return inner_->featureReportLength(); }
        bool setFeature(std::span<const std::uint8_t> report) override {
            return inner_->setFeature(report);
        }
        std::optional<std::size_t> getFeature(std::span<std::uint8_t> report) override {
            const std::vector<std::uint8_t> before(report.begin(), report.end());
            const std::optional<std::size_t> got = inner_->getFeature(report);
            if (!got || lengths_.empty()) {
                return got;
            }
            const std::size_t length = std::min(lengths_.front(), *got);
            lengths_.pop_front();
            std::copy(before.begin() + static_cast<std::ptrdiff_t>(length), before.end(),
                      report.begin() + static_cast<std::ptrdiff_t>(length));
            return length;
        }

    private:
        std::unique_ptr<HidConnection> inner_;
        std::deque<std::size_t>& lengths_;
    };
};

} // namespace velkor::testing
