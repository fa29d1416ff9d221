// vmtr-cli: the configuration core and the device from the command line.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "commands/cli.h"
#include "os/console.h"

int main(int argc, char** argv) {
    vmtr::HoldClosedStandardDescriptors();
    vmtr::PrepareConsole();
    vmtr::Utf8Arguments(argc, argv);
    vmtr::CliContext context{std::cout, std::cerr, vmtr::StderrIsTerminal()};
#ifdef _WIN32
    // A .cfg file's CR LF and JSON's "\n" as they are, not through text mode.
    context.rawOutput = [] {
        std::cout.flush();
        std::fflush(stdout);
        _setmode(_fileno(stdout), _O_BINARY);
    };
#endif
    const int status = vmtr::RunCli(std::vector<std::string>(argv + 1, argv + argc), context);
    return vmtr::StatusOnceWritten(status, context);
}
