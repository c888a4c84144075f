#include "cli/command_table.h"

#include <algorithm>
#include <array>

namespace velkor::cli {

namespace {

constexpr std::array kCommands{
    CommandEntry{CommandName::List, "list", "list",
                 "устройства: узел, серийный номер, версия, батарея", false, false, runList},
    CommandEntry{CommandName::Status, "status", "status [--device УЗЕЛ]",
                 "состояние одного устройства", true, false, runDevice},
    CommandEntry{CommandName::Update, "update", "update [--device УЗЕЛ] [--wait[=СЕКУНДЫ]]",
                 "записать встроенную прошивку; --wait ждёт\n"
                 "подключения (без числа: сколько угодно)",
                 true, true, runDevice},
};

} // namespace

std::span<const CommandEntry> commandTable() {
    return kCommands;
}

const CommandEntry* findCommand(std::string_view word) {
    const auto entry = std::find_if(kCommands.begin(), kCommands.end(),
                                    [word](const CommandEntry& e) { return e.word == word; });
    return entry != kCommands.end() ? &*entry : nullptr;
}

const CommandEntry& commandEntry(CommandName name) {
    return *std::find_if(kCommands.begin(), kCommands.end(),
                         [name](const CommandEntry& e) { return e.name == name; });
}

} // namespace velkor::cli
