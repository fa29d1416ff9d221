// vmtr-config: the configurator window.
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "qt/application.h"
#include "qt/first_paint.h"
#include "qt/forms.h"

namespace {

constexpr char kProgram[] = "vmtr-config";

struct Options {
    bool simulator = false;
    bool displayChosen = false;  // -platform or -display given
    std::optional<std::string> file;  // loaded at start
};

[[noreturn]] void UsageError(const QString& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, qPrintable(message), kProgram);
    std::exit(2);
}

// Answers --help and --version and refuses wrong usage before the
// application exists, so that they work where no display is.
Options ParseCommandLine(int argc, char** argv) {
    QCoreApplication::setApplicationName(kProgram);
    QCoreApplication::setApplicationVersion(VMTR_VERSION);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Sets up a ВМТ-Р device: its E1 stream, its 32 channel kits and extra records.\n"
        "Saves and loads .cfg files, programs the device over a serial line and reads it back.\n"
        "COM1 and COM2 are $VMTR_COM1 and $VMTR_COM2, else what 'vmtr-cli ports --set' saved,\n"
        "else /dev/ttyS0 and /dev/ttyS1.");
    // Qt's own options are single-dash words (-platform offscreen).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
    const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
    const QCommandLineOption simulator("simulator", "Put COM1 on a simulated device inside the program.");
    parser.addOptions({help, version, simulator});
    parser.addPositionalArgument("FILE", "A configuration file to load at start, as \"Прочитать из файла\" does.", "[FILE]");
    // Qt's options for any window program, passed on to it.
    QCommandLineOption platform("platform", "", "name"), display("display", "", "name");
    for (QCommandLineOption qtOption :
         {platform, display, QCommandLineOption("platformpluginpath", "", "path"),
          QCommandLineOption("platformtheme", "", "name"), QCommandLineOption("plugin", "", "name"),
          QCommandLineOption("style", "", "style"), QCommandLineOption("stylesheet", "", "file"),
          QCommandLineOption("geometry", "", "geometry"), QCommandLineOption("qwindowgeometry", "", "geometry"),
          QCommandLineOption("qwindowicon", "", "icon"), QCommandLineOption("qwindowtitle", "", "title"),
          QCommandLineOption("session", "", "session"), QCommandLineOption("reverse"),
          QCommandLineOption("widgetcount")}) {
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }

    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (!parser.parse(arguments)) UsageError(parser.errorText());
    if (parser.isSet(help)) {
        // Before the application exists Qt cannot name the program itself.
        std::fputs(qPrintable(parser.helpText().replace("<executable_name>", kProgram)), stdout);
        std::exit(0);
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", kProgram, VMTR_VERSION);
        std::exit(0);
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) UsageError("unexpected argument '" + files[1] + "'");
    Options options;
    options.simulator = parser.isSet(simulator);
    options.displayChosen = parser.isSet(platform) || parser.isSet(display);
    // As the file system spells it: the argument's own bytes.
    if (!files.isEmpty()) options.file = QFile::encodeName(files.first()).toStdString();
    return options;
}

// Qt on a desktop without a display aborts with a message about plugins;
// this says what is wrong instead.
void RequireDisplay(const Options& options) {
    for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(variable); value && *value) return;
    if (options.displayChosen) return;
    std::fprintf(stderr,
                 "%s: there is no display to show the window on (DISPLAY is not set).\n"
                 "Start it from a graphical desktop, or in a virtual one: xvfb-run -a %s\n",
                 kProgram, kProgram);
    std::exit(1);
}

int Run(int argc, char** argv, const Options& options) {
    // --simulator: COM1 is a simulated device in this process, for trying
    // the configurator without one.
    std::optional<vmtr::SimBehaviour> simulated;
    if (options.simulator) {
        simulated.emplace();
        std::fprintf(stderr, "%s: COM1 is a simulated device inside the program\n", kProgram);
    }

    QApplication app(argc, argv);
    vmtr::SetUpApplication(app);
    vmtr::NoAnswerWindow noAnswer;
    vmtr::MainWindow window(noAnswer, options.file, simulated);
    vmtr::ExitAfterFirstPaintIfAsked(window);
    window.show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseCommandLine(argc, argv);
    RequireDisplay(options);
    // The window's own handlers show their errors in the error box; this is
    // for what fails before there is a window (the simulator, the fonts).
    try {
        return Run(argc, argv, options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
        return 1;
    }
}
