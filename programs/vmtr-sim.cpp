// vmtr-sim: a stand-in device on a pseudo-terminal or a real tty.
#include <iostream>
#include <string>
#include <vector>

#include "commands/simulator_command.h"

int main(int argc, char** argv) {
    return vmtr::RunSimulator(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
