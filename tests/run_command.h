// Runs a command line in a shell; returns its exit status and its output
// (stdout and stderr together).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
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

// A copy of `program` that every user may run, in a folder of its own
// that every user may reach: a test that runs it as another user cannot
// count on reaching the build folder (a clone in /root, mode 0700). The
// folder goes with the object.
class ReachableCopy {
public:
    explicit ReachableCopy(const std::string& program)
        : folder_(std::filesystem::temp_directory_path() / ("vmtr-bin-" + std::to_string(::getpid()))) {
        namespace fs = std::filesystem;
        fs::create_directories(folder_);
        fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        path_ = (folder_ / fs::path(program).filename()).string();
        fs::copy_file(program, path_, fs::copy_options::overwrite_existing);
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    ~ReachableCopy() {
        std::error_code ignored;  // a test's leftovers must not end the run
        std::filesystem::remove_all(folder_, ignored);
    }
    ReachableCopy(const ReachableCopy&) = delete;
    ReachableCopy& operator=(const ReachableCopy&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::filesystem::path folder_;
    std::string path_;
};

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
