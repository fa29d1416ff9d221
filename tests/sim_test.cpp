#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "os/fd.h"
#include "pty_helpers.h"
#include "run_command.h"
#include "serial/local/serial_port.h"
#include "protocol/frames.h"
#include "serial/local/raw_mode.h"
#include "sim/simulator.h"
#include "test_files.h"

using namespace vmtr;
using namespace std::chrono_literals;

namespace {

// The configurator's side of a simulated device: a port on the simulator's
// pseudo-terminal, as the window opens it.
struct Client {
    DeviceSimulator sim;
    JobQueue queue;
    Batches batches;
    std::unique_ptr<SerialPort> port;

    explicit Client(SimBehaviour behaviour = {}) : sim(behaviour) {
        MapPort(1, sim.Path());
        port = std::make_unique<SerialPort>(1, 9600, queue);
        port->onRead = std::ref(batches);
    }
    std::vector<uint8_t> Received() const { return batches.Bytes(); }
    // Asks for the 8 bytes at `offset`; returns what came within `ms`.
    std::vector<uint8_t> Read(int offset, size_t expect = 8, int ms = 1000) {
        batches.clear();
        port->Write(ReadRequest(offset));
        queue.RunUntil([&] { return Received().size() >= expect; }, ms);
        return Received();
    }
    void Send(const std::vector<uint8_t>& bytes) { port->Write(bytes); }
    // Lets the simulator take everything sent so far.
    void Settle() { queue.RunFor(60); }
};

std::vector<uint8_t> Span(const DeviceSimulator::Memory& m, int from, int count = 8) {
    return {m.begin() + from, m.begin() + from + count};
}

DeviceSimulator::Memory Pattern() {
    DeviceSimulator::Memory m;
    for (int i = 0; i < 512; ++i) m[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 3);
    return m;
}

// vmtr-sim run with `args`, its stdout and stderr on one pipe. `setUp`
// runs in the child before the program starts.
class SimProgram {
public:
    explicit SimProgram(std::vector<std::string> args, void (*setUp)() = [] {}) {
        std::vector<char*> argv = {const_cast<char*>("vmtr-sim")};
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(ends[1], 1);
            ::dup2(ends[1], 2);
            setUp();
            ::execv(VMTR_SIM, argv.data());
            ::_exit(127);
        }
        ::close(ends[1]);
        out_.reset(ends[0]);
    }
    ~SimProgram() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t Pid() const { return pid_; }

    // Its output up to the end of the first line: the path it prints.
    std::string FirstLine() {
        while (text_.find('\n') == std::string::npos && ReadMore()) {
        }
        return text_.substr(0, text_.find('\n') + 1);
    }

    // All its output and its exit status once it ends by itself; within 5 s,
    // else it is killed and the status is -1.
    CommandResult Finish() {
        while (ReadMore()) {
        }
        if (!closed_) ::kill(pid_, SIGKILL);  // its output did not end: it is still running
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return {closed_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1, text_};
    }

private:
    bool ReadMore() {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        pollfd p{out_.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[256];
        const ssize_t n = ReadSome(out_.get(), chunk, sizeof chunk);
        if (n > 0) text_.append(chunk, static_cast<size_t>(n));
        closed_ = n == 0;
        return n > 0;
    }

    pid_t pid_ = -1;
    UniqueFd out_;
    std::string text_;
    bool closed_ = false;  // its output has ended
    const std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + 5s;
};

}  // namespace

TEST(Simulator, StoresProgrammingPacketsAndAnswersReads) {
    Client c;
    DeviceSimulator::Memory blank;
    blank.fill(0xFF);
    EXPECT_EQ(c.sim.GetMemory(), blank);
    const DeviceSimulator::Memory image = Pattern();
    for (int offset = 0; offset < 512; offset += 8) c.port->Write(ProgramPacket(image, offset));
    for (int i = 0; i < 50 && c.sim.Packets() < 64; ++i) c.Settle();
    EXPECT_EQ(c.sim.Packets(), 64);
    EXPECT_EQ(c.sim.GetMemory(), image);
    for (int offset : {0, 8, 248, 256, 504}) EXPECT_EQ(c.Read(offset), Span(image, offset)) << offset;
    EXPECT_EQ(c.sim.Requests(), 5);
}

