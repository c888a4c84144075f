/*
 * Exercises parseOptions from both sides, what it accepts and what it refuses and with which
 * words, and then holds the parser against the texts written about it. The accepting and refusing
 * tests feed argument lists and look at the returned options or the error string. The later tests
 * read the help text, the manual page and the README as plain text, cut sections out of them,
 * collect the option names they mention, and compare those with what the parser takes for the
 * commands in commandTable(). A change to a command, an option, an exit code or a message
 * therefore has to be made in the code and in those texts together.
 */
#include "cli/command_table.h"
#include "cli/exit_code.h"
#include "cli/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::cli {
namespace {

// Options may stand before or after the command, and a value may follow as its own argument or
// after "=", so the first list mixes both forms: "--device hidraw2" beside "--wait=2.5". The one
// error string is shared by every parse here and is printed when an ASSERT fails, so a refused
// list tells its own reason.
TEST(CliOptions, ReadsEveryOptionWhereverItStands) {
    std::string error;
    const auto options = parseOptions({"--json", "update", "--device", "hidraw2", "--wait=2.5",
                                       "-q", "--trace=t.log", "--journal", "j.log"},
                                      error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->command, CommandName::Update);
    EXPECT_EQ(options->device, "hidraw2");
    EXPECT_TRUE(options->wait);
    EXPECT_EQ(options->waitSeconds, 2.5);
    EXPECT_TRUE(options->json);
    EXPECT_TRUE(options->quiet);
    EXPECT_EQ(options->trace, "t.log");
    EXPECT_EQ(options->journal, "j.log");

    const auto open = parseOptions({"update", "--wait", "--device=/dev/hidraw0"}, error);
    ASSERT_TRUE(open) << error;
    EXPECT_TRUE(open->wait);
    // The bare form sets wait but leaves waitSeconds testing false, so code that reads the options
    // has to look at both fields to tell a wait without limit from no wait.
    EXPECT_FALSE(open->waitSeconds) << "--wait alone waits as long as it takes";
    EXPECT_EQ(open->device, "/dev/hidraw0");

    const auto all = parseOptions({"update", "--all", "--wait=5", "--skip-current"}, error);
    ASSERT_TRUE(all) << error;
    EXPECT_TRUE(all->all && all->wait && all->skipCurrent && !all->each);
    const auto each = parseOptions({"--each", "update"}, error);
    ASSERT_TRUE(each) << error;
    EXPECT_TRUE(each->each && !each->all && !each->skipCurrent);
    EXPECT_FALSE(each->station);

    // A station's name is the bench's, in any script, up to 64 characters.
    const std::string longest(64, 'x');
    // Each letter takes two bytes in UTF-8, so a limit counted in bytes would refuse this name
    // although it has no more characters than the Latin one above. The refusing side is in
    // SaysWhyItRefuses: 63 Latin letters and two Cyrillic ones make 65 characters, one too many.
    std::string cyrillic; // 64 characters in 128 bytes
    for (int i = 0; i < 64; ++i) {
        cyrillic += "ж";
    }
    // The pairs give the name in both spellings, apart and after "=", with a space inside, and at
    // the full length. The parsed station must equal the given text byte for byte.
    for (const auto& [arguments, station] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"update", "--station", "стенд-2"}, "стенд-2"},
             {{"update", "--all", "--station=bench 3"}, "bench 3"},
             {{"update", "--each", "--station", longest}, longest},
             {{"update", "--station", cyrillic}, cyrillic},
         }) {
        const auto named = parseOptions(arguments, error);
        ASSERT_TRUE(named) << error;
        EXPECT_EQ(named->station, station);
    }

    EXPECT_FALSE(each->retry) << "no attempt again unless asked";
    EXPECT_FALSE(each->attempt);

    // Both ends of the range 0 to 10 are taken, and 0 may be asked for outright. The value 11 is
    // among the refused rows of the next test.
    for (const auto& [arguments, retry] : std::vector<std::pair<std::vector<std::string>, int>>{
             {{"update", "--retry", "3"}, 3},
             {{"update", "--each", "--retry=0"}, 0},
             {{"update", "--all", "--retry=10"}, 10}}) {
        const auto retried = parseOptions(arguments, error);
        ASSERT_TRUE(retried) << error;
        EXPECT_EQ(retried->retry, retry) << arguments.back();
    }
    // This is the argument list of a child process: --attempt is taken here because --fleet-child
    // and --device stand beside it. The same option after a plain "update" is refused below.
    const auto child = parseOptions(
        {"update", "--device", "hidraw1", "--json", "-q", "--fleet-child", "--attempt", "2"},
        error);
    ASSERT_TRUE(child) << error;
    EXPECT_EQ(child->attempt, 2);
}

