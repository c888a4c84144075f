#include "cli/options.h"

#include "cli/command_table.h"
#include "cli/device_nodes.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace velkor::cli {

namespace {

// "--name value" or "--name=value"; false when `argument` is not this option.
bool valueOption(const std::vector<std::string>& arguments, std::size_t& i, const std::string& name,
                 std::optional<std::string>& value, std::string& error) {
    const std::string& argument = arguments[i];
    if (argument == name) {
        if (i + 1 >= arguments.size()) {
            error = name + ": нужно значение";
            return true;
        }
        value = arguments[++i];
        return true;
    }
    if (argument.starts_with(name + "=")) {
        value = argument.substr(name.size() + 1);
        return true;
    }
    return false;
}

std::optional<double> seconds(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value) || value < 0) {
        return std::nullopt;
    }
    return value;
}

// UTF-8 characters: the bytes that start one.
std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

// A whole number from `least` to `most`, in digits alone.
std::optional<int> wholeNumber(const std::string& text, int least, int most) {
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const int value = std::stoi(text);
    if (value < least || value > most) {
        return std::nullopt;
    }
    return value;
}

using enum CommandOption;

// In the order a command's refusal of them is checked.
constexpr std::array<std::pair<CommandOption, std::string_view>, 11> kCommandOptions{{
    {Device, "--device"},
    {Wait, "--wait"},
    {All, "--all"},
    {Each, "--each"},
    {SkipCurrent, "--skip-current"},
    {Trace, "--trace"},
    {Journal, "--journal"},
    {Station, "--station"},
    {Retry, "--retry"},
    {FleetChild, "--fleet-child"},
    {Attempt, "--attempt"},
}};

OptionSet givenOptions(const Options& options) {
    OptionSet given;
    for (const auto& [option, there] : {
             std::pair{Device, options.device.has_value()},
             std::pair{Wait, options.wait},
             std::pair{All, options.all},
             std::pair{Each, options.each},
             std::pair{SkipCurrent, options.skipCurrent},
             std::pair{Trace, options.trace.has_value()},
             std::pair{Journal, options.journal.has_value()},
             std::pair{Station, options.station.has_value()},
             std::pair{Retry, options.retry.has_value()},
             std::pair{FleetChild, options.fleetChild},
             std::pair{Attempt, options.attempt.has_value()},
         }) {
        if (there) {
            given.insert(option);
        }
    }
    return given;
}

// The words of the commands that take any of `options`: "update", "status и update".
std::string takers(OptionSet options) {
    std::vector<std::string_view> words;
    for (const CommandEntry& entry : commandTable()) {
        if (entry.takes.containsAny(options)) {
            words.push_back(entry.word);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += i == 0 ? "" : i + 1 == words.size() ? " и " : ", ";
        text += words[i];
    }
    return text;
}

std::string notTakenText(CommandOption option, std::string_view name, const CommandEntry& command) {
    switch (option) {
    case Device:
        return std::string(command.word) + " показывает все устройства; --device не нужен";
    case All:
    case Each:
    case SkipCurrent:
        return "--all, --each и --skip-current есть только у " + takers({All, Each, SkipCurrent});
    case FleetChild:
        return std::string(kFleetChildOnly);
    case Attempt:
        return std::string(kAttemptChildOnly);
    default:
        return std::string(name) + " есть только у " + takers({option});
    }
}

// The first rule of the command's that `options` break, in the order CommandEntry tells.
std::optional<std::string> refusal(const CommandEntry& command, const Options& options) {
    const OptionSet given = givenOptions(options);
    for (const auto& [option, name] : kCommandOptions) {
        if (given.contains(option) && !command.takes.contains(option)) {
            return notTakenText(option, name, command);
        }
    }
    for (const Refusal& refused : command.refuses) {
        if (given.containsAll(refused.given) && !given.containsAny(refused.absent)) {
            return std::string(refused.message);
        }
    }
    if (options.device && options.device->empty()) {
        return "--device: пустое имя узла";
    }
    if (options.device && portOf(*options.device) == "") {
        return "--device: пустое имя порта";
    }
    if (options.trace && options.trace->empty()) {
        return "--trace: пустое имя файла";
    }
    if (options.journal && options.journal->empty()) {
        return "--journal: пустое имя файла";
    }
    if (options.station && options.station->empty()) {
        return "--station: пустое имя стенда";
    }
    if (options.station && characters(*options.station) > kLongestStation) {
        return "--station: имя стенда длиннее " + std::to_string(kLongestStation) + " знаков";
    }
    return std::nullopt;
}

} // namespace

