// The user's COM settings file (serial/names/port_settings.h): read as
// people write it, changed one line at a time by 'vmtr-cli ports --set';
// the TLS settings of a COM name that stands for a TLS address, lines that
// must not be read (a NUL, another control character), saves from several
// programs at once, and a folder where the file should be.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "os/fd.h"
#include "run_command.h"
#include "serial/names/port_address.h"
#include "serial/names/port_settings.h"
#include "test_files.h"

using namespace vmtr;
namespace fs = std::filesystem;

namespace {

constexpr char kFingerprint[] =
    "sha256 Fingerprint=AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";

// A settings file of the test's own, found through XDG_CONFIG_HOME, and no
// COM name set in the environment.
class PortSettings : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        for (int n = 1; n <= 99; ++n) ::unsetenv(("VMTR_COM" + std::to_string(n)).c_str());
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
    static std::string Text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // What COM3 resolves to, or why it does not.
    static std::string Com3() {
        try {
            const PortAddress a = ResolvePort("COM3");
            if (!a.tls) return a.path;
            return a.path + " ca=" + a.tls->caFile + " pin=" + a.tls->fingerprint + " cert=" + a.tls->certFile +
                   " key=" + a.tls->keyFile;
        } catch (const std::exception& e) {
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

// The TLS settings of a COM name come with it, as written by hand; a
// setting that is none, given twice or empty, a fingerprint that is none,
// or a line that holds a control character (a NUL would cut the path that
// is opened short) is an error naming the line; and TLS settings for a COM
// name that leads to a connection in the clear refuse it.
TEST_F(PortSettings, TlsSettingsComeWithTheirComName) {
    const std::string error = "Error reading the port settings " + file + ": ";
    const std::string address = "rfc2217+tls://rack7:2001";
    const struct {
        std::string text, com3;
    } cases[] = {
        {"COM3=" + address + "\nCOM3.tls-ca=/etc/vmtr/ca.pem\n", address + " ca=/etc/vmtr/ca.pem pin= cert= key="},
        {"COM3 = " + address + "\r\n com3.tls-fingerprint = " + kFingerprint + "\r\nCOM3.tls-cert=/k/c.pem\r\n"
         "COM3.tls-key=/k/c.key\r\n",
         address + " ca= pin=" + kFingerprint + " cert=/k/c.pem key=/k/c.key"},
        // No settings: against the system's trust store.
        {"COM3=" + address + "\n", address + " ca= pin= cert= key="},
        {"COM3=rfc2217://rack7:2001\nCOM3.tls-ca=/etc/vmtr/ca.pem\n",
         "not a port: COM3 has TLS settings in " + file +
             " but leads to rfc2217://rack7:2001, which is no TLS address (rfc2217+tls:// or socket+tls://)"},
        {"COM3.tls-ca=/etc/vmtr/ca.pem\n",
         "not a port: COM3 has TLS settings in " + file +
             " but leads to /dev/ttyS2, which is no TLS address (rfc2217+tls:// or socket+tls://)"},
        {"COM3=" + address + "\nCOM3.tls-cafile=/ca.pem\n",
         error + "line 2: COM3.tls-cafile is no setting (COM3.tls-ca, .tls-fingerprint, .tls-cert or .tls-key)"},
        {"COM3=" + address + "\nCOM3.tls-ca=/a.pem\nCOM3.tls-ca=/b.pem\n",
         error + "line 3: COM3.tls-ca is given again (first on line 2)"},
        {"COM3=" + address + "\nCOM3.tls-key=\n", error + "line 2: COM3.tls-key has no value"},
        {"COM3=" + address + "\nCOM3.tls-fingerprint=SHA256:AB:CD\n",
         error + "line 2: not a SHA-256 fingerprint: SHA256:AB:CD: 2 bytes, not 32 (give SHA256:AB:CD:... with 32 "
                 "bytes, as 'openssl x509 -noout -fingerprint -sha256' prints them)"},
        {std::string("COM3=/dev/ttyUSB0\0junk\n", 23),
         error + "line 1: holds a control character: COM3=/dev/ttyUSB0\\x00junk"},
        {"COM1=/dev/ttyUSB0\nCOM3=/dev/tty\x1b[2J\n", error + "line 2: holds a control character: COM3=/dev/tty\\x1b[2J"},
        // Tabs around the parts are blanks; inside a value, no save could keep one.
        {"COM3=/dev/tty\tUSB0\n", error + "line 1: holds a control character: COM3=/dev/tty\\x09USB0"},
    };
    for (const auto& c : cases) {
        WriteFile(file, c.text);
        EXPECT_EQ(Com3(), c.com3) << c.text;
    }
}

// A save changes the lines of its COM name's settings, adds the ones it
// lacks after that COM name's others (in the file's line ends), removes
// those given empty, and keeps every other line as it was.
TEST_F(PortSettings, ASaveChangesItsComNamesLinesAndNoOther) {
    const std::string before = "# the racks\r\nCOM3=rfc2217+tls://rack7:2001\r\nCOM3.tls-ca=/old.pem\r\n"
                               "# rack 9\r\nCOM4=socket://rack9:4001\r\n";
    WriteFile(file, before);
    SaveComSettings(3, {std::nullopt, {{"tls-ca", "/new.pem"}, {"tls-fingerprint", kFingerprint}}});
    EXPECT_EQ(Text(file), "# the racks\r\nCOM3=rfc2217+tls://rack7:2001\r\nCOM3.tls-ca=/new.pem\r\nCOM3.tls-fingerprint=" +
                              std::string(kFingerprint) + "\r\n# rack 9\r\nCOM4=socket://rack9:4001\r\n");
    SaveComSettings(3, {"rfc2217+tls://rack8:2001", {{"tls-ca", ""}}});
    EXPECT_EQ(Text(file), "# the racks\r\nCOM3=rfc2217+tls://rack8:2001\r\nCOM3.tls-fingerprint=" +
                              std::string(kFingerprint) + "\r\n# rack 9\r\nCOM4=socket://rack9:4001\r\n");
    SaveComSettings(5, {"rfc2217+tls://rack10:2001", {{"tls-cert", "/c.pem"}, {"tls-key", "/c.key"}}});
    EXPECT_TRUE(Text(file).ends_with("COM4=socket://rack9:4001\r\nCOM5=rfc2217+tls://rack10:2001\n"
                                     "COM5.tls-cert=/c.pem\nCOM5.tls-key=/c.key\n"))
        << Text(file);
    const TlsSettings com5 = SavedTlsSettings(5).value();
    EXPECT_EQ(com5.certFile, "/c.pem");
    EXPECT_EQ(com5.keyFile, "/c.key");

    const std::string kept = Text(file);
    const struct {
        ComSettingsChange change;
        std::string said;
    } refused[] = {
        {{std::nullopt, {{"tls-cafile", "/x"}}}, "COM3.tls-cafile: it is no setting"},
        {{std::nullopt, {{"tls-ca", std::string("/x\0y", 4)}}}, "COM3.tls-ca with a control character or a blank at either end"},
        {{std::nullopt, {{"tls-fingerprint", "AB:CD"}}},
         "not a SHA-256 fingerprint: AB:CD: 2 bytes, not 32 (give SHA256:AB:CD:... with 32 bytes, as 'openssl x509 "
         "-noout -fingerprint -sha256' prints them)"},
    };
    for (const auto& c : refused) {
        try {
            SaveComSettings(3, c.change);
            ADD_FAILURE() << c.said;
        } catch (const PortSettingsError& e) {
            EXPECT_EQ(e.what(), "The port settings " + file + " cannot keep " + c.said);
        }
    }
    EXPECT_EQ(Text(file), kept);
}

// Saves at once, by threads of one program and by many vmtr-cli processes,
// each of another COM name: every one of them is kept, each line whole.
TEST_F(PortSettings, SavesAtOnceLoseNothing) {
    std::vector<std::thread> savers;
    std::atomic<bool> go{false};
    for (int n = 1; n <= 40; ++n)
        savers.emplace_back([n, &go] {
            while (!go) std::this_thread::yield();
            SaveComSettings(n, {"/dev/ttyUSB" + std::to_string(n), {{"tls-ca", "/ca" + std::to_string(n) + ".pem"}}});
        });
    go = true;
    for (std::thread& saver : savers) saver.join();
    std::string command;
    for (int n = 41; n <= 80; ++n)
        command += "XDG_CONFIG_HOME=" + dir.string() + " " + VMTR_CLI + " ports --set COM" + std::to_string(n) +
                   " /dev/ttyACM" + std::to_string(n) + " >/dev/null 2>&1 & ";
    const CommandResult r = RunShell(command + "wait");
    ASSERT_EQ(r.status, 0) << r.out;
    const ComSettingsFile saved = ParsePortSettings(Text(file), file);
    ASSERT_EQ(saved.mappings.size(), 80u) << Text(file);
    for (const auto& [n, path] : saved.mappings)
        EXPECT_EQ(path, (n <= 40 ? "/dev/ttyUSB" : "/dev/ttyACM") + std::to_string(n));
    EXPECT_EQ(saved.tls.size(), 40u);
    for (const auto& [n, tls] : saved.tls) EXPECT_EQ(tls.caFile, "/ca" + std::to_string(n) + ".pem");
}

// A folder where the file should be is said to be one, on reading and on
// saving, not as a refused access.
TEST_F(PortSettings, AFolderInTheFilesPlaceIsSaidToBeOne) {
    fs::create_directory(file);
    const std::string said = "Error reading the port settings " + file + ": a folder, not a file";
    EXPECT_EQ(Com3(), said);
    try {
        SaveComMapping(3, "/dev/ttyUSB0");
        ADD_FAILURE();
    } catch (const PortSettingsError& e) {
        EXPECT_EQ(e.what(), said);
    }
    const CommandResult r = RunCommand("XDG_CONFIG_HOME=" + dir.string() + " " + VMTR_CLI + " ports --set COM3 /dev/null");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "vmtr-cli: " + said + "\n");
}
