// Debian's ser2net for the network line's tests and benchmarks: started
// with a YAML configuration of their own, serving pseudo-terminals (a
// simulated device's) on the loopback addresses only, and ended with them.
// It never sees its packaged /etc/ser2net.yaml, which serves the machine's
// real serial ports.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "os/fd.h"
#include "run_command.h"

// A TCP port on `host` (127.0.0.1 or ::1) that nothing listens on now.
inline uint16_t FreeTcpPort(const std::string& host = "127.0.0.1") {
    const bool v6 = host.find(':') != std::string::npos;
    vmtr::UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage address{};
    socklen_t size = 0;
    if (v6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(address);
        a.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
        size = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(address);
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        size = sizeof a;
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("no free port on " + host);
    return ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port : reinterpret_cast<sockaddr_in&>(address).sin_port);
}

// The socket (its inode) that listens on TCP `port` of any address, as the
// kernel lists its sockets; 0 when none does. Asked without connecting,
// which ser2net would take for a client.
inline unsigned long ListeningSocket(uint16_t port) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && local.ends_with(std::string(":") + hex)) return inode;
        }
    }
    return 0;
}

// Whether process `pid` holds the socket `inode`.
inline bool Holds(pid_t pid, unsigned long inode) {
    const std::string socket = "socket:[" + std::to_string(inode) + "]";
    std::error_code ignored;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored))
        if (std::filesystem::read_symlink(fd.path(), ignored) == socket) return true;
    return false;
}

class Ser2net {
public:
    // One port that ser2net serves: the device it opens, whether it speaks
    // RFC 2217 or passes the bytes as they are, and where it listens.
    struct Port {
        std::string device;
        bool rfc2217 = true;
        std::string host = "127.0.0.1";
        uint16_t tcpPort = 0;  // 0: a free one
        // TLS: the ssl gensio's settings ("key=K,cert=C", with
        // ",clientauth" to ask for a client certificate); "" for none.
        std::string ssl = "";
        // Where ser2net looks for the client certificates it allows
        // (<authdir>/<common name>/allowed_certs); "" for its own default.
        std::string authdir = "";
    };

    // `modemLines`: ser2net is given pseudo-terminals with modem lines
    // (tests/wine/pty_modem.c), without which it never confirms RFC 2217's
    // flow control setting.
    explicit Ser2net(std::vector<Port> ports, bool modemLines = true) : ports_(std::move(ports)) {
        if (!std::filesystem::exists(kProgram))
            throw std::runtime_error(std::string(kProgram) + " is not installed: run bash scripts/install-deps");
        static int made = 0;
        folder_ = (std::filesystem::temp_directory_path() /
                   ("vmtr-ser2net-" + std::to_string(::getpid()) + "-" + std::to_string(++made)))
                      .string();
        std::filesystem::create_directories(folder_);
        // A port found free may be taken by a test running beside this one
        // before ser2net listens on it; ser2net then serves the others and
        // says "Unable to startup network port portN" in its log. The ports
        // this chose that ser2net could not take are chosen anew then (with
        // hundreds of ports, choosing them all anew would meet another).
        std::vector<bool> chosen, again;
        for (const Port& port : ports_) chosen.push_back(port.tcpPort == 0);
        again = chosen;
        for (int attempt = 1;; ++attempt) {
            for (size_t i = 0; i < ports_.size(); ++i)
                if (again[i]) ports_[i].tcpPort = FreeTcpPort(ports_[i].host);
            Start(modemLines);
            if (ListensOnEveryPort()) return;
            const std::string said = Log();
            server_.reset();
            bool choosable = false;
            for (size_t i = 0; i < ports_.size(); ++i) {
                again[i] = chosen[i] && said.find("network port port" + std::to_string(i) + ":") != std::string::npos;
                choosable = choosable || again[i];
            }
            if (attempt == 5 || !choosable)
                throw std::runtime_error("ser2net could not listen on its ports; see " + folder_ + "/ser2net.log");
        }
    }

    ~Ser2net() {
        server_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // "rfc2217://127.0.0.1:PORT", "socket+tls://[::1]:PORT" for port `i`.
    std::string Address(size_t i) const {
        const Port& port = ports_.at(i);
        const std::string host = port.host.find(':') != std::string::npos ? "[" + port.host + "]" : port.host;
        return std::string(port.rfc2217 ? "rfc2217" : "socket") + (port.ssl.empty() ? "" : "+tls") + "://" + host + ":" +
               std::to_string(port.tcpPort);
    }
    uint16_t TcpPort(size_t i) const { return ports_.at(i).tcpPort; }
    pid_t Pid() const { return server_->Pid(); }
    // Ends ser2net at once, as a server that fails does: every connection drops.
    void Kill() { server_.reset(); }

private:
    void Start(bool modemLines) {
        std::ofstream yaml(folder_ + "/ser2net.yaml");
        yaml << "%YAML 1.1\n---\n";
        for (size_t i = 0; i < ports_.size(); ++i) {
            const Port& port = ports_[i];
            yaml << "connection: &port" << i << "\n"
                 << "    accepter: " << (port.rfc2217 ? "telnet(rfc2217)," : "")
                 << (port.ssl.empty() ? "" : "ssl(" + port.ssl + "),") << "tcp," << port.host << "," << port.tcpPort
                 << "\n"
                 << "    enable: on\n";
            if (!port.authdir.empty()) yaml << "    options:\n        authdir: " << port.authdir << "\n";
            yaml << "    connector: serialdev," << port.device << ",9600n81,local\n";
        }
        yaml.close();
        const std::string preload = modemLines ? std::string("LD_PRELOAD=") + VMTR_PTY_MODEM + " " : "";
        // Ended with the process that started it, should that end without
        // ending it (a test that crashes). The shell, env and setpriv each
        // become the next: the process is ser2net itself.
        server_ = std::make_unique<Background>("env " + preload + "setpriv --pdeathsig KILL " + kProgram + " -n -d -c " +
                                                   folder_ + "/ser2net.yaml -P " + folder_ + "/ser2net.pid",
                                               folder_ + "/ser2net.log");
    }

    // Waits until ser2net itself listens on every port (true), or has said
    // that it could not on one (false).
    bool ListensOnEveryPort() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            bool every = true;
            for (const Port& port : ports_) {
                const unsigned long socket = ListeningSocket(port.tcpPort);
                every = every && socket != 0 && Holds(server_->Pid(), socket);
            }
            if (every) return true;
            if (Log().find("Unable to startup network port") != std::string::npos) return false;
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("ser2net did not listen on its ports; see " + folder_ + "/ser2net.log");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string Log() const {
        std::ifstream log(folder_ + "/ser2net.log");
        return {std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
    }

    static constexpr const char* kProgram = "/usr/sbin/ser2net";
    std::vector<Port> ports_;
    std::string folder_;
    std::unique_ptr<Background> server_;
};