// Requires no more than a refusal with some message; the exact wording is the next test's matter.
// A row can fail for an unknown word, an option of another command, a missing or malformed value,
// or two options that exclude each other.
TEST(CliOptions, RefusesWhatItCannotDo) {
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"flash"},
        {"list", "status"},
        {"list", "--device", "hidraw0"},
        {"status", "--wait"},
        {"update", "--wait=-1"},
        {"update", "--wait=1s"},
        {"update", "--wait="},
        {"update", "--device"},
        {"update", "--device="},
        {"update", "--trace"},
        {"update", "--journal"},
        {"update", "--journal="},
        {"status", "--journal", "j.log"},
        {"update", "-x"},
        {"status", "--all"},
        {"list", "--each"},
        {"status", "--skip-current"},
        {"update", "--all", "--each"},
        {"update", "--all", "--device", "hidraw0"},
        {"update", "--each", "--device=hidraw0"},
        {"update", "--each", "--wait"},
        {"update", "--all", "--trace", "t.log"},
        {"update", "--retry"},
        {"update", "--retry=11"},
        {"status", "--retry=1"},
        {"update", "--attempt=2"},
    };
    for (const auto& arguments : wrong) {
        // A fresh string for each row, since a message left over from the row before would satisfy
        // the check that error is not empty.
        std::string error;
        // The first row has no arguments, and back() on an empty vector is undefined, hence the
        // test before it.
        EXPECT_FALSE(parseOptions(arguments, error)) << (arguments.empty() ? "" : arguments.back());
        EXPECT_FALSE(error.empty());
    }
}

// Each rule's own words, which scripts and service benches see on stderr.
TEST(CliOptions, SaysWhyItRefuses) {
    // Expected for two different mistakes: --fleet-child given to status, and given to update
    // without --device.
    const std::string fleetChild =
        "--fleet-child: только для update --device, который запускают --all и --each";
    // The same sentence answers --attempt without --fleet-child, whether the command is update or
    // status.
    const std::string attempt =
        "--attempt: только для update --fleet-child, который запускают --all и --each";
    // Rows are compared word for word, so they also fix which rule speaks when more than one
    // could. A retry count is judged as written and not just by its value: "0010" and " 3" are
    // refused although a lenient number reader would make 10 and 3 of them. The attempt number
    // runs from 1 to 11 because the first attempt and at most 10 retries make 11.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "не указана команда (list, status, update)"},
        {{"flash"}, "неизвестная команда flash"},
        {{"list", "status"}, "лишний аргумент status"},
        {{"update", "-x"}, "неизвестный параметр -x"},
        {{"update", "--journal"}, "--journal: нужно значение"},
        {{"update", "--wait=1s"}, "--wait: число секунд, а не \"1s\""},
        {{"list", "--device", "hidraw0"}, "list показывает все устройства; --device не нужен"},
        {{"status", "--wait"}, "--wait есть только у update"},
        {{"list", "--each"}, "--all, --each и --skip-current есть только у update"},
        {{"status", "--skip-current"}, "--all, --each и --skip-current есть только у update"},
        {{"status", "--journal", "j.log"}, "--journal есть только у update"},
        {{"status", "--device", "hidraw0", "--fleet-child"}, fleetChild},
        {{"update", "--all", "--each"}, "--all и --each вместе не бывают"},
        {{"update", "--all", "--device", "hidraw0"}, "--all и --device вместе не бывают"},
        {{"update", "--each", "--device=hidraw0"}, "--each и --device вместе не бывают"},
        {{"update", "--each", "--wait=5"}, "--each ждёт устройств само; --wait не нужен"},
        {{"update", "--each", "--trace", "t.log"},
         "--trace пишет обмен одного устройства: без --all и --each"},
        {{"update", "--fleet-child", "--json"}, fleetChild},
        {{"update", "--retry"}, "--retry: нужно значение"},
        {{"update", "--retry="}, "--retry: число повторов от 0 до 10, а не \"\""},
        {{"update", "--retry=-1"}, "--retry: число повторов от 0 до 10, а не \"-1\""},
        {{"update", "--retry", "11"}, "--retry: число повторов от 0 до 10, а не \"11\""},
        {{"update", "--retry=2.5"}, "--retry: число повторов от 0 до 10, а не \"2.5\""},
        {{"update", "--retry= 3"}, "--retry: число повторов от 0 до 10, а не \" 3\""},
        {{"update", "--retry=0010"}, "--retry: число повторов от 0 до 10, а не \"0010\""},
        {{"status", "--retry=1"}, "--retry есть только у update"},
        {{"list", "--retry", "1"}, "--retry есть только у update"},
        // A child's own option, not one for people.
        {{"update", "--attempt=2"}, attempt},
        {{"status", "--device", "hidraw0", "--attempt=2"}, attempt},
        {{"update", "--device=hidraw0", "--fleet-child", "--attempt=0"},
         "--attempt: номер попытки от 1 до 11, а не \"0\""},
        {{"update", "--device="}, "--device: пустое имя узла"},
        {{"status", "--device", "port:"}, "--device: пустое имя порта"},
        {{"list", "--trace="}, "--trace: пустое имя файла"},
        {{"update", "--journal="}, "--journal: пустое имя файла"},
        {{"update", "--station="}, "--station: пустое имя стенда"},
        {{"update", "--station"}, "--station: нужно значение"},
        {{"status", "--station", "bench"}, "--station есть только у update"},
        {{"update", "--each", "--station", std::string(65, 'x')},
         "--station: имя стенда длиннее 64 знаков"},
        {{"update", "--station", std::string(63, 'x') + "жж"},
         "--station: имя стенда длиннее 64 знаков"},
    };
    for (const auto& [arguments, told] : cases) {
        std::string error;
        EXPECT_FALSE(parseOptions(arguments, error));
        EXPECT_EQ(error, told);
    }
}

