// The operations on devices, in the process: which readings count, one
// port's session over a simulated device, and work on several ports at
// once with a request to stop that the test makes.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "operations/port_runs.h"
#include "operations/readings.h"
#include "protocol/frames.h"
#include "sim/simulator.h"
#include "test_files.h"
#include "test_stops.h"

using namespace vmtr;
using namespace std::chrono_literals;

namespace {

// Filled(0xFF) is also what the simulator gives back before anything is programmed into it; the
// check of the blank device in the first PortRuns test rests on that.
DeviceImage Filled(uint8_t byte) {
    DeviceImage image;
    image.bytes.fill(byte);
    return image;
}

// The image comes by value, so the one passed in keeps its bytes and can serve as the base of
// several variants.
DeviceImage With(DeviceImage image, size_t at, uint8_t byte) {
    image.bytes[at] = byte;
    return image;
}

// What a session tells, kept.
struct Observer : SessionObserver {
    // The PortRuns tests give one observer to the sessions of several ports, so both lists are
    // changed only under this lock.
    std::mutex mutex;
    std::vector<std::string> phases, traces;
    void Progress(const std::string&, const std::string& phase, int) override {
        std::lock_guard lock(mutex);
        // A phase reported many times in a row leaves one entry, so the list shows the order of
        // phases and not the number of reports. A phase that returns after another is entered
        // again.
        if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    }
    void ProgressDone(const std::string&) override {}
    void Trace(const std::string& line) override {
        std::lock_guard lock(mutex);
        traces.push_back(line);
    }
};

// The path serves as the port's name too, which is why the messages and results below are compared
// with the path.
PortAddress At(const std::string& path) { return {path, path}; }

}  // namespace

TEST(Readings, CountOnlyWhenTwoAgree) {
    // b differs from a only at offset 40 and c only at offset 3, so b and c differ from each other
    // at both.
    const DeviceImage a = Filled(0xFF), b = With(a, 40, 0x01), c = With(a, 3, 0x02);
    {
        ConfirmedReadings readings("COM1");
        // One reading never counts alone: the first asks for another, and only an equal second one
        // ends the reading.
        EXPECT_EQ(readings.Take(a), NextReading::Again);
        EXPECT_EQ(readings.Take(a), NextReading::None);
        EXPECT_EQ(readings.Image().bytes, a.bytes);
    }
    {
        ConfirmedReadings readings("COM1");
        readings.Take(a);
        // Finding the text at position 0 with rfind is a test of the message's beginning; what
        // follows it is left open.
        EXPECT_EQ(ErrorText([&] { readings.Take(b); }).rfind("COM1: two readings of the device differ at byte offsets 40: "
                                                           "the line garbles what it carries", 0),
                  0u);
    }
    struct Case {
        const char* what;
        std::vector<DeviceImage> readings;
        // Counted before each call of Take, so a reading that makes it throw is included: {b, c}
        // gives 2.
        int taken;            // how many it takes
        const char* failure;  // the start of the failure, or nothing
    };
    const Case cases[] = {
        {"equal at once", {a}, 1, nullptr},
        {"a difference confirmed", {b, b}, 2, nullptr},
        {"two readings that disagree", {b, c}, 2, "COM2: two readings of the device differ at byte offsets 3, 40"},
    };
    for (const Case& k : cases) {
        // Here the image to compare with is known beforehand. A reading equal to it is enough by
        // itself; one that differs must come twice. The second is held against the first and not
        // against a: c after b is reported at offsets 3 and 40, though c differs from a only at 3.
        ReadingsToCompare readings("COM2", a);
        int taken = 0;
        const std::string error = ErrorText([&] {
            for (const DeviceImage& r : k.readings) {
                ++taken;
                if (readings.Take(r) == NextReading::None) break;
            }
        });
        EXPECT_EQ(taken, k.taken) << k.what;
        if (k.failure) {
            EXPECT_EQ(error.rfind(k.failure, 0), 0u) << k.what << ": " << error;
        } else {
            EXPECT_EQ(error, "(no error)") << k.what;
            // Held gives what the device answered, even where that is not the expected image: b in
            // the second case. Confirmed is true only if a second reading was needed to settle it.
            EXPECT_EQ(readings.Held().bytes, k.readings.front().bytes) << k.what;
            EXPECT_EQ(readings.Confirmed(), k.taken == 2) << k.what;
        }
    }
}

