// The stand-in device given a torn frame (its first bytes, a pause, the
// rest): a frame whose next byte does not come within the frame gap is
// dropped, and what follows is read afresh, so that nothing lands at an
// offset the configurator never sent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "protocol/frames.h"
#include "sim/device.h"
#include "test_files.h"

using namespace vmtr;
using namespace std::chrono_literals;

namespace {

std::array<uint8_t, ImageSize> Image(uint8_t value) {
    std::array<uint8_t, ImageSize> image;
    image.fill(value);
    return image;
}

}  // namespace

// A programming packet torn after its fifth byte, the rest coming after
// `pause`; then a whole packet for offset 8, and a whole read request.
TEST(SimulatorFrames, AFrameTornByAPauseIsDropped) {
    const struct {
        int gapMs;
        std::chrono::milliseconds pause;
        bool kept;
    } cases[] = {{50, 0ms, true}, {50, 40ms, true}, {50, 60ms, false}, {50, 1000ms, false},
                 {200, 150ms, true}, {0, 1000ms, true}};
    for (const auto& c : cases) {
        SimBehaviour behaviour;
        behaviour.frameGapMs = c.gapMs;
        SimDevice device(behaviour);
        const auto torn = ProgramPacket(Image(0x11), 0);
        const auto whole = ProgramPacket(Image(0x22), 8);
        const auto t0 = SimDevice::Clock::now();
        device.Receive(std::span(torn).first(5), t0);
        device.Receive(std::span(torn).subspan(5), t0 + c.pause);
        device.Receive(whole, t0 + c.pause + 1ms);
        device.Receive(ReadRequest(8), t0 + c.pause + 2ms);
        const auto memory = device.GetMemory();
        const std::string what = "gap " + std::to_string(c.gapMs) + " ms, pause " + std::to_string(c.pause.count()) + " ms";
        EXPECT_EQ(memory[0], c.kept ? 0x11 : 0xFF) << what;
        EXPECT_EQ(memory[8], 0x22) << what;
        EXPECT_EQ(device.Packets(), c.kept ? 2 : 1) << what;
        EXPECT_EQ(device.Requests(), 1) << what;
        // Nothing but what was sent, where it was sent.
        for (size_t i = 16; i < ImageSize; ++i) ASSERT_EQ(memory[i], 0xFF) << what << ", offset " << i;
    }
}

// vmtr-sim takes the gap from --frame-gap: over its pseudo-terminal, a
// packet torn for 300 ms is dropped with a gap of 100 ms; the one after it
// is stored.
TEST(SimulatorFrames, VmtrSimTakesTheFrameGap) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vmtr-torn-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::execl(VMTR_SIM, "vmtr-sim", "--frame-gap", "100", "--dump", (dir / "out.img").c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char line[256] = {};
    ASSERT_GT(::read(out[0], line, sizeof line - 1), 0);
    const std::string path(line, std::strcspn(line, "\n"));
    const int tty = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(tty, 0) << path;
    const auto torn = ProgramPacket(Image(0x11), 0);
    const auto whole = ProgramPacket(Image(0x22), 8);
    ASSERT_EQ(::write(tty, torn.data(), 5), 5);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(::write(tty, torn.data() + 5, torn.size() - 5), static_cast<ssize_t>(torn.size() - 5));
    ASSERT_EQ(::write(tty, whole.data(), whole.size()), static_cast<ssize_t>(whole.size()));
    std::this_thread::sleep_for(200ms);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(tty);
    ::close(out[0]);
    std::ifstream dumped(dir / "out.img", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(dumped)), {});
    fs::remove_all(dir);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(ImageSize));
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(bytes[8]), 0x22);
    EXPECT_EQ(bytes.find_first_not_of('\xFF', 16), std::string::npos);
}