// Every command of the table is parsed, shown in the help text, and described in the manual
// page, so that none is added in one place and forgotten in another.
TEST(CliOptions, EveryCommandIsParsedShownAndDocumented) {
    std::ifstream page(VELKOR_CLI_MANUAL_PAGE);
    // Stops the test here, since without the page every command below would be reported as
    // undocumented.
    ASSERT_TRUE(page) << VELKOR_CLI_MANUAL_PAGE;
    std::stringstream manual;
    manual << page.rdbuf();
    const std::string help = usageText();
    for (const CommandEntry& entry : commandTable()) {
        const std::string word(entry.word);
        SCOPED_TRACE(word);
        std::string error;
        // The word alone must parse, so a command added to the table with an obligatory option
        // would fail here.
        const std::optional<Options> options = parseOptions({word}, error);
        ASSERT_TRUE(options) << error;
        EXPECT_EQ(options->command, entry.name);
        // The two spaces are the indent of a usage line in the help text; they keep a mention in
        // the middle of a sentence from counting.
        EXPECT_NE(help.find("  " + std::string(entry.usage)), std::string::npos);
        // The page must have the word in bold on a line of its own. A line such as ".B update
        // \-\-all" or a mention in running text does not match.
        EXPECT_NE(manual.str().find("\n.B " + word + "\n"), std::string::npos)
            << "the manual page does not name it";
    }
}

// Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
// function that returns a string. A file that cannot be opened is recorded as a failure and yields
// an empty string.
std::string fileText(const char* path) {
    std::ifstream file(path);
    EXPECT_TRUE(file) << path;
    std::stringstream whole;
    whole << file.rdbuf();
    return whole.str();
}

