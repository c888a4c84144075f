#pragma once

#include "support/process.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velkor::testing {

// logind as python3-dbusmock's template fakes it, alone on a private system bus in
// `directory`. A program started with environment() takes its locks there.
class FakeLogind {
public:
    explicit FakeLogind(const std::filesystem::path& directory);
    ~FakeLogind();
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    // The bus is up and the fake answers on it.
    bool ready();
    // "DBUS_SYSTEM_BUS_ADDRESS=...", for a program's environment.
    std::string environment() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + address_; }
    // The locks held now, one "what\twho\tmode" each.
    std::vector<std::string> locks() const;
    // The `what` of each lock asked for, in order.
    std::vector<std::string> requests() const;
    // Refuses the lid-switch lock from now on, as polkit does outside an active seat.
    void refuseLidSwitch() const;
    // What the bus and the fake wrote on their standard error, for a failure's message.
    std::string logs() const;

private:
    std::vector<std::string> ask(const std::string& what) const;

    std::filesystem::path directory_;
    std::string address_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> fake_;
};

} // namespace velkor::testing
