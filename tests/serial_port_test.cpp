// A serial port on a pseudo-terminal: what is a port's own (COM names,
// opening errors, a busy port, its settings, its data events, Drain).
// What every line promises is tried over the port in line_contract_test.cpp.
#include <gtest/gtest.h>
#include <grp.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>

#include "machine_needs.h"
#include "pty_helpers.h"
#include "test_files.h"
#include "serial/local/serial_port.h"
#include "serial/names/port_settings.h"

using namespace vmtr;
using namespace std::chrono_literals;

namespace {

// The message of a failed opening with its errno name, or "(opened)".
std::string OpenError(const PortAddress& address, int baud = 9600) {
    JobQueue queue;
    try {
        SerialPort port(address, baud, queue);
    } catch (const SerialLineError& e) {
        return std::string(e.what()) + " [" + (e.errorCode ? ::strerrorname_np(e.errorCode) : "0") + "]";
    }
    return "(opened)";
}

std::string OpenError(int number, int baud = 9600) {
    return OpenError(PortAddress{"COM" + std::to_string(number), ComPortPath(number)}, baud);
}

std::string ProgramName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Runs `attempt` as a user without privileges and returns what it returned;
// nothing when that cannot be arranged. Root runs it in a child process
// that has become nobody; anyone else runs it here.
std::optional<std::string> Unprivileged(const std::function<std::string()>& attempt) {
    if (::geteuid() != 0) return attempt();
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        // Raw calls: only the forking thread lives on in the child.
        constexpr long Nobody = 65534;
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, Nobody, Nobody, Nobody) != 0 ||
            ::syscall(SYS_setresuid, Nobody, Nobody, Nobody) != 0)
            ::_exit(2);
        const std::string result = attempt();
        ::_exit(::write(out[1], result.data(), result.size()) == static_cast<ssize_t>(result.size()) ? 0 : 3);
    }
    ::close(out[1]);
    std::string result;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return result;
}

constexpr const char* kCannotBecomeNobody =
    "needs root that may become another user (CAP_SETUID, CAP_SETGID): the test could not become nobody";

// The errno name of a plain open of `path` for reading and writing, "0"
// when it opened.
std::string PlainOpen(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ::strerrorname_np(errno);
    ::close(fd);
    return "0";
}

// Another process that holds `path` as a port does, under the name
// "vmtr-holder", until it goes.
class HoldingProcess {
public:
    explicit HoldingProcess(const std::string& path) {
        int ready[2], stop[2];
        if (::pipe(ready) != 0 || ::pipe(stop) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            ::prctl(PR_SET_NAME, "vmtr-holder");
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &held, 1);
            char none;
            (void)!::read(stop[0], &none, 1);  // until the test closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        stop_ = stop[1];
        char held = 'n';
        (void)!::read(ready[0], &held, 1);
        ::close(ready[0]);
        if (held != 'y') throw std::runtime_error("the holder could not take " + path);
    }
    ~HoldingProcess() {
        ::close(stop_);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stop_ = -1;
};

termios SettingsOf(const Pty& pty) {
    termios tio{};
    ::tcgetattr(pty.Master(), &tio);
    return tio;
}

bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
           ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

// A port on a fresh pty, with its received batches collected.
struct Link {
    Pty pty;
    JobQueue queue;
    Batches batches;
    std::unique_ptr<SerialPort> port;

    explicit Link(bool cooked = true) {
        if (cooked) Cook(pty);
        MapPort(1, pty.SlavePath());
        port = std::make_unique<SerialPort>(1, 9600, queue);
        port->onRead = std::ref(batches);
    }

    std::vector<uint8_t> Received() const { return batches.Bytes(); }
    bool ReceiveUntil(size_t count, int ms = 3000) {
        return queue.RunUntil([&] { return Received().size() >= count; }, ms);
    }
};

}  // namespace

