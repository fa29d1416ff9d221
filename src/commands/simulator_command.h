// vmtr-sim: a stand-in device for tests, demonstrations and training, on a
// pseudo-terminal of its own or a real tty (Linux).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vmtr {

// Runs vmtr-sim with `arguments` (without the program's name) until a
// request to stop (SIGINT, SIGTERM, SIGHUP) or until its line is lost;
// returns its exit status: 0, 1 a failure, 2 wrong usage.
int RunSimulator(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace vmtr
