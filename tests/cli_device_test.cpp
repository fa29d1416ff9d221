// vmtr-cli programming and reading a simulated device.
#include <gtest/gtest.h>

#include <filesystem>

#include "cfgfile/config.h"
#include "image/image.h"
#include "pty_helpers.h"
#include "run_command.h"
#include "test_files.h"
#include "sim/simulator.h"
#include "test_text.h"

using namespace vmtr;
namespace fs = std::filesystem;

namespace {
std::string Temp(const std::string& name) { return TempPath("vmtr-clidev", name); }
}  // namespace

TEST(CliDevice, ProgramsAndReadsTheDevice) {
    DeviceSimulator device;
    MapPort(2, device.Path());
    ParamTable t = StartParams();
    t[P_Atten].Values.Put(0, t[P_Atten].Choices.Get(1));
    for (int ch = 1; ch < 32; ++ch) t[P_Kits].Values.Put(ch, t[P_Kits].Choices.Get(ch % 4));
    t[P_Extra].Values.Add("01 00 02 03");
    SaveConfig(Temp("in.cfg"), t);

    CommandResult r = RunCli("program " + Temp("in.cfg") + " --port 2");
    ASSERT_EQ(r.status, 0) << r.out;
    T_Data expected;
    ParamsToImage(t, expected);
    EXPECT_EQ(device.Packets(), 64);
    EXPECT_EQ(device.GetMemory(), expected.Buf);

    r = RunCli("read " + Temp("out.cfg") + " --port 2");
    ASSERT_EQ(r.status, 0) << r.out;
    ParamTable decoded = StartParams();
    ImageToParams(expected, decoded);
    EXPECT_EQ(Contents(Temp("out.cfg")), ConfigText(decoded));
    EXPECT_EQ(device.Requests(), 64);
    fs::remove(Temp("in.cfg"));
    fs::remove(Temp("out.cfg"));
}

TEST(CliDevice, ReportsASilentDeviceAndAMissingPort) {
    DeviceSimulator device({.stopAfter = 3});
    MapPort(1, device.Path());
    CommandResult r = RunCli("read " + Temp("none.cfg"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "vmtr-cli: No answer from the device on COM1 at offset 24\n");  // the fourth request
    EXPECT_FALSE(fs::exists(Temp("none.cfg")));

    MapPort(2, "/nonexistent/tty");
    r = RunCli("read " + Temp("none.cfg") + " --port 2");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "vmtr-cli: Error opening port COM2: /nonexistent/tty does not exist\n");
    EXPECT_EQ(RunCli("read x.cfg --port 3").status, 2);
}