TEST(SerialPort, NamesMapToDevicePaths) {
    // The environment first, then the user's settings file, then the default.
    const std::string config = TempPath("vmtr-config", "xdg");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::unsetenv("VMTR_COM2");
    ::unsetenv("VMTR_COM3");
    EXPECT_EQ(ComPortPath(2), "/dev/ttyS1");
    SaveComMapping(2, "/dev/serial/by-id/usb-maker-if00-port0");
    SaveComMapping(3, "/dev/ttyUSB7");
    SaveComMapping(2, "/dev/serial/by-id/usb-other-if00-port0");  // replaces the first
    EXPECT_EQ(PortSettingsPath(), config + "/vmtr/ports.conf");
    EXPECT_EQ(ComPortPath(2), "/dev/serial/by-id/usb-other-if00-port0");
    EXPECT_EQ(ComPortPath(3), "/dev/ttyUSB7");
    ::setenv("VMTR_COM2", "/tmp/x", 1);
    EXPECT_EQ(ComPortPath(2), "/tmp/x");
    ::setenv("VMTR_COM2", "", 1);
    EXPECT_EQ(ComPortPath(2), "/dev/serial/by-id/usb-other-if00-port0");
    // A settings file that cannot be read is an error, not the default.
    auto errorOfComPortPath = [] {
        try {
            return "no error: " + ComPortPath(2);
        } catch (const PortSettingsError& e) {
            return std::string(e.what());
        }
    };
    const std::string settings = config + "/vmtr/ports.conf";
    std::filesystem::rename(settings, settings + ".kept");
    std::filesystem::create_directory(settings);  // unreadable as a file, even for root
    EXPECT_EQ(errorOfComPortPath(), "Error reading the port settings " + settings + ": a folder, not a file");
    std::filesystem::remove(settings);
    WriteFile(settings, std::string(65 * 1024, '#'));
    EXPECT_EQ(errorOfComPortPath(), "Error reading the port settings " + settings + ": larger than 64 KB");
    std::filesystem::remove_all(config);
    EXPECT_EQ(ComPortPath(2), "/dev/ttyS1");  // none at all: the default
    ::unsetenv("XDG_CONFIG_HOME");

    struct Case {
        const char* given;
        const char* name;  // empty: refused
    } cases[] = {{"1", "COM1"}, {"COM12", "COM12"}, {"com2", "COM2"}, {"/dev/ttyUSB0", "/dev/ttyUSB0"},
                 {"./pty", "./pty"}, {"0", ""}, {"COM", ""}, {"COM100", ""}, {"ttyUSB0", ""}, {"01", ""}};
    for (const Case& c : cases) {
        if (*c.name) {
            EXPECT_EQ(ResolvePort(c.given).name, c.name) << c.given;
        } else {
            EXPECT_THROW(ResolvePort(c.given), std::invalid_argument) << c.given;
        }
    }
    EXPECT_EQ(ResolvePort("/dev/ttyUSB0").path, "/dev/ttyUSB0");
}

TEST(SerialPort, OpenErrorsNameThePortThePathAndTheCause) {
    Pty pty;
    const std::string folder = TempPath("vmtr-port", "folder");
    std::filesystem::create_directories(folder);
    // A pty whose slave was never unlocked refuses to open.
    const int locked = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(::grantpt(locked), 0);
    const std::string lockedPath = ::ptsname(locked);
    const int before = OpenDescriptorCount();

    struct Case {
        std::string path;
        int baud;
        std::string error;
    } cases[] = {
        {"/nonexistent/tty", 9600, "Error opening port COM2: /nonexistent/tty does not exist [ENOENT]"},
        {"/dev/null", 9600, "Error opening port COM2: /dev/null is not a serial device [ENOTTY]"},
        {folder, 9600, "Error opening port COM2: " + folder + ": is a directory [EISDIR]"},
        {lockedPath, 9600, "Error opening port COM2: " + lockedPath + ": input/output error [EIO]"},
        {pty.SlavePath(), 12345,
         "Error setting port COM2 state: " + pty.SlavePath() + ": baud rate 12345 is not supported [EINVAL]"},
    };
    for (const Case& c : cases) {
        MapPort(2, c.path);
        EXPECT_EQ(OpenError(2, c.baud), c.error);
    }
    // A port named by its path says it twice: the name, then the device.
    EXPECT_EQ(OpenError(ResolvePort("/nonexistent/tty")),
              "Error opening port /nonexistent/tty: /nonexistent/tty does not exist [ENOENT]");
    EXPECT_EQ(OpenDescriptorCount(), before);
    ::close(locked);
    std::filesystem::remove(folder);
}