// The options a text names: "--wait[=СЕКУНДЫ]" and the manual page's "\-\-skip\-current"
// as "--wait" and "--skip-current".
std::set<std::string> optionsNamed(std::string text) {
    // Drops the backslash of each "\-" and searches on from the same place, which now holds the
    // hyphen: "\-\-skip" becomes "-\-skip" and then "--skip". This has to be finished before the
    // regex runs, as its iterators point into text.
    for (std::size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at)) {
        text.erase(at, 1);
    }
    // The character before an option may not be a letter, a digit or a hyphen, so
    // "velkor-updater-cli" yields no "-updater". That character is matched but stays outside group
    // 1, which is what gets stored. The name ends at the first character that is neither a
    // lower-case letter nor a hyphen, such as "[", "=" or a space.
    static const std::regex kOption("(?:^|[^-a-zA-Z0-9])(--?[a-z][a-z-]*)");
    std::set<std::string> named;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), kOption);
         match != std::sregex_iterator(); ++match) {
        named.insert((*match)[1]);
    }
    return named;
}

// The piece runs from the start of `from`, heading included, up to but without `to`. When `to`
// does not follow, the length computed from npos is larger than what remains, and substr gives the
// rest of the text, so a section that ends the text still works. A missing `from` is recorded as a
// failure before substr throws std::out_of_range.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t start = text.find(from);
    EXPECT_NE(start, std::string::npos) << from;
    return text.substr(start, text.find(to, start) - start);
}

// Where a line's characters reach `column`; the placeholders are Cyrillic.
std::size_t byteAtColumn(const std::string& line, std::size_t column) {
    std::size_t at = 0;
    for (std::size_t shown = 0; at < line.size(); ++at) {
        // A UTF-8 continuation byte has the form 10xxxxxx and is not counted, so the loop stops on
        // the first byte of a character. For column 1 of "жab", byte 0 counts as character 0, byte
        // 1 is skipped, and byte 2 is returned. A line with fewer characters gives its size, which
        // substr accepts and answers with an empty string.
        if ((static_cast<unsigned char>(line[at]) & 0xC0) != 0x80 && shown++ == column) {
            break;
        }
    }
    return at;
}

// The help text's options of `command`: those of its usage line, and those of the list that
// are not marked as another command's ("--all          update: ...").
std::set<std::string> helpOptionsOf(const CommandEntry& command, const std::string& help) {
    // Starts from the command's own usage line; the general options are added from the list below
    // it, which ends at the first blank line.
    std::set<std::string> shown = optionsNamed(std::string(command.usage));
    std::istringstream lines(between(help, "Параметры:\n", "\n\n"));
    std::optional<std::size_t> column; // the descriptions', taken from the first line
    for (std::string line; std::getline(lines, line);) {
        // Skips the heading and the lines on which a description runs on, so an option named there
        // is not taken for an entry.
        if (!line.starts_with("  -")) {
            continue;
        }
        if (!column) {
            // Searching from index 2 passes over the indent: in "  -q  text" the gap is found at 4
            // and the description at 6. The result is a byte offset used as a column for every
            // later line, which holds as long as the first entry has nothing but ASCII before its
            // description.
            column = line.find_first_not_of(' ', line.find("  ", 2));
        }
        const std::size_t split = byteAtColumn(line, *column);
        const std::string description = line.substr(split);
        bool another = false;
        for (const CommandEntry& entry : commandTable()) {
            // A description that opens with another command's word and a colon belongs to that
            // command: "update:" drops the entry for list and status and keeps it for update. An
            // entry with no such word counts for every command.
            another = another || (entry.name != command.name &&
                                  description.starts_with(std::string(entry.word) + ":"));
        }
        if (!another) {
            // Names are taken from the left part alone, because a description may mention other
            // options.
            shown.merge(optionsNamed(line.substr(0, split)));
        }
    }
    return shown;
}

// The manual page's options of `word`: those of its synopsis lines, and those of OPTIONS that
// no synopsis line names (the synopsis's general "[options]").
std::set<std::string> manualOptionsOf(std::string_view word, const std::string& manual) {
    const std::string synopsis = between(manual, ".SH SYNOPSIS\n", "\n.SH ");
    const std::set<std::string> inSynopsis = optionsNamed(synopsis);
    std::set<std::string> shown = optionsNamed(between(manual, ".SH OPTIONS\n", "\n.SH "));
    // An option that some synopsis line names belongs to the commands whose lines name it, so it
    // leaves the general set here and comes back below for the right command.
    std::erase_if(shown, [&](const std::string& option) { return inSynopsis.contains(option); });
    // The synopsis is cut before its last newline, so one is added to keep ".br" on its own line.
    // The extra ".br" closes the last block, which the loop would otherwise collect and never
    // examine.
    std::istringstream lines(synopsis + "\n.br\n");
    std::string block;
    for (std::string line; std::getline(lines, line);) {
        if (line != ".br") {
            block += line + "\n";
            continue;
        }
        // The word must fill its bold line or be followed by a space, so a longer word with the
        // same beginning does not match. The newline in front means it is not looked for on a
        // block's very first line.
        if (block.find("\n.B " + std::string(word) + "\n") != std::string::npos ||
            block.find("\n.B " + std::string(word) + " ") != std::string::npos) {
            shown.merge(optionsNamed(block));
        }
        block.clear();
    }
    return shown;
}

