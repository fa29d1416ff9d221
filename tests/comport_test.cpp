/*
 * Tests TComPort against a pseudo-terminal, whose master end plays the device at the other side of
 * the line. A test maps a COM number to the slave's path, opens the port by that number, and sends
 * or receives on the master. Bytes that arrive reach FOnRead through a JobQueue, so nothing is
 * delivered until the test runs that queue. The tests also check how names resolve to paths, how a
 * failed opening reports itself and releases its descriptors, and how the port is destroyed while
 * its thread is busy.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <random>

#include <filesystem>

#include "pty_helpers.h"
#include "test_files.h"
#include "serial/comport.h"

using namespace vmtr;
using namespace std::chrono_literals;

namespace {

// Opens the port and closes it again at once, returning the text of the failure, or "(opened)" if
// there was none. Only EComPortError is caught, so an exception of another type fails the test.
std::string OpenError(int number, int baud = 9600) {
    JobQueue queue;
    try {
        TComPort port(number, baud, queue);
    } catch (const EComPortError& e) {
        return e.what();
    }
    return "(opened)";
}

// A port on a fresh pty, with its received batches collected.
struct Link {
    // Members are destroyed in reverse order, so the port goes first, while the queue, the batches
    // and the pty it works with still exist. Keep port last.
    Pty pty;
    JobQueue queue;
    Batches batches;
    std::unique_ptr<TComPort> port;

    explicit Link(bool cooked = true) {
        if (cooked) {
            // The mode a tty is often left in: everything a binary line must not do.
            termios tio{};
            ::tcgetattr(pty.Master(), &tio);
            // Left on, these modes would hold bytes back until a line end, echo them, turn 0x03
            // into a signal, swallow 0x11 and 0x13, clear the top bit and rewrite 0x0D and 0x0A.
            tio.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
            tio.c_iflag |= IXON | ICRNL | ISTRIP;
            tio.c_oflag |= OPOST | ONLCR;
            ::tcsetattr(pty.Master(), TCSANOW, &tio);
        }
        // The port opens only after the tty was made cooked, so its constructor has to switch
        // those modes off by itself.
        MapPort(1, pty.SlavePath());
        port = std::make_unique<TComPort>(1, 9600, queue);
        // A reference, not a copy: Received must see the same list the event fills.
        port->FOnRead = std::ref(batches);
    }

    std::vector<uint8_t> Received() const { return batches.Bytes(); }
    // Runs the queue on the calling thread until count bytes are in, and returns false if ms
    // milliseconds pass first.
    bool ReceiveUntil(size_t count, int ms = 3000) {
        return queue.RunUntil([&] { return Received().size() >= count; }, ms);
    }
};

std::vector<uint8_t> AllByteValues() {
    std::vector<uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    return bytes;
}

}  // namespace

TEST(ComPort, NamesMapToDevicePaths) {
    // The environment first, then the user's settings file, then the default.
    const std::string config = TempPath("vmtr-config", "xdg");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::unsetenv("VMTR_COM2");
    ::unsetenv("VMTR_COM3");
    // The default counts from zero: COM2 is ttyS1.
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
    // An empty variable counts as unset, so the settings file decides again.
    EXPECT_EQ(ComPortPath(2), "/dev/serial/by-id/usb-other-if00-port0");
    std::filesystem::remove_all(config);
    EXPECT_EQ(ComPortPath(2), "/dev/ttyS1");
    ::unsetenv("XDG_CONFIG_HOME");

    struct Case {
        const char* spec;
        // As the cases show, a number runs from 1 to 99 without a leading zero, COM may be in
        // either letter case, and a device needs a slash in its path: a bare ttyUSB0 is refused.
        const char* name;  // empty: refused
    } cases[] = {{"1", "COM1"}, {"COM12", "COM12"}, {"com2", "COM2"}, {"/dev/ttyUSB0", "/dev/ttyUSB0"},
                 {"./pty", "./pty"}, {"0", ""}, {"COM", ""}, {"COM100", ""}, {"ttyUSB0", ""}, {"01", ""}};
    for (const Case& c : cases) {
        if (*c.name) {
            EXPECT_EQ(ResolvePort(c.spec).name, c.name) << c.spec;
        } else {
            EXPECT_THROW(ResolvePort(c.spec), std::invalid_argument) << c.spec;
        }
    }
    EXPECT_EQ(ResolvePort("/dev/ttyUSB0").path, "/dev/ttyUSB0");
}

TEST(ComPort, OpenErrorsNameThePortAndLeaveNothingOpen) {
    Pty pty;
    // Counted once the pty is open, so its own descriptors are in both counts.
    const int before = OpenDescriptorCount();
    MapPort(2, "/nonexistent/tty");
    EXPECT_EQ(OpenError(2), "Error opening port COM2");
    MapPort(1, "/dev/null");  // not a terminal
    EXPECT_EQ(OpenError(1), "Error setting port COM1 state");
    MapPort(1, pty.SlavePath());
    // The tty itself opens here; it is the speed, not a standard termios one, that is refused.
    EXPECT_EQ(OpenError(1, 12345), "Error setting port COM1 state");
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(ComPort, AFailingEventLeavesNothingOpen) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes need descriptors of their own under the tight limit";
#endif
    Pty pty;
    MapPort(1, pty.SlavePath());
    const int before = OpenDescriptorCount();
    // Room for the tty and nothing more: the first event cannot be made.
    struct rlimit saved {};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    // Finds the lowest free descriptor. With 0 to 5 in use it is 6, and a limit of 7 allows 0 to
    // 6: the tty takes 6 and the next request fails.
    int lowest = 0;
    while (::fcntl(lowest, F_GETFD) != -1) ++lowest;
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest + 1);
    ::setrlimit(RLIMIT_NOFILE, &tight);
    std::exception_ptr failure;
    try {
        JobQueue queue;
        TComPort port(1, 9600, queue);
    } catch (...) {
        failure = std::current_exception();
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);  // before looking at it: sanitizers need descriptors too
    try {
        if (failure) std::rethrow_exception(failure);
        ADD_FAILURE() << "opened";
    } catch (const EComPortError& e) {
        EXPECT_STREQ(e.what(), "Error creating write event");
    }
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(ComPort, OpensExclusively) {
    Pty pty;
    // Two names for one tty, so the refusal comes from the device being held, not from the COM
    // number being in use.
    MapPort(1, pty.SlavePath());
    MapPort(2, pty.SlavePath());
    JobQueue queue;
    {
        TComPort first(1, 9600, queue);
        EXPECT_EQ(OpenError(2), "Error opening port COM2");
    }
    EXPECT_EQ(OpenError(2), "(opened)");  // free again once closed
}

TEST(ComPort, PassesEveryByteValueBothWaysOnACookedTty) {
    Link link;
    const std::vector<uint8_t> bytes = AllByteValues();
    link.pty.Send(bytes);
    ASSERT_TRUE(link.ReceiveUntil(256));
    EXPECT_EQ(link.Received(), bytes);
    EXPECT_TRUE(link.pty.Receive(1, 100).empty());  // nothing echoed back

    link.port->Write(bytes);
    EXPECT_EQ(link.pty.Receive(256), bytes);
    EXPECT_EQ(link.queue.RunFor(100), 0);  // and nothing came back to us
}

TEST(ComPort, DeliversBatchesInOrderWhateverTheirSplit) {
    Link link;
    std::mt19937 random(5);
    std::vector<uint8_t> sent;
    for (int i = 0; i < 3000; ++i) sent.push_back(static_cast<uint8_t>(random()));
    std::thread sender([&] {
        for (size_t at = 0; at < sent.size();) {
            // Pieces of 1 to 40 bytes, the last one cut to what remains.
            size_t n = std::min<size_t>(1 + random() % 40, sent.size() - at);
            link.pty.Send({sent.begin() + static_cast<long>(at), sent.begin() + static_cast<long>(at + n)});
            at += n;
            if (random() % 4 == 0) std::this_thread::sleep_for(1ms);
        }
    });
    bool complete = link.ReceiveUntil(sent.size(), 10000);
    // Joined before the assertion, which returns from the test on failure: destroying a thread
    // still joinable would end the program.
    sender.join();
    ASSERT_TRUE(complete);
    EXPECT_EQ(link.Received(), sent);
    for (const auto& batch : link.batches.list) EXPECT_FALSE(batch.empty());
    EXPECT_GT(link.batches.size(), 1u);
}

TEST(ComPort, WritesLeaveInCallOrderWithoutBlocking) {
    Link link(false);
    // Far more than the line holds while nobody reads: Write must queue.
    std::vector<uint8_t> expected;
    // Even packets have 3 bytes and odd ones 12, 150000 in all. The number in bytes 1 and 2 shows
    // up a swap: packet 258 starts EE 02 01.
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> packet = {0xEE, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        if (i % 2) packet.insert(packet.end(), 9, static_cast<uint8_t>(i));
        link.port->Write(packet);
        expected.insert(expected.end(), packet.begin(), packet.end());
    }
    EXPECT_EQ(link.pty.Receive(expected.size(), 5000), expected);
}

TEST(ComPort, AnEmptyDataEventDropsTheBatch) {
    Link link(false);
    link.port->FOnRead = nullptr;
    link.pty.Send({1, 2, 3});
    // Lets the three bytes arrive and be dropped while no event is set; otherwise they could still
    // reach the one set below.
    link.queue.RunFor(200);
    link.port->FOnRead = std::ref(link.batches);
    link.pty.Send({4});
    ASSERT_TRUE(link.ReceiveUntil(1));
    link.queue.RunFor(50);
    EXPECT_EQ(link.Received(), (std::vector<uint8_t>{4}));
}

TEST(ComPort, AFailingDataEventReachesTheMainThreadAndReceptionGoesOn) {
    Link link(false);
    link.port->FOnRead = [&](TReadThread&, const std::vector<uint8_t>& data) {
        if (data[0] == 0xBA) throw std::runtime_error("bad batch");
        link.batches.list.push_back(data);
    };
    link.pty.Send({0xBA});
    EXPECT_THROW(link.queue.RunFor(500), std::runtime_error);
    link.pty.Send({7});
    ASSERT_TRUE(link.ReceiveUntil(1));
    EXPECT_EQ(link.Received(), (std::vector<uint8_t>{7}));
}

TEST(ComPort, AHangUpEndsTheThreadQuietlyAndWritesThenFail) {
    Link link(false);
    link.pty.CloseMaster();
    // Waits at most a second (200 times 5 ms) for the thread to notice the hang-up.
    for (int i = 0; i < 200 && link.port->Receiving(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(link.port->Receiving());
    EXPECT_EQ(link.queue.RunFor(50), 0);
    try {
        link.port->Write(std::vector<uint8_t>{1, 2, 3});
        FAIL() << "no error";
    } catch (const EComPortError& e) {
        EXPECT_STREQ(e.what(), "Error writing port COM1");
    }
}

TEST(ComPort, DestroysPromptlyInEveryThreadState) {
    {   // waiting for bytes
        Link link;
        link.port.reset();
    }
    {   // blocked in a hand-over that the main thread never serves
        Link link;
        std::atomic<int> events = 0;
        link.port->FOnRead = [&](TReadThread&, const std::vector<uint8_t>&) { ++events; };
        link.pty.Send({1, 2});
        // Time for the thread to read the bytes and post them; the queue is deliberately not run
        // before the port is gone.
        std::this_thread::sleep_for(50ms);
        link.port.reset();
        link.queue.RunFor(100);  // the posted hand-over runs now: it must do nothing
        EXPECT_EQ(events, 0);
    }
    {   // already ended
        Link link;
        link.pty.CloseMaster();
        for (int i = 0; i < 200 && link.port->Receiving(); ++i) std::this_thread::sleep_for(5ms);
        link.port.reset();
    }
    {   // from inside its own data event, as an owner that replaces it may
        Link link;
        int events = 0;
        link.port->FOnRead = [&](TReadThread&, const std::vector<uint8_t>&) {
            // Counted before the reset, because the port being destroyed owns the FOnRead that
            // holds this lambda.
            ++events;
            link.port.reset();
        };
        link.pty.Send({1});
        EXPECT_TRUE(link.queue.RunUntil([&] { return !link.port; }, 3000));
        link.pty.Send({2});
        link.queue.RunFor(50);
        EXPECT_EQ(events, 1);
    }
    {   // while the far end keeps sending
        Link link;
        std::atomic<bool> stop = false;
        std::thread sender([&] {
            while (!stop) {
                link.pty.Send({0x55});
                std::this_thread::sleep_for(100us);
            }
        });
        link.queue.RunFor(30);
        link.port.reset();
        // Runs whatever was posted before the port went, with the sender still active.
        link.queue.RunFor(30);
        stop = true;
        sender.join();
    }
}