TEST(Simulator, IgnoresOtherFramesAndResynchronisesOnEE) {
    Client c;
    const DeviceSimulator::Memory before = c.sim.GetMemory();
    // Junk, a start byte followed by another start, a packet whose data
    // holds 0xEE, an unknown command, and addresses outside the image.
    c.Send({0x12, 0x34, 0xEE, 0xEE, 0x82, 0x70, 0x08, 0xEE, 0x02, 0x70, 0x00, 1, 2, 3, 4});
    c.Send({0xEE, 0x05, 0x70, 0x00});
    c.Send({0xEE, 0x82, 0x72, 0x00, 9, 9, 9, 9, 9, 9, 9, 9});
    c.Send({0xEE, 0x82, 0x71, 0xF9, 9, 9, 9, 9, 9, 9, 9, 9});
    c.Settle();
    DeviceSimulator::Memory expected = before;
    const uint8_t stored[] = {0xEE, 0x02, 0x70, 0x00, 1, 2, 3, 4};
    std::copy(std::begin(stored), std::end(stored), expected.begin() + 8);
    EXPECT_EQ(c.sim.GetMemory(), expected);
    EXPECT_EQ(c.sim.Packets(), 1);
    EXPECT_EQ(c.sim.Requests(), 0);
    EXPECT_TRUE(c.Read(0x200, 1, 200).empty());  // outside: no answer
}

TEST(Simulator, MisbehavesOnDemand) {
    {
        Client c({.silent = true});
        EXPECT_TRUE(c.Read(0, 1, 300).empty());
        EXPECT_EQ(c.sim.Requests(), 1);
    }
    {
        Client c({.delayMs = 300});
        EXPECT_TRUE(c.Read(0, 1, 100).empty());  // not yet ...
        EXPECT_TRUE(c.queue.RunUntil([&] { return c.Received().size() == 8; }, 2000));  // ... but later
    }
    {
        Client c({.pieces = 3, .pieceGapMs = 40});
        c.sim.SetMemory(Pattern());
        EXPECT_EQ(c.Read(16), Span(Pattern(), 16));
        EXPECT_GE(c.batches.size(), 2u);  // apart, not as one batch
    }
    {
        Client c({.stopAfter = 2});
        EXPECT_EQ(c.Read(0).size(), 8u);
        EXPECT_EQ(c.Read(8).size(), 8u);
        EXPECT_TRUE(c.Read(16, 1, 300).empty());
    }
    {
        Client c({.extraBytes = 3});
        std::vector<uint8_t> expected(8, 0xFF);
        expected.insert(expected.end(), 3, 0xA5);
        EXPECT_EQ(c.Read(0, 11), expected);
    }
    {
        Client c({.noiseMs = 20});
        EXPECT_TRUE(c.queue.RunUntil([&] { return c.Received().size() >= 3; }, 2000));
        for (uint8_t b : c.Received()) EXPECT_EQ(b, 0xA5);
        EXPECT_EQ(c.sim.Requests(), 0);
    }
}

TEST(Simulator, LeavesTheLineAsTheConfiguratorSetIt) {
    DeviceSimulator sim;
    termios tio{};
    // Opened before the port: once the port holds the line, only root may
    // open it again.
    const UniqueFd line(::open(sim.Path().c_str(), O_RDWR | O_NOCTTY));
    ASSERT_TRUE(line.valid());
    ASSERT_EQ(::tcgetattr(line.get(), &tio), 0);
    EXPECT_TRUE(tio.c_lflag & ICANON);  // a new pty is cooked, and the simulator leaves it so
    JobQueue queue;
    MapPort(1, sim.Path());
    {
        SerialPort port(1, 9600, queue);
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(::tcgetattr(line.get(), &tio), 0);
        EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));
    }
    // The line stays up for the next opening.
    SerialPort again(1, 9600, queue);
}

TEST(Simulator, TracesEveryFrame) {
    Client c;
    std::vector<std::string> lines;
    std::mutex m;
    c.sim.SetTrace([&](const std::string& line) {
        std::lock_guard lock(m);
        lines.push_back(line);
    });
    c.Read(8);
    c.Send({0x42});
    c.Settle();
    std::lock_guard lock(m);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(" <- EE 02 70 08  read"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" -> FF FF FF FF FF FF FF FF"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" <- 42  ignored"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[0][2], ':');  // HH:MM:SS.mmm first
}

// The simulator program with files of its own: a temporary folder each.
using SimulatorFiles = TempFolderTest;

TEST_F(SimulatorFiles, ProgramLinksLoadsAndDumpsItsMemory) {
    namespace fs = std::filesystem;
    const DeviceSimulator::Memory image = Pattern();
    std::ofstream((dir / "in.img").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), 512);

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::execl(VMTR_SIM, "vmtr-sim", "--link", (dir / "com1").c_str(), "--image", (dir / "in.img").c_str(),
                "--dump", (dir / "out.img").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char line[256] = {};
    ssize_t n = ::read(out[0], line, sizeof line - 1);  // the printed path
    ASSERT_GT(n, 0);
    {
        JobQueue queue;
        MapPort(1, (dir / "com1").string());
        SerialPort port(1, 9600, queue);
        std::vector<uint8_t> answer;
        port.onRead = [&](const std::vector<uint8_t>& d, uint64_t) { answer.insert(answer.end(), d.begin(), d.end()); };
        port.Write(ReadRequest(40));
        queue.RunUntil([&] { return answer.size() >= 8; }, 2000);
        EXPECT_EQ(answer, Span(image, 40));
        const std::array<uint8_t, 512> zeros{};
        port.Write(ProgramPacket(zeros, 0));
        queue.RunFor(100);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream dumped((dir / "out.img").string(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(dumped)), {});
    DeviceSimulator::Memory expected = image;
    std::fill(expected.begin(), expected.begin() + 8, 0);
    EXPECT_EQ(bytes, std::string(expected.begin(), expected.end()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "com1")));  // link removed at exit
}

