// vmtr-cli programming, reading and verifying simulated devices.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "cfgfile/config.h"
#include "image/image.h"
#include "os/fd.h"
#include "cli_helpers.h"
#include "pty_helpers.h"
#include "run_command.h"
#include "serial/names/port_address.h"
#include "protocol/frames.h"
#include "sim/simulator.h"
#include "test_files.h"
#include "test_text.h"

using namespace vmtr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using CliDevice = CliTest;

TEST_F(CliDevice, ProgramsAndReadsTheDevice) {
    DeviceSimulator device;
    MapPort(2, device.Path());
    const std::string in = File("in.cfg");
    const ParamTable t = SomeSettings(in);

    CommandResult r = RunCli("program " + in + " --port 2 --no-verify");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(device.Packets(), 64);
    EXPECT_EQ(device.Requests(), 0);
    EXPECT_EQ(device.GetMemory(), Encoded(t));
    // Not a terminal: a line per tenth, and a summary at the end.
    EXPECT_TRUE(Contains(r.out, "COM2: programming 10 %\nCOM2: programming 20 %\n")) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("COM2: programming 100 %\nCOM2: sent 64 packets of .*in.cfg in "
                                                    "\\d+\\.\\d\\d s; not verified: the device does not acknowledge\n$")))
        << r.out;

    // A name without an extension gets ".cfg", as in the window.
    const std::string out = File("out");
    File("out.cfg");
    // Progress goes to stderr: stdout holds the result alone.
    r = RunShell(std::string(VMTR_CLI) + " read " + out + " --port COM2 2>/dev/null");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(std::regex_match(r.out, std::regex("COM2: read the device into .*out\\.cfg in \\d+\\.\\d\\d s\n")))
        << r.out;
    ParamTable decoded = StartParams();
    DeviceImage image;
    image.bytes = Encoded(t);
    ImageToParams(image, decoded);
    EXPECT_EQ(Contents(out + ".cfg"), ConfigText(decoded));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(device.Requests(), 128);  // two readings that agree
}

TEST_F(CliDevice, ReportsASilentDeviceAndAMissingPort) {
    DeviceSimulator device({.stopAfter = 3});
    MapPort(1, device.Path());
    const std::string none = File("none.cfg");
    CommandResult r = RunCliStderr("read " + none);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "vmtr-cli: No answer from the device on COM1 at offset 24\n");  // the fourth request
    EXPECT_FALSE(fs::exists(none));

    MapPort(2, "/nonexistent/tty");
    r = RunCliStderr("read " + none + " --port 2");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "vmtr-cli: Error opening port COM2: /nonexistent/tty does not exist\n");
}

// An answer counts only when exactly its 8 bytes came before the next tick:
// surplus bytes in a later batch, or line noise, fail the read instead of
// landing in the file.
TEST_F(CliDevice, ReadFailsOnSurplusBytesAndNoise) {
    struct Case {
        SimBehaviour behaviour;
        std::string message;  // "" for a read that succeeds
    };
    const Case cases[] = {
        {{.pieces = 2, .pieceGapMs = 30, .extraBytes = 1}, "at offset 0: more than its 8 bytes came"},
        {{.pieces = 8, .pieceGapMs = 10, .noiseMs = 150}, ": more than its 8 bytes came"},
        {{.delayMs = 20, .pieces = 3, .pieceGapMs = 15}, ""},  // late, in pieces, but within the tick
    };
    for (const Case& c : cases) {
        DeviceSimulator device(c.behaviour);
        device.SetMemory(Encoded(StartParams()));
        const std::string out = File("answers.cfg");
        fs::remove(out);
        CommandResult r = RunCliStderr("read " + out + " --port " + device.Path());
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(fs::exists(out));
            continue;
        }
        EXPECT_EQ(r.status, 3) << c.message;
        EXPECT_TRUE(Contains(r.out, "vmtr-cli: No answer from the device on " + device.Path())) << r.out;
        EXPECT_TRUE(Contains(r.out, c.message)) << r.out;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(CliDevice, VerifyNamesTheSettingThatDiffers) {
    const std::string in = File("in.cfg");
    const ParamTable t = SomeSettings(in);
    DeviceSimulator planted, good;
    good.SetMemory(Encoded(t));
    // A planted difference: channel 0x0A holds ИК (0x01) instead of ВК, and
    // the line code is AMI.
    auto memory = Encoded(t);
    ASSERT_EQ(memory[33], 0x04);
    memory[33] = 0x01;
    memory[1] ^= 0x02;
    planted.SetMemory(memory);

    CommandResult r = RunCli("verify " + in + " --port " + planted.Path() + " --port " + good.Path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.out, planted.Path() + ": the device differs from " + in + ":\n"
                                "  Кодировка: HDB3 in " + in + ", AMI in the device\n"
                                "  channel 0A (АЛ1): ВК in " + in + ", ИК in the device\n"
                                "  differing byte offsets: 1, 33\n"))
        << r.out;
    // The time given is the read's own, some seven seconds.
    EXPECT_TRUE(std::regex_search(r.out, std::regex(good.Path() + ": the device holds .* \\(read in [1-9]\\d*\\.\\d\\d s\\)\n")))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "vmtr-cli: 1 of 2 devices failed\n")) << r.out;

    r = RunCli("diff device " + in + " --port " + planted.Path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.out, "  channel 0A (АЛ1): ИК in the device, ВК in " + in + "\n")) << r.out;
}

