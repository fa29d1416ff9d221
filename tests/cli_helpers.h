// Helpers of the tests that run vmtr-cli on devices: a settings folder of
// the test's own, a configuration to program, the device's view of it,
// and the times in a trace.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cfgfile/config.h"
#include "image/image.h"
#include "pty_helpers.h"
#include "sim/simulator.h"
#include "test_files.h"

namespace cli_helpers {

using namespace vmtr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::string Temp(const std::string& name) { return TempPath("vmtr-clidev", name); }

// Every test of vmtr-cli on devices runs with its own settings folder, so
// that the user's COM mapping neither leads a test to a real port nor is
// changed by one.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = Temp("config");
        fs::create_directories(config);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // and its journal of runs the test's own too.
        ::setenv("XDG_STATE_HOME", (config + "/state").c_str(), 1);
        for (int n = 1; n <= 4; ++n) MapPort(n, "/nonexistent/com" + std::to_string(n));
    }
    void TearDown() override {
        fs::remove_all(config);
        for (const auto& f : created) fs::remove_all(f);
    }
    // A file in the temporary folder, removed after the test.
    std::string File(const std::string& name) {
        created.push_back(Temp(name));
        return created.back();
    }
    std::string config;
    std::vector<std::string> created;
};

// A configuration unlike the start-up one, saved as a .cfg file.
inline ParamTable SomeSettings(const std::string& path) {
    ParamTable t = StartParams();
    t[SensitivityParam].values.Put(0, t[SensitivityParam].choices.Get(1));
    for (int ch = 1; ch < 32; ++ch) t[KitsParam].values.Put(ch, t[KitsParam].choices.Get(ch % 4));
    t[ExtraParam].values.Add("01 00 02 03");
    SaveConfig(path, t);
    return t;
}

inline DeviceSimulator::Memory Encoded(const ParamTable& t) {
    DeviceImage image;
    ParamsToImage(t, image);
    return image.bytes;
}

// The arrival time of every programming packet a simulator stores. Made
// after its device, and gone before it.
class PacketClock {
public:
    explicit PacketClock(DeviceSimulator& device) : device_(device) {
        device.SetTrace([this](const std::string& line) {
            if (line.find("  program") == std::string::npos) return;
            std::lock_guard lock(mutex_);
            times_.push_back(Clock::now());
        });
    }
    // The device's thread may be tracing a frame: it is told to stop, under
    // the device's lock, before this goes.
    ~PacketClock() { device_.SetTrace(nullptr); }
    PacketClock(const PacketClock&) = delete;
    PacketClock& operator=(const PacketClock&) = delete;

    std::vector<Clock::time_point> Times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    DeviceSimulator& device_;
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> times_;
};

inline bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The times at which vmtr-cli handed each frame to `port` (every port when
// empty), from its --trace lines "PORT  MS ms  +GAP ms -> BYTES".
inline std::vector<double> SentTimes(const std::string& trace, const std::string& port = "") {
    std::vector<double> times;
    const std::regex sent(" +([0-9.]+) ms +\\+[0-9.]+ ms ->");
    std::istringstream lines(trace);
    std::smatch match;
    for (std::string line; std::getline(lines, line);)
        if ((port.empty() || line.starts_with(port + " ")) && std::regex_search(line, match, sent))
            times.push_back(std::stod(match[1]));
    return times;
}

// The gaps between successive times.
inline std::vector<double> Gaps(const std::vector<double>& times) {
    std::vector<double> gaps;
    for (size_t k = 1; k < times.size(); ++k) gaps.push_back(times[k] - times[k - 1]);
    return gaps;
}

}  // namespace cli_helpers

using namespace cli_helpers;
