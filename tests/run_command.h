// Runs a command line in a shell; returns its exit status and its output
// (stdout and stderr together).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

struct CommandResult {
    int status;  // the exit status; -1 when a signal ended the command
    std::string out;
};

// `command` as the shell runs it, redirections included.
inline CommandResult RunShell(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    CommandResult r{-1, ""};
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
    int raw = ::pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

inline CommandResult RunCommand(const std::string& command) { return RunShell(command + " 2>&1"); }

#ifdef VMTR_CLI
inline CommandResult RunCli(const std::string& args) { return RunCommand(std::string(VMTR_CLI) + " " + args); }

// Only what vmtr-cli writes to stderr.
inline CommandResult RunCliStderr(const std::string& args) {
    return RunShell(std::string(VMTR_CLI) + " " + args + " 2>&1 >/dev/null");
}
#endif

extern char** environ;

// A command started in the background, its stdout and stderr in `outputPath`.
// Pid() is the command's own process: the shell execs it.
class Background {
public:
    Background(const std::string& command, const std::string& outputPath) : output_(outputPath) {
        const std::string line = "exec " + command + " >'" + outputPath + "' 2>&1";
        const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
        if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            throw std::runtime_error("cannot start " + command);
    }
    ~Background() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t Pid() const { return pid_; }

    // Waits for the end; the status is -1 when a signal ended it.
    CommandResult Wait() {
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        pid_ = -1;
        std::ifstream in(output_, std::ios::binary);
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {std::istreambuf_iterator<char>(in), {}}};
    }

private:
    pid_t pid_ = -1;
    std::string output_;
};