// program reads the device back and compares, as --verify asks: a device
// that holds what was sent, and one that takes the packets but keeps
// nothing (it answers every request with 0xFF bytes).
TEST_F(CliDevice, ProgramVerifyReadsBack) {
    DeviceSimulator good;
    Pty line;
    std::atomic<bool> done{false};
    std::thread forgetful([&] {
        std::vector<uint8_t> pending;
        while (!done) {
            const auto got = line.Receive(64, 20);
            pending.insert(pending.end(), got.begin(), got.end());
            while (pending.size() >= 4) {
                if (pending[0] != 0xEE) {
                    pending.erase(pending.begin());
                    continue;
                }
                const size_t size = pending[1] == 0x82 ? 12 : 4;
                if (pending.size() < size) break;
                if (pending[1] == 0x02) line.Send(std::vector<uint8_t>(8, 0xFF));
                pending.erase(pending.begin(), pending.begin() + static_cast<long>(size));
            }
        }
    });
    const std::string in = File("in.cfg");
    const ParamTable t = SomeSettings(in);
    CommandResult r = RunCli("program " + in + " --port " + good.Path() + " --port " + line.SlavePath());
    done = true;
    forgetful.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(good.GetMemory(), Encoded(t));
    EXPECT_EQ(good.Requests(), 64);
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex(good.Path() + ": programmed .* in [1-9]\\d*\\.\\d\\d s and verified it in [1-9]\\d*\\.\\d\\d s\n")))
        << r.out;
    EXPECT_TRUE(Contains(r.out, line.SlavePath() + ": the device does not hold what was sent:\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "  Чувствительность: -43 дБ in " + in + ", -10 дБ in the device\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "  channel 01 (АЛ0): ИК in " + in + ", (not set) in the device\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "  extra record 1: 01 00 02 03 in " + in + ", missing in the device\n")) << r.out;
}

// The device acknowledges nothing: with nothing that answers on the line,
// program fails where its reading back finds no answer, and --verify asks
// for nothing more; --no-verify sends only, and says that it verified
// nothing. The two run at once.
TEST_F(CliDevice, ProgramClaimsOnlyWhatItKnows) {
    DeviceSimulator unverified({.silent = true}), verified({.silent = true});
    const std::string in = File("in.cfg");
    SomeSettings(in);
    Background sending(std::string(VMTR_CLI) + " program " + in + " --no-verify --port " + unverified.Path(),
                       File("sending.out"));
    CommandResult r = RunCli("program " + in + " --verify --port " + verified.Path());
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.out.ends_with("vmtr-cli: No answer from the device on " + verified.Path() + " at offset 0\n")) << r.out;
    EXPECT_EQ(verified.Packets(), 64);
    EXPECT_EQ(verified.Requests(), 1);
    r = sending.Wait();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex(unverified.Path() + ": sent 64 packets of .*in.cfg in [1-9]\\.\\d\\d s; "
                                                    "not verified: the device does not acknowledge\n$")))
        << r.out;
    EXPECT_EQ(unverified.Requests(), 0);
}

