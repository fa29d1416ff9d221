// vmtr-config.exe: the configurator window on Windows.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "os/wide.h"
#include "win32/first_paint.h"
#include "win32/forms.h"

namespace {

constexpr char kProgram[] = "vmtr-config";
constexpr char kUsage[] =
    "Usage: vmtr-config [--simulator] [FILE]\n"
    "Sets up a ВМТ-Р device: its E1 stream, its 32 channel kits and extra records.\n"
    "Saves and loads .cfg files, programs the device over a serial line and reads it back.\n"
    "\n"
    "  FILE           a configuration file to load at start, as \"Прочитать из файла\" does\n"
    "  --simulator    put COM1 on a simulated device inside the program\n"
    "  -h, --help     show this help and exit\n"
    "  -v, --version  show the version and exit\n";

// Where the program's own words go: the console or the file it was started
// with when there is one, a message box otherwise (started from Explorer).
void Tell(const std::string& text, bool error) {
    HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if ((!out || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS))
        out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0, written = 0;
    if (out && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
        const std::wstring wide = vmtr::Wide(text);
        WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) {
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    } else {
        MessageBoxW(nullptr, vmtr::Wide(text).c_str(), vmtr::ApplicationTitle().c_str(),
                    MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
    }
}

struct Options {
    bool simulator = false;
    std::optional<std::string> file;  // UTF-8, loaded at start
};

// Answers --help and --version; exits 2 on wrong usage.
Options ParseOptions() {
    // The C runtime's reading of the wide command line (wWinMain), by the
    // rules CommandLineToArgvW follows too.
    const int argc = __argc;
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(vmtr::Utf8(__wargv[i]));
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    static constexpr vmtr::OptionInfo known[] = {
        {"help", false, 'h'}, {"version", false, 'v'}, {"simulator", false}};
    try {
        const vmtr::CommandLine line = vmtr::ParseCommandLine(argc, argv.data(), known);
        if (line.Has("help")) {
            Tell(kUsage, false);
            std::exit(0);
        }
        if (line.Has("version")) {
            Tell(std::string(kProgram) + " " + VMTR_VERSION + "\n", false);
            std::exit(0);
        }
        if (line.operands.size() > 1) throw vmtr::UsageError("unexpected argument '" + line.operands[1] + "'");
        Options options{line.Has("simulator"), std::nullopt};
        if (!line.operands.empty()) options.file = line.operands[0];
        return options;
    } catch (const vmtr::UsageError& error) {
        Tell(std::string(kProgram) + ": " + error.what() + "\nTry 'vmtr-config --help' for more information.\n", true);
        std::exit(2);
    }
}

int Run(HINSTANCE instance, int show, const Options& options) {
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
    const Options options = ParseOptions();
    // The window's own handlers show their errors in the error box; this is
    // for what fails before there is a window.
    try {
        return Run(instance, show, options);
    } catch (const std::exception& error) {
        Tell(std::string(kProgram) + ": " + error.what() + "\n", true);
        return 1;
    }
}
