/*
 * Turns argv into a CommandLine through getopt_long, driven by the caller's table of OptionInfo.
 * Code and ByCode translate between a table entry and the number getopt_long returns, so both must
 * see the same table in the same order. The parse state lives in getopt's globals (optind, optopt,
 * optarg), so two parses must not run at once. Wrong usage leaves as a UsageError, and no partly
 * filled CommandLine is returned.
 */
#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>

namespace vmtr {

namespace {

// getopt_long's val for the option at `index`: its short name, or a code above
// every character.
int Code(const OptionInfo& option, size_t index) {
    // A short name 'p' gives 112; an option without one at index 3 gives 259, which cannot clash
    // with a letter or with getopt's '?' and ':'.
    return option.shortName ? option.shortName : 256 + static_cast<int>(index);
}

const OptionInfo* ByCode(std::span<const OptionInfo> known, int code) {
    for (size_t i = 0; i < known.size(); ++i)
        if (Code(known[i], i) == code) return &known[i];
    return nullptr;
}

// Why getopt_long refused `arg`, a long option as typed: "--name[=value]".
[[noreturn]] void Refuse(std::span<const OptionInfo> known, const std::string& arg) {
    // In "--port=COM1" the '=' is at 6, so 4 characters are taken: "port". Without '=', npos - 2
    // is still longer than the word, and substr takes the rest.
    const std::string name = arg.substr(2, arg.find('=') - 2);
    std::vector<std::string> matches;
    for (const OptionInfo& option : known) {
        const std::string candidate = option.name;
        if (candidate == name) {
            if (!option.takesValue) throw UsageError("option --" + name + " takes no value");
            // An exact name outranks longer ones that merely start with it, so prefix matches
            // gathered earlier are dropped.
            matches = {candidate};
            break;
        }
        if (candidate.rfind(name, 0) == 0) matches.push_back(candidate);
    }
    if (matches.size() > 1) {
        std::string list;
        for (const std::string& m : matches) list += (list.empty() ? "--" : ", --") + m;
        throw UsageError("ambiguous option --" + name + " (" + list + ")");
    }
    throw UsageError("unknown option --" + name);
}

}  // namespace

bool CommandLine::Has(const std::string& name) const {
    return std::any_of(options.begin(), options.end(), [&](const auto& o) { return o.first == name; });
}

std::vector<std::string> CommandLine::Values(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [option, value] : options)
        if (option == name) values.push_back(value);
    return values;
}

CommandLine ParseCommandLine(int argc, char** argv, std::span<const OptionInfo> known) {
    std::vector<option> longOptions;
    std::string shortOptions = ":";  // ':' reports a missing value apart from an unknown option
    for (size_t i = 0; i < known.size(); ++i) {
        longOptions.push_back({known[i].name, known[i].takesValue ? required_argument : no_argument, nullptr,
                               Code(known[i], i)});
        if (known[i].shortName) shortOptions += std::string(1, known[i].shortName) + (known[i].takesValue ? ":" : "");
    }
    // getopt_long finds the end of the table by this all-zero entry.
    longOptions.push_back({nullptr, 0, nullptr, 0});

    CommandLine line;
    ::opterr = 0;  // the messages are ours
    ::optind = 0;  // 0, not 1: glibc starts afresh, as for a first call
    for (;;) {
        const int code = ::getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr);
        if (code == -1) break;
        // optind already points past what was consumed: for "--port=COM1" this is the whole word,
        // for "--port COM1" it is "COM1".
        const std::string typed = argv[::optind - 1];
        if (code == '?') {
            // In "-xy" the refused letter need not be all of the word typed.
            if (typed.rfind("--", 0) != 0 && ::optopt > 0 && ::optopt < 256)
                throw UsageError("unknown option -" + std::string(1, static_cast<char>(::optopt)));
            Refuse(known, typed);
        }
        if (code == ':') {
            // For a missing value optopt holds the option's code, whether it was typed short or
            // long.
            const OptionInfo* option = ByCode(known, ::optopt);
            throw UsageError("option " + (option ? "--" + std::string(option->name) : typed) + " needs a value");
        }
        const OptionInfo* option = ByCode(known, code);
        std::string value = option->takesValue ? ::optarg : "";
        // "--port --trace" is a forgotten value, not a port named "--trace".
        if (option->takesValue && value.rfind("--", 0) == 0 && typed.find('=') == std::string::npos)
            throw UsageError("option --" + std::string(option->name) + " needs a value");
        // Stored under the long name even when typed short or abbreviated, since Has and Values
        // compare with that alone.
        line.options.emplace_back(option->name, std::move(value));
    }
    // By default getopt_long moves operands behind the options within argv itself, so what remains
    // from optind on is all operands.
    for (int i = ::optind; i < argc; ++i) line.operands.emplace_back(argv[i]);
    return line;
}

int NumberOption(const std::string& name, const std::string& value, int max) {
    char* end = nullptr;
    const long number = std::strtol(value.c_str(), &end, 10);
    // strtol reads empty text as 0, hence the separate check; "12x" leaves end at the 'x' and is
    // refused.
    if (value.empty() || *end || number < 0 || number > max)
        throw UsageError("option --" + name + " needs a number from 0 to " + std::to_string(max) + ", not \"" +
                         value + "\"");
    return static_cast<int>(number);
}

bool AnswerHelpOrVersion(const CommandLine& line, const char* program, const char* usage, std::ostream& out) {
    // Help is looked for first, so a line asking for both prints only the usage.
    if (line.Has("help")) {
        out << usage;
        return true;
    }
    if (line.Has("version")) {
        out << program << " " VMTR_VERSION "\n";
        return true;
    }
    return false;
}

}  // namespace vmtr