TEST_F(CliDevice, SeveralPortsRunAtOnce) {
    DeviceSimulator a, b;
    PacketClock clockA(a), clockB(b);
    MapPort(3, a.Path());
    MapPort(4, b.Path());
    const std::string in = File("in.cfg");
    const ParamTable t = SomeSettings(in);

    CommandResult r = RunCli("program " + in + " --port 3 --port COM4 --port /nonexistent/tty9 --no-verify");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(a.GetMemory(), Encoded(t));
    EXPECT_EQ(b.GetMemory(), Encoded(t));
    EXPECT_TRUE(Contains(r.out, "COM3: sent 64 packets of " + in)) << r.out;
    EXPECT_TRUE(Contains(r.out, "COM4: sent 64 packets of " + in)) << r.out;
    EXPECT_TRUE(Contains(r.out, "vmtr-cli: Error opening port /nonexistent/tty9")) << r.out;
    EXPECT_TRUE(Contains(r.out, "vmtr-cli: 1 of 3 devices failed\n")) << r.out;
    // At once, not one after the other: each device's first packet came
    // before the other's last.
    const auto ta = clockA.Times(), tb = clockB.Times();
    ASSERT_EQ(ta.size(), 64u);
    ASSERT_EQ(tb.size(), 64u);
    EXPECT_LT(ta.front(), tb.back());
    EXPECT_LT(tb.front(), ta.back());

    // Reading several devices saves one file each.
    const std::string out = File("out.cfg");
    File("out-COM3.cfg");
    File("out-COM4.cfg");
    r = RunCli("read " + out + " --port 3 --port 4");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "all 2 devices read in ")) << r.out;
    ParamTable decoded = StartParams();
    DeviceImage image;
    image.bytes = Encoded(t);
    ImageToParams(image, decoded);
    EXPECT_EQ(Contents(Temp("out-COM3.cfg")), ConfigText(decoded));
    EXPECT_EQ(Contents(Temp("out-COM4.cfg")), ConfigText(decoded));
}

