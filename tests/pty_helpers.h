// Test helpers for the serial tests: a pseudo-terminal whose far end the
// test holds, and a port on it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A pseudo-terminal. The port opens SlavePath; the test is the far end.
class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) || ::unlockpt(master_)) throw std::runtime_error("pty");
        char name[128];
        ::ptsname_r(master_, name, sizeof name);
        slave_ = name;
    }
    ~Pty() { CloseMaster(); }
    const std::string& SlavePath() const { return slave_; }
    int Master() const { return master_; }
    void CloseMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    void Send(const std::vector<uint8_t>& bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) throw std::runtime_error("pty write");
            done += static_cast<size_t>(n);
        }
    }

    // Reads until `count` bytes have come or `ms` passed without any.
    std::vector<uint8_t> Receive(size_t count, int ms = 2000) const {
        std::vector<uint8_t> out;
        while (out.size() < count) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0) break;
            uint8_t buf[4096];
            ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

private:
    int master_ = -1;
    std::string slave_;
};

// Puts the pty in the mode a tty is often left in: everything a binary
// line must not do. A pty's master sets the settings of its slave.
inline void Cook(const Pty& pty) {
    termios tio{};
    ::tcgetattr(pty.Master(), &tio);
    tio.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    tio.c_iflag |= IXON | ICRNL | ISTRIP;
    tio.c_oflag |= OPOST | ONLCR;
    ::cfsetspeed(&tio, B19200);
    ::tcsetattr(pty.Master(), TCSANOW, &tio);
}

// The batches a port's data event received, in order.
struct Batches {
    std::vector<std::vector<uint8_t>> list;
    void operator()(const std::vector<uint8_t>& data, uint64_t) { list.push_back(data); }
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> all;
        for (const auto& b : list) all.insert(all.end(), b.begin(), b.end());
        return all;
    }
    void clear() { list.clear(); }
    size_t size() const { return list.size(); }
};

// Points COM<number> at `path` for the ports the test opens.
inline void MapPort(int number, const std::string& path) {
    ::setenv(("VMTR_COM" + std::to_string(number)).c_str(), path.c_str(), 1);
}

inline int OpenDescriptorCount() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) ++count;
    return count;
}