std::optional<Options> parseOptions(const std::vector<std::string>& arguments, std::string& error) {
    Options options;
    std::optional<std::string> command;
    for (std::size_t i = 0; i < arguments.size() && error.empty(); ++i) {
        const std::string& argument = arguments[i];
        std::optional<std::string> value;
        if (argument == "--json") {
            options.json = true;
        } else if (argument == "-q" || argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "-h" || argument == "--help") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--wait") {
            options.wait = true;
        } else if (argument == "--all") {
            options.all = true;
        } else if (argument == "--each") {
            options.each = true;
        } else if (argument == "--skip-current") {
            options.skipCurrent = true;
        } else if (argument == "--fleet-child") {
            options.fleetChild = true;
        } else if (argument.starts_with("--wait=")) {
            options.wait = true;
            options.waitSeconds = seconds(argument.substr(7));
            if (!options.waitSeconds) {
                error = "--wait: число секунд, а не \"" + argument.substr(7) + "\"";
            }
        } else if (valueOption(arguments, i, "--device", value, error)) {
            options.device = value;
        } else if (valueOption(arguments, i, "--trace", value, error)) {
            options.trace = value;
        } else if (valueOption(arguments, i, "--journal", value, error)) {
            options.journal = value;
        } else if (valueOption(arguments, i, "--station", value, error)) {
            options.station = value;
        } else if (valueOption(arguments, i, "--retry", value, error)) {
            options.retry = value ? wholeNumber(*value, 0, kMostRetries) : std::nullopt;
            if (value && !options.retry) {
                error = "--retry: число повторов от 0 до " + std::to_string(kMostRetries) +
                        ", а не \"" + *value + "\"";
            }
        } else if (valueOption(arguments, i, "--attempt", value, error)) {
            options.attempt = value ? wholeNumber(*value, 1, kMostRetries + 1) : std::nullopt;
            if (value && !options.attempt) {
                error = "--attempt: номер попытки от 1 до " + std::to_string(kMostRetries + 1) +
                        ", а не \"" + *value + "\"";
            }
        } else if (argument.starts_with("-")) {
            error = "неизвестный параметр " + argument;
        } else if (!command) {
            command = argument;
        } else {
            error = "лишний аргумент " + argument;
        }
        if (!error.empty()) {
            return std::nullopt;
        }
    }
    if (!error.empty()) {
        return std::nullopt;
    }
    if (options.help || options.version) {
        return options;
    }
    if (!command) {
        std::string words;
        for (const CommandEntry& entry : commandTable()) {
            words += (words.empty() ? "" : ", ") + std::string(entry.word);
        }
        error = "не указана команда (" + words + ")";
        return std::nullopt;
    }
    const CommandEntry* entry = findCommand(*command);
    if (entry == nullptr) {
        error = "неизвестная команда " + *command;
        return std::nullopt;
    }
    options.command = entry->name;
    if (const std::optional<std::string> refused = refusal(*entry, options)) {
        error = *refused;
        return std::nullopt;
    }
    return options;
}

// The commands' column is as wide as the longest usage line that fits; a longer one has its
// description on the lines below.
std::string usageText() {
    constexpr std::size_t kColumn = 32;
    std::string text = "Использование: velkor-updater-cli [параметры] КОМАНДА\n\nКоманды:\n";
    for (const CommandEntry& entry : commandTable()) {
        std::string usage = "  " + std::string(entry.usage);
        std::string_view summary = entry.summary;
        bool first = true;
        if (usage.size() >= kColumn) {
            text += usage + "\n";
            usage.clear();
        }
        while (!summary.empty()) {
            const std::size_t end = summary.find('\n');
            const std::string_view line = summary.substr(0, end);
            const std::string lead = first && !usage.empty() ? usage : "";
            // The usage lines are ASCII but for the placeholders; pad by characters.
            text += lead + std::string(kColumn - characters(lead), ' ') + std::string(line) + "\n";
            first = false;
            summary = end == std::string_view::npos ? std::string_view() : summary.substr(end + 1);
        }
    }
    return text + "\n"
                  "Параметры:\n"
                  "  --all          update: все подключённые устройства сразу\n"
                  "  --each         update: каждое устройство по подключении, до Ctrl+C\n"
                  "  --skip-current update: не трогать устройство с версией встроенной\n"
                  "                 прошивки и меткой полной прошивки\n"
                  "  --json         события и итог: по объекту JSON в строке на stdout\n"
                  "  --trace ФАЙЛ   записать обмен с устройством и сообщения в ФАЙЛ\n"
                  "  --journal ФАЙЛ update: дописать в ФАЙЛ строку JSON об обновлении\n"
                  "  --station ИМЯ  update: имя стенда в строках журнала\n"
                  "  --retry N      update: после сбоя очистки, блока или метки обновить\n"
                  "                 устройство снова, до N раз (N от 0 до 10)\n"
                  "  -q, --quiet    без журнала и хода записи на stderr\n"
                  "  -h, --help     эта справка\n"
                  "  --version      версия программы и встроенной прошивки\n"
                  "\n"
                  "Коды выхода: 0 успех, 1 устройство не отвечает, 2 ошибка в командной строке,\n"
                  "3 нет устройства, 4 нет доступа к узлу, 5 устройство занято другой программой,\n"
                  "6 сбой проверки битов или очистки, 7 сбой записи, 8 устройство отключено\n"
                  "во время обновления, 9 журнал не записан до начала обновления (устройство\n"
                  "не тронуто), 130 прервано: до начала обновления или дважды во время него.\n";
}

} // namespace velkor::cli