// A tick that comes late (the process stopped for a while) is followed by
// a whole interval, never by a shorter gap that makes up for it. The gaps
// are vmtr-cli's own: the pseudo-terminal's delivery adds its own jitter on
// a busy machine.
TEST_F(CliDevice, AStoppedRunKeepsItsGapsAfterwards) {
    DeviceSimulator device;
    const std::string in = File("in.cfg");
    SomeSettings(in);
    Background cli(std::string(VMTR_CLI) + " program " + in + " --no-verify --trace --port " + device.Path(),
                   File("stop.out"));
    ASSERT_TRUE(WaitFor([&] { return device.Packets() >= 10; }));
    ::kill(cli.Pid(), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    ::kill(cli.Pid(), SIGCONT);
    const CommandResult r = cli.Wait();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(device.Packets(), 64);
    const std::vector<double> times = SentTimes(r.out);
    ASSERT_EQ(times.size(), 64u) << r.out;
    std::vector<double> gaps;
    for (size_t k = 1; k < times.size(); ++k) gaps.push_back(times[k] - times[k - 1]);
    EXPECT_GE(*std::max_element(gaps.begin(), gaps.end()), 300.0);  // the stop came mid-run
    EXPECT_GE(*std::min_element(gaps.begin(), gaps.end()), 109.8);  // 110 ms, less the trace's rounding
}

// SIGINT, SIGTERM and SIGHUP stop every run, release every port and end
// with "interrupted".
TEST_F(CliDevice, ASignalEndsTheRunAndReleasesThePorts) {
    const std::string in = File("in.cfg");
    SomeSettings(in);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        DeviceSimulator a, b;
        Background cli(std::string(VMTR_CLI) + " program " + in + " --port " + a.Path() + " --port " + b.Path(),
                       File("signal.out"));
        ASSERT_TRUE(WaitFor([&] { return a.Packets() >= 3 && b.Packets() >= 3; }));
        ::kill(cli.Pid(), signal);
        const CommandResult r = cli.Wait();
        EXPECT_EQ(r.status, 3) << signal;
        EXPECT_TRUE(r.out.ends_with("vmtr-cli: interrupted\n")) << r.out;
        const int packets = a.Packets();
        EXPECT_LT(packets, 64);
        // Each port says what its device was left with, counted as it sent.
        for (const DeviceSimulator* device : {&a, &b})
            EXPECT_TRUE(Contains(r.out, "vmtr-cli: " + device->Path() + ": programming stopped after " +
                                            std::to_string(device->Packets()) +
                                            " of 64 packets: the device now holds part of the new setup; program "
                                            "it again (interrupted)\n"))
                << r.out;
        for (const DeviceSimulator* device : {&a, &b}) {
            // The line is not left exclusive to a process that is gone.
            UniqueFd fd(::open(device->Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
            ASSERT_TRUE(fd.valid());
            int exclusive = -1;
            ASSERT_EQ(::ioctl(fd.get(), TIOCGEXCL, &exclusive), 0);
            EXPECT_EQ(exclusive, 0) << device->Path();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EXPECT_EQ(a.Packets(), packets);  // nothing more was sent
    }
}

// A reading that stops, by a lost line or a signal, saves nothing and says
// so on its port's line.
TEST_F(CliDevice, AStoppedReadingSavesNothingAndSaysSo) {
    const std::string out = File("read.cfg");
    {
        Pty line;
        Background cli(std::string(VMTR_CLI) + " read " + out + " --port " + line.SlavePath(), File("lost.out"));
        ASSERT_EQ(line.Receive(4).size(), 4u);  // the first request
        line.CloseMaster();
        const CommandResult r = cli.Wait();
        EXPECT_EQ(r.status, 3);
        const std::string path = line.SlavePath();
        EXPECT_TRUE(r.out.ends_with("vmtr-cli: " + path + ": reading stopped: " + out + " was not saved (Error reading port " +
                                    path + ": " + path + ": hung up)\n"))
            << r.out;
    }
    EXPECT_FALSE(fs::exists(out));
    DeviceSimulator device;
    Background cli(std::string(VMTR_CLI) + " read " + out + " --port " + device.Path(), File("signal.out"));
    ASSERT_TRUE(WaitFor([&] { return device.Requests() >= 3; }));
    ::kill(cli.Pid(), SIGINT);
    const CommandResult r = cli.Wait();
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Contains(r.out, "vmtr-cli: " + device.Path() + ": reading stopped: " + out + " was not saved (interrupted)\n"))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("vmtr-cli: interrupted\n")) << r.out;
    EXPECT_FALSE(fs::exists(out));
}

// vmtr-cli read checks its output before it touches the line, and keeps
// what it read when saving fails at the end.
TEST_F(CliDevice, ReadNeverLosesWhatItRead) {
    DeviceSimulator device;
    const std::string in = File("in.cfg");
    const ParamTable t = SomeSettings(in);
    device.SetMemory(Encoded(t));

    CommandResult r = RunCli("read /nonexistent/out.cfg --port " + device.Path());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "vmtr-cli: /nonexistent/out.cfg: Invalid filename\n");
    EXPECT_EQ(device.Requests(), 0);

    // The folder goes away during the read.
    const std::string folder = File("gone");
    const std::string copies = File("copies");
    fs::create_directories(folder);
    fs::create_directories(copies);
    Background cli("env TMPDIR=" + copies + " " + VMTR_CLI + " read " + folder + "/out.cfg --port " + device.Path(),
                   File("read.out"));
    ASSERT_TRUE(WaitFor([&] { return device.Requests() >= 5; }));
    fs::remove_all(folder);
    r = cli.Wait();
    EXPECT_EQ(r.status, 4);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(r.out, match,
                                  std::regex("vmtr-cli: " + folder + "/out.cfg: Invalid filename; what was read is saved in (" +
                                             copies + "/vmtr-read-\\w+\\.cfg)\n")))
        << r.out;
    ParamTable decoded = StartParams();
    DeviceImage image;
    image.bytes = Encoded(t);
    ImageToParams(image, decoded);
    EXPECT_EQ(Contents(match[1]), ConfigText(decoded));
}

