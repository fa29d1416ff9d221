// Runs a command line in a shell; returns its exit status and its output
// (stdout and stderr together).
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

struct CommandResult {
    int status;
    std::string out;
};

inline CommandResult RunCommand(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    CommandResult r{-1, ""};
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
    int raw = ::pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

#ifdef VMTR_CLI
inline CommandResult RunCli(const std::string& args) { return RunCommand(std::string(VMTR_CLI) + " " + args); }
#endif
