#include "cli/command_table.h"

#include "cli/commands.h"

#include <algorithm>
#include <array>

namespace velkor::cli {

namespace {

using enum CommandOption;

constexpr std::array kUpdateRefusals{
    Refusal{{All, Each}, {}, "--all и --each вместе не бывают"},
    Refusal{{All, Device}, {}, "--all и --device вместе не бывают"},
    Refusal{{Each, Device}, {}, "--each и --device вместе не бывают"},
    Refusal{{Each, Wait}, {}, "--each ждёт устройств само; --wait не нужен"},
    // Each device's child would write the same file at once.
    Refusal{{All, Trace}, {}, "--trace пишет обмен одного устройства: без --all и --each"},
    Refusal{{Each, Trace}, {}, "--trace пишет обмен одного устройства: без --all и --each"},
    // Its parent's own option; not one for people.
    Refusal{{FleetChild}, {Device}, kFleetChildOnly},
    Refusal{{Attempt}, {FleetChild}, kAttemptChildOnly},
};

constexpr std::array kCommands{
    CommandEntry{
        .name = CommandName::List,
        .word = "list",
        .usage = "list",
        .summary = "устройства: узел, серийный номер, версия, батарея",
        .takes = {Trace},
        .run = runList,
    },
    CommandEntry{
        .name = CommandName::Status,
        .word = "status",
        .usage = "status [--device УЗЕЛ|port:ПОРТ]",
        .summary = "состояние одного устройства",
        .takes = {Device, Trace},
        .run = runDevice,
    },
    CommandEntry{
        .name = CommandName::Update,
        .word = "update",
        .usage = "update [--device УЗЕЛ|port:ПОРТ] [--wait[=СЕКУНДЫ]]",
        .summary = "записать встроенную прошивку; --wait ждёт\n"
                   "подключения (без числа: сколько угодно)",
        .takes = {Device, Wait, All, Each, SkipCurrent, Trace, Journal, Station, Retry, FleetChild,
                  Attempt},
        .refuses = kUpdateRefusals,
        .run = runDevice,
    },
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
