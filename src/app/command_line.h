// The configurator's command line, the same for every window: a file to
// load at start, --simulator, --help and --version. A toolkit's own
// options (Qt's -platform offscreen, -display :1) are left to it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vmtr {

// An option of the window's toolkit, taken with one dash or two.
struct ToolkitOption {
    const char* name;
    bool takesValue;
};

struct ConfiguratorCommandLine {
    enum class Action {
        Run,     // open the window
        Answer,  // print `text` (the help, the version) and exit with status 0
        Refuse,  // print `text` (what was wrong, and where to look) and exit with status 2
    };
    Action action = Action::Run;
    std::string text;
    bool simulator = false;            // COM1 on a simulated device inside the program
    std::optional<std::string> file;   // to load at start, as the arguments spell it
    std::vector<std::string> toolkit;  // the toolkit's options given, by name
};

// Reads `arguments` (without the program's name).
ConfiguratorCommandLine ParseConfiguratorCommandLine(const std::vector<std::string>& arguments,
                                                     std::span<const ToolkitOption> toolkit = {});

// What --help prints.
std::string ConfiguratorUsage();

}  // namespace vmtr