TEST_F(CliDevice, TraceShowsEveryFrameWithItsTime) {
    DeviceSimulator device;
    const std::string in = File("in.cfg");
    SomeSettings(in);
    CommandResult r = RunCliStderr("verify " + in + " --trace --port " + device.Path());
    EXPECT_EQ(r.status, 1);  // the device is still blank
    const std::regex frame(device.Path() + " +([0-9.]+) ms +\\+([0-9.]+) ms (->|<-)((?: [0-9A-F]{2})+)\n");
    int sent = 0, received = 0;
    double last = -1;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), frame); it != std::sregex_iterator(); ++it) {
        const double at = std::stod((*it)[1]);
        EXPECT_GE(at, last);
        last = at;
        if ((*it)[3] == "->") {
            EXPECT_EQ((*it)[4].length(), 12u) << (*it)[0];  // 4 bytes
            ++sent;
        } else {
            ++received;
        }
    }
    EXPECT_EQ(sent, 128);  // a difference counts once a second reading confirms it
    EXPECT_GE(received, 128);
    EXPECT_TRUE(Contains(r.out, " -> EE 02 70 00\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, " -> EE 02 71 F8\n")) << r.out;
}

// ports --set keeps a COM name in the settings file, which vmtr-cli then
// uses; the environment variable still comes first.
TEST_F(CliDevice, PortsSetKeepsTheComName) {
    DeviceSimulator device;
    ::unsetenv("VMTR_COM3");
    CommandResult r = RunCli("ports --set com3 " + device.Path());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string settings = config + "/vmtr/ports.conf";
    EXPECT_TRUE(r.out.ends_with("COM3 is now " + device.Path() + " (kept in " + settings + ")\n")) << r.out;
    EXPECT_TRUE(Contains(Contents(settings), "COM3=" + device.Path() + "\n"));

    r = RunCli("ports");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "  COM3 = " + device.Path() + "  (from " + settings + ")\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "  COM1 = /nonexistent/com1  (from VMTR_COM1; no such device now)\n")) << r.out;

    const std::string in = File("in.cfg");
    const ParamTable t = SomeSettings(in);
    r = RunCli("program " + in + " --port COM3 --no-verify");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(device.GetMemory(), Encoded(t));
}

// A reading counts only when two in a row agree byte for byte; readings
// that disagree save nothing and say where they differ.
TEST_F(CliDevice, ReadingsThatDisagreeSaveNothing) {
    DeviceSimulator device;
    const std::string in = File("in.cfg");
    const ParamTable t = SomeSettings(in);
    auto changed = Encoded(t);
    device.SetMemory(changed);
    changed[33] ^= 0x05;
    // The device holds other bytes once the first reading is done, as a
    // line that garbles now and then would make it seem.
    std::atomic<bool> done{false};
    std::thread flip([&] {
        while (!done && device.Requests() < 64) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        device.SetMemory(changed);
    });
    const std::string out = File("out.cfg");
    const CommandResult r = RunCliStderr("read " + out + " --port " + device.Path());
    done = true;
    flip.join();
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Contains(r.out, "vmtr-cli: " + device.Path() +
                                    ": two readings of the device differ at byte offsets 33: the line garbles what it "
                                    "carries. Check the cable, its plugs and any other program on the line, and try again\n"))
        << r.out;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(device.Requests(), 128);
}

// A device whose answers end just after the tick, with a stray byte on the
// line before the first: from then on each request counts one stale byte
// and seven of its own as its eight. The counts alone cannot tell; nothing
// of such a reading is saved.
TEST_F(CliDevice, AShiftedReadingIsNeverSaved) {
    Pty line;
    std::atomic<bool> done{false};
    std::thread device([&] {
        std::vector<uint8_t> pending;
        bool first = true;
        std::vector<std::pair<Clock::time_point, uint8_t>> late;  // last bytes, due after the tick
        while (!done) {
            const auto got = line.Receive(64, 5);
            pending.insert(pending.end(), got.begin(), got.end());
            while (pending.size() >= 4) {
                const int offset = OffsetOfAddress(pending[2], pending[3]);
                pending.erase(pending.begin(), pending.begin() + 4);
                std::vector<uint8_t> answer;
                if (first) answer.push_back(0xA5);  // the stray byte
                first = false;
                for (int k = 0; k < 7; ++k) answer.push_back(static_cast<uint8_t>(offset + k));
                line.Send(answer);
                late.emplace_back(Clock::now() + std::chrono::milliseconds(125), static_cast<uint8_t>(offset + 7));
            }
            while (!late.empty() && late.front().first <= Clock::now()) {
                line.Send({late.front().second});
                late.erase(late.begin());
            }
        }
    });
    const std::string out = File("shifted.cfg");
    const CommandResult r = RunCliStderr("read " + out + " --port " + line.SlavePath());
    done = true;
    device.join();
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(Contains(r.out, "vmtr-cli: " + line.SlavePath() + ": 1 byte came after the device's last answer")) << r.out;
}

