// Peak memory and time of `vmtr-cli show` on large and endless .cfg inputs:
// a file of 20 MB of empty lines (beyond the reader's limit), files just
// under the limit made of empty lines and of the smallest line groups, and
// /dev/zero. Prints the figures; asserts nothing.
//   cfg_memory_bench [path of vmtr-cli]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Writes `piece` repeated to `bytes` bytes (the last copy cut).
void WriteRepeated(const fs::path& path, const std::string& piece, size_t bytes) {
    std::string block;
    while (block.size() < (1u << 16)) block += piece;
    std::ofstream out(path, std::ios::binary);
    for (size_t written = 0; written < bytes; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
}

void Measure(const std::string& cli, const std::string& what, const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(cli.c_str(), "vmtr-cli", "show", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("vmtr-cli show %-44s peak RSS %6.1f MB  %6.3f s  exit %d\n", (what + ":").c_str(),
                static_cast<double>(usage.ru_maxrss) / 1024.0, seconds, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cli = argc > 1 ? argv[1] : VMTR_CLI;
    const fs::path dir = fs::temp_directory_path() / ("vmtr-cfg-memory-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    const size_t limit = 1 << 20;  // the reader's limit, 1 MiB
    std::ofstream(dir / "small.cfg", std::ios::binary) << "/\xCA\xEE\xE4\xE8\xF0\xEE\xE2\xEA\xE0\r\nAMI\r\n";
    WriteRepeated(dir / "empty-20mb.cfg", "\r\n", 20u << 20);
    WriteRepeated(dir / "empty-1mb.cfg", "\r\n", limit);
    WriteRepeated(dir / "groups-1mb.cfg", "x\n\n", limit - limit % 3);
    fs::create_symlink("/dev/zero", dir / "zero.cfg");

    Measure(cli, "a 2-line file", (dir / "small.cfg").string());
    Measure(cli, "20 MB of empty lines (refused)", (dir / "empty-20mb.cfg").string());
    Measure(cli, "1 MiB of empty lines", (dir / "empty-1mb.cfg").string());
    Measure(cli, "1 MiB of one-line groups", (dir / "groups-1mb.cfg").string());
    Measure(cli, "/dev/zero (refused)", (dir / "zero.cfg").string());

    fs::remove_all(dir);
    return 0;
}