TEST(PortSession, ProgramsAndReadsADeviceAndSaysWhatASilentOneDid) {
    DeviceSimulator device;
    Observer observer;
    // The last argument turns the traces on, which are counted below.
    PortSession session(At(device.Path()), observer, true);
    session.Open();
    DeviceImage image = Filled(0xFF);
    // Bytes 0 to 63 at the front make the image differ from a blank device's, so reading it back
    // shows that the packets took effect.
    for (int i = 0; i < 64; ++i) image.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    const auto took = session.Program(image);
    // 64 packets, the first and the last 63 intervals apart; the last has
    // left the machine, and the device takes it in a moment.
    EXPECT_GE(took, 63 * TickSchedule::Interval);
    // Polls for about a second at most; if packets are still missing then, the next check fails
    // instead of the test hanging.
    for (int wait = 0; wait < 100 && device.Packets() < 64; ++wait) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(device.Packets(), 64);
    EXPECT_EQ(session.ReadConfirmed().bytes, image.bytes);
    EXPECT_EQ(session.ReadToCompare(image, "verifying").bytes, image.bytes);
    // ReadConfirmed makes two readings, "reading" and "reading again". ReadToCompare needs only
    // one, because the device holds the expected image. These three readings give 3 * 64 * 2 = 384
    // traces, 448 with the packets.
    EXPECT_EQ(observer.phases, (std::vector<std::string>{"programming", "reading", "reading again", "verifying"}));
    EXPECT_EQ(observer.traces.size(), 64u + 3 * 64 * 2);  // each packet; each request and its answer
    session.Close();

    // The observer can be used again here because its lists have already been checked.
    DeviceSimulator silent(SimBehaviour{.silent = true});
    PortSession quiet(At(silent.Path()), observer, false);
    quiet.Open();
    EXPECT_EQ(ErrorText([&] { quiet.ReadOnce(); }), "No answer from the device on " + silent.Path() + " at offset 0");
}

// A request to stop from another thread ends a programming run at once and
// says how far it got.
TEST(PortSession, AStopSaysWhatAProgrammingRunLeft) {
    DeviceSimulator device;
    Observer observer;
    PortSession session(At(device.Path()), observer, false);
    session.Open();
    // Stopping only once the device has counted three packets gives the lower bound for e.sent
    // below.
    std::thread stopper([&] {
        while (device.Packets() < 3) std::this_thread::sleep_for(5ms);
        session.Stop();
    });
    try {
        session.Program(Filled(0xFF));
        // ADD_FAILURE lets the test go on to the join; FAIL would return at once and destroy a
        // thread still joinable, which ends the whole process.
        ADD_FAILURE() << "programming went on";
    } catch (const ProgrammingStoppedError& e) {
        EXPECT_TRUE(e.interrupted);
        EXPECT_GE(e.sent, 3);
        EXPECT_LT(e.sent, PacketCount);
        EXPECT_EQ(std::string(e.what()), device.Path() + ": programming stopped after " + std::to_string(e.sent) +
                                             " of 64 packets: the device now holds part of the new setup; program it "
                                             "again (interrupted)");
    }
    stopper.join();
}

TEST(PortRuns, ResultsComeInTheOrderOfThePortsEachAsItIsDone) {
    DeviceSimulator device;
    Observer observer;
    Stops stops;
    const PortRunsSetup setup{observer, false, stops.Factory(), {}};
    std::vector<std::string> told;
    // The missing port fails at opening, so its result carries an error and no image, while the
    // other port's run still completes.
    const auto results = RunOnPorts({At("/nonexistent/tty"), At(device.Path())}, setup,
                                    [](PortSession& session) {
                                        PortResult result;
                                        result.outcome = PortResult::Outcome::Ok;
                                        result.image = session.ReadOnce();
                                        return result;
                                    },
                                    [&](const PortResult& result) { told.push_back(result.port); });
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].port, "/nonexistent/tty");
    EXPECT_FALSE(results[0].Ok());
    EXPECT_EQ(results[0].error.rfind("Error opening port /nonexistent/tty: ", 0), 0u) << results[0].error;
    EXPECT_TRUE(results[1].Ok());
    EXPECT_EQ(results[1].device, device.Path());
    // Asserted, not just expected, because the next check dereferences the image.
    ASSERT_TRUE(results[1].image);
    EXPECT_EQ(results[1].image->bytes, Filled(0xFF).bytes);  // a blank device
    // The one that failed at once was told first.
    EXPECT_EQ(told, (std::vector<std::string>{"/nonexistent/tty", device.Path()}));
}

// A request to stop ends every run, releases every port and is raised once
// they all have; a programming run stopped so tells what it left.
TEST(PortRuns, ARequestToStopEndsEveryRunAndReleasesItsPort) {
    DeviceSimulator first, second;
    Observer observer;
    Stops stops;
    const PortRunsSetup setup{observer, false, stops.Factory(), {}};
    // Waits until both devices have taken packets, so that the stop meets two programming runs
    // under way and each has a partial setup to report.
    std::thread stopper([&] {
        while (first.Packets() < 2 || second.Packets() < 2) std::this_thread::sleep_for(5ms);
        stops.made.load()->Stop();
    });
    std::vector<std::string> told;
    // The exception takes the place of the returned results, so the outcome of each port is seen
    // only through the callback.
    EXPECT_THROW(RunOnPorts({At(first.Path()), At(second.Path())}, setup,
                            [](PortSession& session) {
                                session.Program(Filled(0xFF));
                                return PortResult{};
                            },
                            [&](const PortResult& result) { told.push_back(result.error); }),
                 Interrupted);
    stopper.join();
    ASSERT_EQ(told.size(), 2u);
    for (const std::string& error : told) {
        EXPECT_NE(error.find(": programming stopped after "), std::string::npos) << error;
        EXPECT_TRUE(error.ends_with("program it again (interrupted)")) << error;
    }
    EXPECT_LT(first.Packets(), PacketCount);
    // Released: each port opens again at once.
    for (const DeviceSimulator* device : {&first, &second}) {
        // Opening the same path in a new session would fail if the stopped run still held the
        // port.
        PortSession again(At(device->Path()), observer, false);
        EXPECT_NO_THROW(again.Open());
    }
}