// An image keeps everything the device holds. A .cfg file cannot keep the
// synchronisation, and says so; of a device that holds what the
// configurator does not write (a byte no setting has: a device set up by
// other means) it would program other bytes, and is refused. Only the
// configurator's own image is programmed as it is; the other takes
// program --raw. Two devices, read at once.
TEST_F(CliDevice, AnImageIsAFullBackup) {
    DeviceSimulator master, other;
    DeviceImage held;
    held.bytes = Encoded(StartParams());
    held.bytes[1] &= static_cast<uint8_t>(~0x10);  // "ведущий"
    DeviceImage foreign = held;
    foreign.bytes[5] = 0x42;  // a byte no setting has
    master.SetMemory(held.bytes);
    other.SetMemory(foreign.bytes);
    const std::string ports = " --port " + master.Path() + " --port " + other.Path();
    const auto saved = [&](const DeviceSimulator& device, const std::string& extension) {
        return File("backup-" + device.Path().substr(device.Path().rfind('/') + 1) + extension);
    };
    const std::string notWritten = other.Path() + ": the device holds an image the configurator does not write (its "
                                                  "bytes at offsets 5 differ from what it writes for the settings "
                                                  "they decode to)";

    const std::string copies = File("copies");
    fs::create_directories(copies);
    CommandResult r = RunShell("env TMPDIR=" + copies + " " + VMTR_CLI + " read " + File("backup.cfg") + ports +
                               " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_TRUE(Contains(r.out, "vmtr-cli: warning: " + saved(master, ".cfg") +
                                    " cannot keep all the device holds; loading it back would change:\n"
                                    "  Синхронизация: ведущий\n"
                                    "vmtr-cli: to keep everything, read the device into an image: vmtr-cli read " +
                                    saved(master, ".img") + "\n"))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "vmtr-cli: " + notWritten + ": " + saved(other, ".cfg") +
                                    " would not reproduce it and is not saved; read the device into an image "
                                    "(vmtr-cli read " + saved(other, ".img") +
                                    "), which vmtr-cli program --raw puts back; what was read is saved in " + copies))
        << r.out;
    std::smatch copy;
    ASSERT_TRUE(std::regex_search(r.out, copy, std::regex("saved in (" + copies + "/vmtr-read-\\w+\\.img)\n"))) << r.out;
    EXPECT_EQ(Contents(copy[1]), std::string(foreign.bytes.begin(), foreign.bytes.end()));
    EXPECT_TRUE(fs::exists(saved(master, ".cfg")));
    EXPECT_FALSE(fs::exists(saved(other, ".cfg")));

    r = RunCliStderr("read " + File("backup.img") + ports);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nvmtr-cli: warning: " + notWritten + "; vmtr-cli program --raw " +
                                saved(other, ".img") + " puts it back\n"))
        << r.out;
    EXPECT_EQ(r.out.find("warning"), r.out.rfind("warning")) << r.out;
    EXPECT_EQ(Contents(saved(master, ".img")), std::string(held.bytes.begin(), held.bytes.end()));
    EXPECT_EQ(Contents(saved(other, ".img")), std::string(foreign.bytes.begin(), foreign.bytes.end()));

    // Restored from the images, blank devices hold it all again: the other
    // one only with --raw, refused before a byte is sent without it.
    DeviceSimulator blank, raw;
    r = RunCli("program " + saved(other, ".img") + " --port " + raw.Path());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "vmtr-cli: " + saved(other, ".img") + " is not an image the configurator writes: at offset 5 it "
                     "holds 42, where the configurator would write FF for the settings it decodes to; vmtr-cli "
                     "program --raw " + saved(other, ".img") + " sends it as it stands\n");
    EXPECT_EQ(raw.Packets(), 0);
    Background rawly(std::string(VMTR_CLI) + " program --raw " + saved(other, ".img") + " --port " + raw.Path(),
                     File("raw.out"));
    r = RunCli("program " + saved(master, ".img") + " --port " + blank.Path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(blank.GetMemory(), held.bytes);
    r = rawly.Wait();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(raw.GetMemory(), foreign.bytes);
}

