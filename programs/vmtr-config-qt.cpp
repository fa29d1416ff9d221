// vmtr-config: the configurator window on Linux, in Qt.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "qt/application.h"
#include "qt/first_paint.h"
#include "qt/forms.h"

namespace {

constexpr char kProgram[] = "vmtr-config";

// Qt's options for any window program: Qt takes them from the arguments.
constexpr vmtr::ToolkitOption kQtOptions[] = {
    {"platform", true}, {"display", true},  {"platformpluginpath", true}, {"platformtheme", true},
    {"plugin", true},   {"style", true},    {"stylesheet", true},         {"geometry", true},
    {"qwindowgeometry", true}, {"qwindowicon", true}, {"qwindowtitle", true}, {"session", true},
    {"reverse", false}, {"widgetcount", false},
};

// Qt on a desktop without a display aborts with a message about plugins;
// this says what is wrong instead.
bool HasDisplay(const vmtr::ConfiguratorCommandLine& line) {
    for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(variable); value && *value) return true;
    return std::any_of(line.toolkit.begin(), line.toolkit.end(),
                       [](const std::string& option) { return option == "platform" || option == "display"; });
}

int Run(int argc, char** argv, const vmtr::ConfiguratorCommandLine& line) {
    // --simulator: COM1 is a simulated device in this process, for trying
    // the configurator without one.
    std::optional<vmtr::SimBehaviour> simulated;
    if (line.simulator) {
        simulated.emplace();
        std::fprintf(stderr, "%s: COM1 is a simulated device inside the program\n", kProgram);
    }
    QApplication app(argc, argv);
    vmtr::SetUpApplication(app);
    vmtr::NoAnswerWindow noAnswer;
    vmtr::MainWindow window(noAnswer, line.file, simulated);
    vmtr::ExitAfterFirstPaintIfAsked(window);
    window.show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    // Answered, or refused, before the application exists, so that --help
    // and --version work where no display is. The file name is the
    // argument's own bytes, as the file system spells it.
    const auto line = vmtr::ParseConfiguratorCommandLine(std::vector<std::string>(argv + 1, argv + argc), kQtOptions);
    using Action = vmtr::ConfiguratorCommandLine::Action;
    if (line.action != Action::Run) {
        std::fputs(line.text.c_str(), line.action == Action::Answer ? stdout : stderr);
        return line.action == Action::Answer ? 0 : 2;
    }
    if (!HasDisplay(line)) {
        std::fprintf(stderr,
                     "%s: there is no display to show the window on (DISPLAY is not set).\n"
                     "Start it from a graphical desktop, or in a virtual one: xvfb-run -a %s\n",
                     kProgram, kProgram);
        return 1;
    }
    // The window's own handlers show their errors in the error box; this is
    // for what fails before there is a window (the simulator, the fonts).
    try {
        return Run(argc, argv, line);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
        return 1;
    }
}