TEST(SerialPort, PermissionDeniedSaysWhichGroupWouldHelp) {
    // A user opens a pty that user made, whatever its mode says.
    SKIP_UNLESS_MACHINE_HAS(test::NeedsRoot("to make a pty that another user may not open"));
    Pty pty;
    const std::string path = pty.SlavePath();
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const auto attempt = [&] { return OpenError(PortAddress{"COM1", path}); };
    const auto denied = Unprivileged(attempt);
    SKIP_UNLESS_MACHINE_HAS(denied ? "" : kCannotBecomeNobody);
    EXPECT_EQ(*denied, "Error opening port COM1: " + path + ": permission denied [EACCES]");

    // A device that its group may use: the user lacks that group.
    const group* dialout = ::getgrnam("dialout");
    SKIP_UNLESS_MACHINE_HAS(dialout ? "" : "needs a dialout group (the group of serial devices) to hand the pty to");
    ASSERT_EQ(::chown(path.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
    EXPECT_EQ(Unprivileged(attempt),
              "Error opening port COM1: " + path + ": permission denied (add the user to the dialout group) [EACCES]");
}

TEST(SerialPort, ABusyPortNamesTheProgramThatHoldsIt) {
    SKIP_UNLESS_MACHINE_HAS(test::NeedsUsersApart("whom the port's exclusive flag lets by"));
    Pty pty;
    MapPort(2, pty.SlavePath());
    {
        HoldingProcess holder(pty.SlavePath());
        EXPECT_EQ(OpenError(2), "Error opening port COM2: " + pty.SlavePath() + " is in use by PID " +
                                    std::to_string(holder.Pid()) + " (vmtr-holder) [EAGAIN]");
    }
    // A second port of this program: it is the holder.
    MapPort(1, pty.SlavePath());
    JobQueue queue;
    {
        SerialPort first(1, 9600, queue);
        const std::string error = OpenError(2);
        const std::string expected = "Error opening port COM2: " + pty.SlavePath() + " is in use by PID " +
                                     std::to_string(::getpid()) + " (" + ProgramName() + ")";
        // Root gets past the exclusive flag and meets the lock; others are
        // refused at the flag.
        EXPECT_EQ(error, expected + (::geteuid() == 0 ? " [EAGAIN]" : " [EBUSY]"));
    }
    EXPECT_EQ(OpenError(2), "(opened)");  // free again once closed
}

TEST(SerialPort, AFailingEventLeavesNothingOpen) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes need descriptors of their own under the tight limit";
#endif
    Pty pty;
    MapPort(1, pty.SlavePath());
    const int before = OpenDescriptorCount();
    // Room for the tty and nothing more: the first event cannot be made.
    struct rlimit saved {};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    int lowest = 0;
    while (::fcntl(lowest, F_GETFD) != -1) ++lowest;
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest + 1);
    ::setrlimit(RLIMIT_NOFILE, &tight);
    std::exception_ptr failure;
    try {
        JobQueue queue;
        SerialPort port(1, 9600, queue);
    } catch (...) {
        failure = std::current_exception();
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);  // before looking at it: sanitizers need descriptors too
    try {
        if (failure) std::rethrow_exception(failure);
        ADD_FAILURE() << "opened";
    } catch (const SerialLineError& e) {
        EXPECT_STREQ(e.what(), "Error creating write event: too many open files");
        EXPECT_EQ(e.errorCode, EMFILE);
    }
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(SerialPort, AFailedOpeningLeavesTheHolderExclusive) {
    // Root passes the exclusive flag, is stopped by the lock, and must then
    // leave the flag to the port that set it. Others are stopped at the
    // flag, before they could harm it.
    Pty pty;
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0666), 0);  // only the flag may refuse nobody
    MapPort(1, pty.SlavePath());
    MapPort(2, pty.SlavePath());
    JobQueue queue;
    {
        SerialPort first(1, 9600, queue);
        EXPECT_NE(OpenError(2).find("Error opening port COM2: " + pty.SlavePath() + " is in use by PID "),
                  std::string::npos);
        const auto refused = Unprivileged([&] { return PlainOpen(pty.SlavePath()); });
        SKIP_UNLESS_MACHINE_HAS(refused ? "" : kCannotBecomeNobody);
        EXPECT_EQ(*refused, "EBUSY");
    }
    EXPECT_EQ(Unprivileged([&] { return PlainOpen(pty.SlavePath()); }), "0");  // closing cleared it
}

