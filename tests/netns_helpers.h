// Network tests that look names up, or need addresses the machine does not
// have, run in a child process with network and mount namespaces of its
// own: nothing it asks leaves the machine. Inside, the loopback is up, a
// veth pair that stays inside gives each family an address (without one
// the resolver takes loopback for no network), /etc/resolv.conf names a
// name server on 127.0.0.1 that reads every question and never answers,
// and /etc/hosts is the test's.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

// What a scenario run in the namespace gave back, or why it could not run.
struct NamespaceRun {
    bool ran = false;
    std::string result;  // the scenario's text when it ran; else why not
};

namespace netns_detail {

inline void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Inside the child: the namespaces and what is in them. Returns "" or why
// it failed.
inline std::string SetUp(const std::string& hosts, const std::string& folder, const std::string& extra) {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private: ") + std::strerror(errno);
    const std::string commands =
        "ip link set lo up && ip link add vmtr0 type veth peer name vmtr1 && ip link set vmtr0 up && "
        "ip link set vmtr1 up && ip addr add 198.18.0.1/32 dev vmtr0 && "
        "ip -6 addr add fd00:766d::1/128 dev vmtr0 nodad" +
        (extra.empty() ? "" : " && " + extra);
    if (std::system((commands + " >/dev/null 2>&1").c_str()) != 0) return "the namespace's addresses (" + commands + ")";
    WriteText(folder + "/resolv.conf", "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n");
    WriteText(folder + "/hosts", "127.0.0.1 localhost\n::1 localhost\n" + hosts);
    for (const char* file : {"resolv.conf", "hosts"})
        if (::mount((folder + "/" + file).c_str(), (std::string("/etc/") + file).c_str(), nullptr, MS_BIND, nullptr) !=
            0)
            return std::string("bind-mounting /etc/") + file + ": " + std::strerror(errno);
    // The name server that never answers.
    const int dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (dns < 0 || ::bind(dns, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return std::string("the silent name server: ") + std::strerror(errno);
    std::thread([dns] {
        char question[2048];
        while (::recv(dns, question, sizeof question, 0) >= 0) {
        }
    }).detach();
    return "";
}

}  // namespace netns_detail

// Runs `scenario` in such a child and gives back the text it returns.
// `hosts`: lines for /etc/hosts ("::1 twofam\n"); `extra`: more shell
// commands for the namespace ("ip -6 addr add fe80::1/64 dev lo"). The
// child is forked before the test starts threads of its own; it is ended
// after `limit`.
inline NamespaceRun InNetworkNamespace(const std::string& hosts, const std::function<std::string()>& scenario,
                                       const std::string& extra = "",
                                       std::chrono::seconds limit = std::chrono::seconds(30)) {
    namespace fs = std::filesystem;
    const std::string folder = (fs::temp_directory_path() / ("vmtr-netns-" + std::to_string(::getpid()))).string();
    fs::create_directories(folder);
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return {false, "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        std::string said = netns_detail::SetUp(hosts, folder, extra);
        const bool ready = said.empty();
        if (ready) {
            try {
                said = scenario();
            } catch (const std::exception& e) {
                said = std::string("the scenario raised: ") + e.what();
            }
        }
        said = (ready ? "+" : "-") + said;
        (void)!::write(pipe[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{pipe[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            ::kill(child, SIGKILL);
            said = "-the scenario did not end within " + std::to_string(limit.count()) + " s";
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n <= 0) break;
        said.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (said.empty()) return {false, "the child ended without a word"};
    return {said[0] == '+', said.substr(1)};
}

// A test that needs the namespaces: skipped where they cannot be had
// (not root), but failed under CI, where they must.
#define VMTR_NEEDS_NAMESPACE(run)                                                                      \
    do {                                                                                               \
        if (!(run).ran) {                                                                              \
            if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")                   \
                FAIL() << "CI needs network namespaces for this test: " << (run).result;               \
            GTEST_SKIP() << "needs network and mount namespaces (root): " << (run).result;             \
        }                                                                                              \
    } while (0)
