// vmtr-config.exe: the configurator window on Windows.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "os/wide.h"
#include "win32/first_paint.h"
#include "win32/forms.h"

namespace {

constexpr char kProgram[] = "vmtr-config";

int Run(HINSTANCE instance, int show, const vmtr::ConfiguratorCommandLine& options) {
    // --simulator: COM1 is a simulated device in this process, for trying
    // the configurator without one.
    std::optional<vmtr::SimBehaviour> simulated;
    if (options.simulator) simulated.emplace();
    vmtr::RegisterWindowClasses(instance);
    vmtr::NoAnswerWindow noAnswer(instance);
    vmtr::MainWindow window(noAnswer, instance, options.file, simulated);
    if (vmtr::ExitAfterFirstPaintAsked()) window.OnFirstPaint = [&window] { vmtr::ReportFirstPaint(window.Handle()); };
    ShowWindow(window.Handle(), show);
    return vmtr::RunMessageLoop();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show) {
    // The C runtime's reading of the wide command line (wWinMain), by the
    // rules CommandLineToArgvW follows too.
    std::vector<std::string> arguments;
    for (int i = 1; i < __argc; ++i) arguments.push_back(vmtr::Utf8(__wargv[i]));
    const vmtr::ConfiguratorCommandLine line = vmtr::ParseConfiguratorCommandLine(arguments);
    using Action = vmtr::ConfiguratorCommandLine::Action;
    if (line.action != Action::Run) {
        vmtr::Tell(line.text, line.action == Action::Refuse);
        return line.action == Action::Answer ? 0 : 2;
    }
    // The window's own handlers show their errors in the error box; this is
    // for what fails before there is a window.
    try {
        return Run(instance, show, line);
    } catch (const std::exception& error) {
        vmtr::Tell(std::string(kProgram) + ": " + error.what() + "\n", true);
        return 1;
    }
}