TEST(SerialPort, ClosingRestoresTheSettingsItFound) {
    Link link(false);
    link.port.reset();
    Cook(link.pty);
    const termios found = SettingsOf(link.pty);
    link.port = std::make_unique<SerialPort>(1, 9600, link.queue);
    EXPECT_FALSE(SameSettings(SettingsOf(link.pty), found));  // raw while open
    link.port.reset();
    EXPECT_TRUE(SameSettings(SettingsOf(link.pty), found));

    // A port refused at the lock leaves the holder's settings alone.
    HoldingProcess holder(link.pty.SlavePath());
    EXPECT_NE(OpenError(1).find(" is in use by PID "), std::string::npos);
    EXPECT_TRUE(SameSettings(SettingsOf(link.pty), found));
}

TEST(SerialPort, DeliversBatchesInOrderWhateverTheirSplit) {
    Link link;
    std::mt19937 random(5);
    std::vector<uint8_t> sent;
    for (int i = 0; i < 3000; ++i) sent.push_back(static_cast<uint8_t>(random()));
    std::thread sender([&] {
        for (size_t at = 0; at < sent.size();) {
            size_t n = std::min<size_t>(1 + random() % 40, sent.size() - at);
            link.pty.Send({sent.begin() + static_cast<long>(at), sent.begin() + static_cast<long>(at + n)});
            at += n;
            if (random() % 4 == 0) std::this_thread::sleep_for(1ms);
        }
    });
    bool complete = link.ReceiveUntil(sent.size(), 10000);
    sender.join();
    ASSERT_TRUE(complete);
    EXPECT_EQ(link.Received(), sent);
    for (const auto& batch : link.batches.list) EXPECT_FALSE(batch.empty());
    EXPECT_GT(link.batches.size(), 1u);
}

TEST(SerialPort, AnEmptyDataEventDropsTheBatch) {
    Link link(false);
    link.port->onRead = nullptr;
    link.pty.Send({1, 2, 3});
    link.queue.RunFor(200);
    link.port->onRead = std::ref(link.batches);
    link.pty.Send({4});
    ASSERT_TRUE(link.ReceiveUntil(1));
    link.queue.RunFor(50);
    EXPECT_EQ(link.Received(), (std::vector<uint8_t>{4}));
}

TEST(SerialPort, AFailingDataEventReachesTheMainThreadAndReceptionGoesOn) {
    Link link(false);
    link.port->onRead = [&](const std::vector<uint8_t>& data, uint64_t) {
        if (data[0] == 0xBA) throw std::runtime_error("bad batch");
        link.batches.list.push_back(data);
    };
    link.pty.Send({0xBA});
    EXPECT_THROW(link.queue.RunFor(500), std::runtime_error);
    link.pty.Send({7});
    ASSERT_TRUE(link.ReceiveUntil(1));
    EXPECT_EQ(link.Received(), (std::vector<uint8_t>{7}));
}

TEST(SerialPort, DrainWaitsUntilTheFarEndCanHaveEverything) {
    Link link(false);
    // Far more than a pty holds between its ends, read slowly at the far
    // end: Drain has a long wait for the writer.
    constexpr size_t Total = 1 << 20;
    constexpr size_t PtyHolds = 256 * 1024;  // a generous bound on the kernel's buffers
    std::atomic<size_t> got = 0;
    std::atomic<bool> stop = false;
    std::thread reader([&] {
        while (!stop) {
            uint8_t buf[4096];
            pollfd p{link.pty.Master(), POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = ::read(link.pty.Master(), buf, sizeof buf);
            if (n > 0) got += static_cast<size_t>(n);
            std::this_thread::sleep_for(1ms);
        }
    });
    link.port->Write(std::vector<uint8_t>(Total, 0x5A));
    link.port->Drain();
    const size_t gotWhenDrained = got;
    stop = true;
    reader.join();
    // What the far end has not read yet is in the kernel, not in the port.
    EXPECT_GE(gotWhenDrained + PtyHolds, Total);
}

