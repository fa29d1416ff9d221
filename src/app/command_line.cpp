/*
 * Turns the configurator's arguments into a decision to run, answer or refuse. Parsing has two
 * passes: the toolkit's options are lifted out by name, then the remaining words are rebuilt as an
 * argv, with the program's name first, for the shared parser. Usage errors from either pass become
 * a Refuse result, so the caller checks the action before using the other fields.
 */
#include "app/command_line.h"

#include <algorithm>
#include <sstream>

#include "options/options.h"

namespace vmtr {

namespace {

constexpr char kProgram[] = "vmtr-config";

// The toolkit's option an argument names, with one dash or two, "=value"
// or not; none when it names none.
const ToolkitOption* ToolkitOptionOf(const std::string& argument, std::span<const ToolkitOption> toolkit,
                                     bool& valueAttached) {
    if (!argument.starts_with('-') || argument == "-" || argument == "--") return nullptr;
    // One or two dashes are stripped, so "-platform" and "--platform=offscreen" both look up
    // "platform".
    const std::string word = argument.substr(argument.starts_with("--") ? 2 : 1);
    const size_t equals = word.find('=');
    valueAttached = equals != std::string::npos;
    // Without "=", the position is npos and substr keeps the whole word.
    const std::string name = word.substr(0, equals);
    const auto found = std::find_if(toolkit.begin(), toolkit.end(), [&](const ToolkitOption& o) { return name == o.name; });
    // The pointer leads into the caller's span, so it is good only as long as that array lives.
    return found == toolkit.end() ? nullptr : &*found;
}

}  // namespace

std::string ConfiguratorUsage() {
    return "Usage: vmtr-config [--simulator] [FILE]\n"
           "Sets up a ВМТ-Р device: its E1 stream, its 32 channel kits and extra records.\n"
           "Saves and loads .cfg files, programs the device over a serial line and reads it back.\n"
           "\n"
           "  FILE           a configuration file to load at start, as \"Прочитать из файла\" does\n"
           "  --simulator    put COM1 on a simulated device inside the program\n"
           "  -h, --help     show this help and exit\n"
           "  -v, --version  show the version and exit\n"
#ifndef _WIN32
           "\n"
           "COM1 and COM2 are $VMTR_COM1 and $VMTR_COM2, else what 'vmtr-cli ports --set' saved,\n"
           "else /dev/ttyS0 and /dev/ttyS1. Qt's own options (-platform offscreen, -display :1)\n"
           "are passed on to Qt.\n"
#endif
        ;
}

ConfiguratorCommandLine ParseConfiguratorCommandLine(const std::vector<std::string>& arguments,
                                                     std::span<const ToolkitOption> toolkit) {
    ConfiguratorCommandLine result;
    static constexpr OptionInfo known[] = {{"help", false, 'h'}, {"version", false, 'v'}, {"simulator", false}};
    try {
        // The toolkit's options are its own: taken out first, each with
        // its value.
        std::vector<std::string> words = {kProgram};
        for (size_t at = 0; at < arguments.size(); ++at) {
            if (arguments[at] == "--") {
                // The "--" itself is copied too, so the shared parser sees it, and a later word
                // spelt like a toolkit option stays in the list.
                words.insert(words.end(), arguments.begin() + static_cast<long>(at), arguments.end());
                break;
            }
            bool valueAttached = false;
            const ToolkitOption* option = ToolkitOptionOf(arguments[at], toolkit, valueAttached);
            if (!option) {
                words.push_back(arguments[at]);
                continue;
            }
            // The increment runs only for a separate value and steps over it, whatever it looks
            // like. With "-platform" as the sole argument, at goes from 0 to 1, equals the size,
            // and the error names arguments[0].
            if (option->takesValue && !valueAttached && ++at == arguments.size())
                throw UsageError("option " + arguments[at - 1] + " needs a value");
            result.toolkit.emplace_back(option->name);
        }
        std::vector<char*> argv;
        // These pointers reach into the strings of words, which must not grow or change until
        // parsing is done.
        for (std::string& word : words) argv.push_back(word.data());
        // The closing null is not counted in the argc passed below, as in main.
        argv.push_back(nullptr);
        const CommandLine line = ParseCommandLine(static_cast<int>(words.size()), argv.data(), known);
        std::ostringstream answer;
        if (AnswerHelpOrVersion(line, kProgram, ConfiguratorUsage().c_str(), answer)) {
            result.action = ConfiguratorCommandLine::Action::Answer;
            result.text = answer.str();
            return result;
        }
        if (line.operands.size() > 1) throw UsageError("unexpected argument '" + line.operands[1] + "'");
        result.simulator = line.Has("simulator");
        if (!line.operands.empty()) result.file = line.operands.front();
    } catch (const UsageError& error) {
        // Toolkit names gathered before the error stay in the result.
        result.action = ConfiguratorCommandLine::Action::Refuse;
        result.text = std::string(kProgram) + ": " + error.what() + "\nTry 'vmtr-config --help' for more information.\n";
    }
    return result;
}

}  // namespace vmtr