// The line pulled away mid-run (the far end of its pseudo-terminal closed,
// as when an adapter is unplugged): the run fails at once, said once, with
// what the device was left with.
TEST_F(CliDevice, ALostLineFailsTheRunAtOnce) {
    const std::string in = File("in.cfg");
    SomeSettings(in);
    Pty line;
    Background cli(std::string(VMTR_CLI) + " program " + in + " --port " + line.SlavePath(), File("lost.out"));
    ASSERT_EQ(line.Receive(36).size(), 36u);  // three packets
    line.CloseMaster();
    const auto closed = Clock::now();
    const CommandResult r = cli.Wait();
    EXPECT_LT(Clock::now() - closed, std::chrono::seconds(2));
    EXPECT_EQ(r.status, 3);
    const std::string path = line.SlavePath();
    const std::regex said("vmtr-cli: " + path + ": programming stopped after ([0-9]+) of 64 packets: the device now "
                          "holds part of the new setup; program it again \\(Error reading port " + path + ": " +
                          path + ": hung up\\)\n");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(r.out, found, said)) << r.out;
    EXPECT_GE(std::stoi(found[1]), 3);
    EXPECT_EQ(r.out.find("Error reading port"), r.out.rfind("Error reading port")) << r.out;
}

// When the system has no thread left for a port's run, that run fails with
// the system's text; nothing aborts, and every port opened is released.
TEST_F(CliDevice, RunningOutOfThreadsFailsThoseRunsAndReleasesEveryPort) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run vmtr-cli as nobody under a thread limit";
    const ReachableCopy cli(VMTR_CLI);  // wherever the build is, nobody can run this
    const std::string in = File("in.cfg");
    SomeSettings(in);
    fs::permissions(in, fs::perms::all);
    std::vector<std::unique_ptr<DeviceSimulator>> devices;
    std::string ports;
    for (int i = 0; i < 4; ++i) {
        devices.push_back(std::make_unique<DeviceSimulator>());
        ASSERT_EQ(::chmod(devices.back()->Path().c_str(), 0666), 0);
        ports += " --port " + devices.back()->Path();
    }
    // nobody runs nothing else: the limit counts this process and its own
    // threads. With 2, one port's run gets its thread and its port none;
    // with 6, every run gets one and some ports none.
    const struct {
        int limit;
        const char* said;
    } cases[] = {{2, ": cannot start its run: Resource temporarily unavailable"},
                 {6, ": Resource temporarily unavailable"}};
    for (const auto& c : cases) {
        const std::string out = File("threads.out");
        const CommandResult r =
            RunShell("setpriv --reuid=65534 --regid=65534 --clear-groups bash -c 'ulimit -u " + std::to_string(c.limit) +
                     " && exec " + cli.Path() + " program " + in + ports + "' >" + out + " 2>&1; echo $?");
        const std::string said = Contents(out);
        EXPECT_EQ(r.out, "3\n") << c.limit << ": " << said;
        EXPECT_FALSE(Contains(said, "terminate")) << c.limit << ": " << said;
        EXPECT_TRUE(Contains(said, c.said)) << c.limit << ": " << said;
        for (const auto& device : devices) {
            UniqueFd fd(::open(device->Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
            ASSERT_TRUE(fd.valid());
            int exclusive = -1;
            ASSERT_EQ(::ioctl(fd.get(), TIOCGEXCL, &exclusive), 0);
            EXPECT_EQ(exclusive, 0) << c.limit << ": " << device->Path();
        }
    }
}