// A dump that cannot be written completely says why and leaves the file
// that was there: here the file size limit stops it after 100 bytes.
TEST_F(SimulatorFiles, AFailedDumpSaysWhyAndKeepsTheOldFile) {
    namespace fs = std::filesystem;
    const std::string dump = Path("out.img");
    std::ofstream(dump) << "old";

    SimProgram sim({"--dump", dump}, [] {
        const rlimit small{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &small);
    });
    ASSERT_FALSE(sim.FirstLine().empty());
    ::kill(sim.Pid(), SIGTERM);
    const CommandResult r = sim.Finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with("\nvmtr-sim: " + dump + ": I/O error 27: File too large\n")) << r.out;
    std::ifstream in(dump);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

TEST_F(SimulatorFiles, LinkReplacesOnlyASimulatorsLink) {
    namespace fs = std::filesystem;
    const std::string file = Path("precious");
    std::ofstream(file) << "keep me";
    const std::string run = std::string(VMTR_SIM) + " --link " + file + " 2>&1";
    FILE* out = ::popen(run.c_str(), "r");
    char text[256] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, out);
    EXPECT_NE(::pclose(out), 0);
    EXPECT_NE(std::string(text, n).find("is not a simulator's link; not replacing it"), std::string::npos) << text;
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");

    // A stale link to a pseudo-terminal is the simulator's own, and is replaced.
    const fs::path stale = dir / "com1";
    fs::create_symlink("/dev/pts/999", stale);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(VMTR_SIM, "vmtr-sim", "--link", stale.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    auto pointsAt = [&] {
        std::error_code error;  // absent for a moment while it is replaced
        return fs::read_symlink(stale, error).string();
    };
    for (int i = 0; i < 200 && (!pointsAt().starts_with("/dev/pts/") || pointsAt() == "/dev/pts/999"); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(pointsAt().starts_with("/dev/pts/") && pointsAt() != "/dev/pts/999") << pointsAt();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

TEST(Simulator, AFailedStartLeavesNothingOpen) {
    const int before = OpenDescriptorCount();
    // Opened, then refused as a line: the descriptor must not stay behind.
    EXPECT_THROW(DeviceSimulator("/dev/null", SimBehaviour{}), std::system_error);
    EXPECT_THROW(DeviceSimulator("/nonexistent/tty", SimBehaviour{}), std::system_error);
    EXPECT_EQ(OpenDescriptorCount(), before);
}

// A tty given as the device's line is made raw 8N1 at 9600 baud, whatever
// mode it was left in, and does not hang up when the simulator closes it.
TEST(Simulator, SetsAGivenTtyUpAsTheDevicesLine) {
    Pty line;
    UniqueFd tty(::open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios tio{};
    ASSERT_EQ(::tcgetattr(tty.get(), &tio), 0);
    tio.c_iflag |= IXOFF | IXANY;
    tio.c_cflag |= HUPCL;
    ASSERT_EQ(::tcsetattr(tty.get(), TCSANOW, &tio), 0);
    DeviceSimulator sim(line.SlavePath(), {});
    ASSERT_EQ(::tcgetattr(tty.get(), &tio), 0);
    EXPECT_TRUE(IsRaw(tio));
    EXPECT_EQ(tio.c_iflag & (IXOFF | IXANY), 0u);
    EXPECT_EQ(tio.c_cflag & HUPCL, 0u);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
}

// A simulator on a tty whose far end goes away says so and ends, rather
// than wait on as a device that nobody can reach.
TEST(Simulator, SaysWhenItsLineIsLost) {
    {
        Pty line;
        DeviceSimulator sim(line.SlavePath(), {});
        EXPECT_EQ(sim.LineLost(), "");
        line.CloseMaster();
        for (int i = 0; i < 200 && sim.LineLost().empty(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(sim.LineLost(), "the line hung up");
    }
    Pty line;
    SimProgram sim({"--port", line.SlavePath()});
    ASSERT_EQ(sim.FirstLine(), line.SlavePath() + "\n");
    line.CloseMaster();
    const CommandResult r = sim.Finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, line.SlavePath() + "\nvmtr-sim: " + line.SlavePath() + ": the line hung up\n");
}