// The parser's answer, with a value for an option that needs one.
bool takes(std::string_view word, const std::string& option) {
    std::string bare;
    std::string valued;
    // An option counts as taken if either form parses. "update --retry" is refused for want of a
    // value but "update --retry 1" passes; for status both fail. The value "1" has to be
    // acceptable to every option that needs one, so it serves as a count as well as a name.
    return parseOptions({std::string(word), option}, bare) ||
           parseOptions({std::string(word), option, "1"}, valued);
}

// Each command takes the options its help text and its manual page show for it, and no other:
// the table's rules and the texts written beside them cannot part.
TEST(CliOptions, EachCommandTakesTheOptionsItsHelpAndManualPageShow) {
    const std::string help = usageText();
    const std::string manual = fileText(VELKOR_CLI_MANUAL_PAGE);
    // Gathers the names from the help text, the synopsis and the options section, so that an
    // option told in one of them is tried on every command. One that none of these texts names is
    // not tried.
    std::set<std::string> named = optionsNamed(help);
    named.merge(optionsNamed(between(manual, ".SH SYNOPSIS\n", "\n.SH DESCRIPTION")));
    named.merge(optionsNamed(between(manual, ".SH OPTIONS\n", "\n.SH ")));
    for (const CommandEntry& entry : commandTable()) {
        SCOPED_TRACE(entry.word);
        std::set<std::string> taken;
        for (const std::string& option : named) {
            if (takes(entry.word, option)) {
                taken.insert(option);
            }
        }
        // The sets must be equal, so both an option shown but refused and one taken but not shown
        // for this command are failures.
        EXPECT_EQ(taken, helpOptionsOf(entry, help)) << "the help text";
        EXPECT_EQ(taken, manualOptionsOf(entry.word, manual)) << "the manual page";
    }
}

// Every exit code is told in the help text, the manual page and the README, and a child of
// update --all or --each that ends with it is read back as it.
TEST(CliOptions, EveryExitCodeIsDocumentedAndReadBackFromAChild) {
    const auto text = [](const char* path) {
        std::ifstream file(path);
        EXPECT_TRUE(file) << path;
        std::stringstream whole;
        whole << file.rdbuf();
        return whole.str();
    };
    const std::string manual = text(VELKOR_CLI_MANUAL_PAGE);
    const std::string readme = text(VELKOR_README);
    const std::string help = usageText();
    for (const ExitCode code : kAllExitCodes) {
        const std::string number = std::to_string(static_cast<int>(code));
        SCOPED_TRACE(number);
        // The number must come back as the same code, so kAllExitCodes and exitCodeFromStatus have
        // to be extended together.
        EXPECT_EQ(exitCodeFromStatus(static_cast<int>(code)), code);
        // The spaces or line start around the number keep "1" from being found inside "10".
        EXPECT_TRUE(help.find(" " + number + " ") != std::string::npos ||
                    help.find("\n" + number + " ") != std::string::npos)
            << "the help text does not name it";
        EXPECT_NE(manual.find("\n.B " + number + "\n"), std::string::npos)
            << "the manual page does not name it";
        EXPECT_NE(readme.find("\n| " + number + " | "), std::string::npos)
            << "the README's table does not name it";
    }
    // Statuses that belong to no exit code must give no value instead of an enum value nobody
    // defined. A new code 10 would have to leave this list.
    for (const int other : {-1, 10, 127, 131, 255}) {
        EXPECT_EQ(exitCodeFromStatus(other), std::nullopt) << other;
    }
}

} // namespace
} // namespace velkor::cli
