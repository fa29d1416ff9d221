// The user's COM settings file (serial/port_settings.h): read as people
// write it, changed one line at a time by 'vmtr-cli ports --set'.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "os/fd.h"
#include "run_command.h"
#include "serial/names/port_settings.h"
#include "test_files.h"

using namespace vmtr;
namespace fs = std::filesystem;

namespace {

// A settings file of the test's own, found through XDG_CONFIG_HOME, and no
// COM name set in the environment.
class PortSettings : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        for (int n = 1; n <= 3; ++n) ::unsetenv(("VMTR_COM" + std::to_string(n)).c_str());
        fs::create_directory(dir / "vmtr");
        file = PortSettingsPath();
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        TempFolderTest::TearDown();
    }
    // Where COM1 leads, or the error that says why it cannot be told.
    static std::string Com1() {
        try {
            return ComPortMapping(1).path;
        } catch (const PortSettingsError& e) {
            return e.what();
        }
    }
    CommandResult Cli(const std::string& args) const {
        return RunCommand("XDG_CONFIG_HOME=" + dir.string() + " " + VMTR_CLI + " " + args);
    }
    std::string file;
};

}  // namespace

// The file as a person writes it: blanks, a byte-order mark, CR LF,
// comments and empty lines. A line that is none of these is an error that
// names the file and the line, never a silent return to /dev/ttyS0.
TEST_F(PortSettings, TheFileIsReadAsPeopleWriteIt) {
    struct Case {
        std::string text, com1;
    };
    const std::string error = "Error reading the port settings " + file + ": ";
    const Case cases[] = {
        {"COM1=/dev/ttyUSB0\n", "/dev/ttyUSB0"},
        {"COM1 = /dev/ttyUSB0\n", "/dev/ttyUSB0"},
        {"  com1\t=  /dev/ttyUSB0 \t\n", "/dev/ttyUSB0"},
        {"\xEF\xBB\xBF" "COM1=/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"# adapters\r\n\r\nCOM2=/dev/ttyS1\r\nCOM1=/dev/ttyUSB0\r\n", "/dev/ttyUSB0"},
        {"   \n# COM1=/dev/ttyUSB9\n", "/dev/ttyS0"},
        {"COM2=/dev/ttyS1\nCOM1 /dev/ttyUSB0\n", error + "line 2: not COMn=device path, nor a comment"},
        {"LPT1=/dev/lp0\n", error + "line 1: no COM name (COM1 to COM99) before \"=\""},
        {"\n\nCOM1 =  \r\n", error + "line 3: COM1 has no device path"},
        {"COM1=/dev/ttyUSB0\ncom1=/dev/ttyUSB1\n", error + "line 2: COM1 is given again (first on line 1)"},
    };
    for (const Case& c : cases) {
        WriteFile(file, c.text);
        EXPECT_EQ(Com1(), c.com1) << c.text;
    }
}

// Only a regular file is read: a FIFO in its place is an error at once,
// whether anything writes to it or not, never a wait.
TEST_F(PortSettings, OnlyARegularFileIsRead) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const std::string refused = "Error reading the port settings " + file + ": not a regular file";
    EXPECT_EQ(Com1(), refused);
    const vmtr::UniqueFd writer(::open(file.c_str(), O_RDWR | O_NONBLOCK));  // on Linux a FIFO's writer too
    ASSERT_TRUE(writer.valid());
    EXPECT_EQ(Com1(), refused);
    const CommandResult r = Cli("ports --set COM1 /dev/null");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "vmtr-cli: " + refused + "\n");
}

// ports --set changes the one line of its COM name, or adds one, and
// keeps every other line as it was, comments and line ends included. A
// path holding a control character would make a line of its own.
TEST_F(PortSettings, SetChangesItsOneLine) {
    const std::string before =
        "\xEF\xBB\xBF# the bench\r\n\r\n  COM2 = /dev/ttyS1  \r\n# COM1 was the USB one\r\nCOM1=/dev/ttyUSB0\r\n";
    WriteFile(file, before);
    CommandResult r = Cli("ports --set COM1 /dev/ttyACM0");
    ASSERT_EQ(r.status, 0) << r.out;
    std::string expected = before;
    expected.replace(expected.find("COM1=/dev/ttyUSB0"), 17, "COM1=/dev/ttyACM0");
    EXPECT_EQ(Contents(file), expected);
    r = Cli("ports --set COM3 /dev/ttyUSB1");
    ASSERT_EQ(r.status, 0) << r.out;
    expected += "COM3=/dev/ttyUSB1\n";
    EXPECT_EQ(Contents(file), expected);
    EXPECT_EQ(ComPortMapping(2).path, "/dev/ttyS1");

    for (const std::string path : {"\"$(printf '/dev/ttyUSB0\\nCOM2=/dev/evil')\"", "\"$(printf '/dev/tty\\001')\"",
                                   "'/dev/ttyUSB0 '"}) {
        r = Cli("ports --set COM1 " + path);
        EXPECT_EQ(r.status, 2) << path;
        EXPECT_EQ(r.out, "vmtr-cli: a device path to keep holds no control character and no blank at either end\n"
                         "Try 'vmtr-cli --help'.\n")
            << path;
    }
    EXPECT_EQ(Contents(file), expected);
}

// vmtr-cli ports shows device paths as it shows USB strings: a COM name
// that the environment leads to a path with control characters in it.
TEST_F(PortSettings, PortsShowsDevicePathsEscaped) {
    const CommandResult r = RunCommand("VMTR_COM3=\"$(printf '/tmp/\\033[2J\\a')\" XDG_CONFIG_HOME=" + dir.string() +
                                       " " + VMTR_CLI + " ports");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  COM3 = /tmp/\\x1b[2J\\x07  (from VMTR_COM3; no such device now)\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}
