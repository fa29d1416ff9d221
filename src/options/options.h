// The one way the programs read their options: getopt_long underneath,
// with messages that say what was wrong.
#pragma once

#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vmtr {

// Wrong usage: the text says what was wrong ("unknown option --x").
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OptionInfo {
    const char* name;  // long name, without "--"
    bool takesValue;
    char shortName = 0;  // also accepted as -c; 0: none
};

struct CommandLine {
    std::vector<std::pair<std::string, std::string>> options;  // name and value ("" for a flag), in order
    std::vector<std::string> operands;

    bool Has(const std::string& name) const;
    // Every value given for `name`, in order.
    std::vector<std::string> Values(const std::string& name) const;
};

// Reads argv[1..]. Options and operands may be mixed; "--" ends the options;
// "--name=value" and "--name value" are the same. Raises UsageError for an
// unknown or ambiguous option, a missing value and a value given to a flag.
CommandLine ParseCommandLine(int argc, char** argv, std::span<const OptionInfo> known);

// Prints the usage for --help, or "PROGRAM VERSION" for --version, on
// `out`; true when the line asked for either.
bool AnswerHelpOrVersion(const CommandLine& line, const char* program, const char* usage, std::ostream& out);

// The value of a numeric option, 0 to `max`; UsageError otherwise.
int NumberOption(const std::string& name, const std::string& value, int max);

}  // namespace vmtr
