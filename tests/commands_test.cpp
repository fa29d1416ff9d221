// vmtr-cli's commands run in the process, as its main runs them: files,
// devices on simulated lines, a request to stop, the COM names kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "cfgfile/config.h"
#include "commands/cli.h"
#include "protocol/frames.h"
#include "sim/simulator.h"
#include "cli_fixture.h"
#include "test_files.h"
#include "test_servers.h"
#include "test_stops.h"

using namespace vmtr;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Ran = CliRun;

class Commands : public CliTest {
protected:
    Ran Run(const std::vector<std::string>& arguments) { return RunCommand(arguments); }
};

ParamTable SomeSettings() {
    ParamTable t = StartParams();
    t[SensitivityParam].values.Put(0, t[SensitivityParam].choices.Get(1));
    for (int ch = 1; ch < KitCount; ++ch) t[KitsParam].values.Put(ch, t[KitsParam].choices.Get(ch % 4));
    return t;
}

}  // namespace

TEST_F(Commands, EncodeDecodeAndShowAFile) {
    const std::string cfg = In("site.cfg"), image = In("site.img"), back = In("back.cfg");
    SaveConfig(cfg, SomeSettings());
    Ran r = Run({"encode", cfg, image});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote " + image + ": the 512-byte image of " + cfg + "\n");
    EXPECT_EQ(Contents(image).size(), 512u);
    r = Run({"decode", image, back});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Contents(back), Contents(cfg));
    r = Run({"show", back});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Чувствительность: -43 дБ"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("01=ИК 02=ВК 03=ДКИ"), std::string::npos) << r.out;
    r = Run({"diff", cfg, back});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, cfg + " and " + back + " are the same\n");
}

// What a wrong command line, a missing file and a file of other content
// give: the status, and the one line on stderr that says why.
TEST_F(Commands, RefusalsSayWhyWithTheirStatus) {
    WriteFile(In("short.img"), std::string(511, '\xFF'));
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{}, 2, "vmtr-cli: missing command\nTry 'vmtr-cli --help'.\n"},
        {{"frobnicate"}, 2, "vmtr-cli: unknown command frobnicate\nTry 'vmtr-cli --help'.\n"},
        {{"show"}, 2, "vmtr-cli: missing operand: vmtr-cli show FILE\nTry 'vmtr-cli --help'.\n"},
        {{"show", In("nope.cfg")}, 4, "vmtr-cli: " + In("nope.cfg") + ": File not found\n"},
        {{"show", In("short.img")}, 4, "vmtr-cli: " + In("short.img") + ": a device image is 512 bytes, this file has 511\n"},
        {{"ports", "--unset", "COM0"}, 2, "vmtr-cli: not a COM name: COM0 (COM1 to COM99)\nTry 'vmtr-cli --help'.\n"},
        {{"ports", "--set", "COM2", "/dev/x", "--unset", "COM2"}, 2,
         "vmtr-cli: options --set and --unset exclude each other\nTry 'vmtr-cli --help'.\n"},
        {{"program", In("short.img"), "--port", "rfc2217://h"}, 2,
         "vmtr-cli: not a network address: rfc2217://h: no port after the host (give rfc2217://HOST:PORT or "
         "socket://HOST:PORT)\nTry 'vmtr-cli --help'.\n"},
    };
    for (const Case& c : cases) {
        const Ran r = Run(c.arguments);
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Commands, ProgramsVerifiesAndReadsDevices) {
    DeviceSimulator a, b;
    const std::string cfg = In("site.cfg");
    SaveConfig(cfg, SomeSettings());
    Ran r = Run({"program", cfg, "--port", a.Path(), "--port", b.Path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(a.Path() + ": programmed " + cfg + " in "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("all 2 devices programmed and verified in "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(a.Path() + ": verifying 100 %\n"), std::string::npos) << r.err;  // a line per tenth
    EXPECT_EQ(a.GetMemory(), b.GetMemory());
    r = Run({"read", In("back"), "--port", a.Path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Contents(In("back.cfg")), Contents(cfg));
    // A device that differs: told as settings, status 1.
    ParamTable other = SomeSettings();
    other[CodeParam].values.Put(0, other[CodeParam].choices.Get(1));
    SaveConfig(In("other.cfg"), other);
    r = Run({"verify", In("other.cfg"), "--port", b.Path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(b.Path() + ": the device differs from " + In("other.cfg") + ":\n  Кодировка: AMI in "),
              std::string::npos)
        << r.out;
}

// A request to stop (Ctrl+C) during a run: the port's line says what the
// device was left with, and the run ends as interrupted.
TEST_F(Commands, ARunStoppedSaysWhatItLeft) {
    const std::string cfg = In("site.cfg");
    SaveConfig(cfg, SomeSettings());
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int stopAfterRequests;  // the device's read requests when the stop comes
        std::string says;       // the port's line
    };
    const Case cases[] = {
        {"reading", {"read", In("out.cfg")}, 3, ": reading stopped: " + In("out.cfg") + " was not saved (interrupted)"},
        {"verifying after programming", {"program", cfg}, 3,
         ": all 64 packets of " + cfg + " went out; the device was not verified (interrupted)"},
    };
    for (const Case& c : cases) {
        DeviceSimulator device;
        std::thread stopper([&] {
            while (device.Requests() < c.stopAfterRequests) std::this_thread::sleep_for(5ms);
            stops.made.load()->Stop();
        });
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--port", device.Path()});
        const Ran r = Run(arguments);
        stopper.join();
        EXPECT_EQ(r.status, 3) << c.what;
        EXPECT_NE(r.err.find("vmtr-cli: " + device.Path() + c.says + "\n"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.substr(r.err.rfind("vmtr-cli: ")), "vmtr-cli: interrupted\n") << c.what << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists(In("out.cfg")));
}

// A request to stop while a serial server's port is being opened (a host
// that takes no connection) ends the opening at once, and the cause said
// is the request, not a time-out.
TEST_F(Commands, ARequestToStopEndsAnOpeningAtOnce) {
    BlackHole server;
    const std::string address = "socket://127.0.0.1:" + std::to_string(server.Port());
    SaveConfig(In("site.cfg"), SomeSettings());
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);  // the opening under way
        stops.made.load()->Stop();
    });
    // Left to itself the opening would end after 20 s, "timed out".
    const Ran r = Run({"verify", In("site.cfg"), "--port", address, "--connect-timeout", "20"});
    stopper.join();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "vmtr-cli: interrupted\n");
}

TEST_F(Commands, PortsKeepsAndForgetsACOMName) {
    const std::string kept = folder + "/config/vmtr/ports.conf";
    Ran r = Run({"ports", "--set", "COM3", "/dev/ttyUSB7"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("COM3 is now /dev/ttyUSB7 (kept in " + kept + ")"), std::string::npos) << r.out;
    r = Run({"ports", "--unset", "COM3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "COM3 is no longer kept in " + kept + "; it is /dev/ttyS2 now\n");
    EXPECT_EQ(Contents(kept).find("COM3"), std::string::npos) << Contents(kept);
    r = Run({"ports", "--unset", "COM3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "COM3 was not kept in " + kept + "; nothing changed\n");
}
