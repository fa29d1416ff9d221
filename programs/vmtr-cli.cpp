// vmtr-cli: the configuration core and the device from the command line.
#include <iostream>
#include <string>
#include <vector>

#include "commands/cli.h"
#include "os/console.h"

int main(int argc, char** argv) {
    vmtr::HoldClosedStandardDescriptors();
    vmtr::PrepareConsole();
    vmtr::Utf8Arguments(argc, argv);
    vmtr::CliContext context{std::cout, std::cerr, vmtr::StderrIsTerminal()};
    const int status = vmtr::RunCli(std::vector<std::string>(argv + 1, argv + argc), context);
    return vmtr::StatusOnceWritten(status, context);
}
