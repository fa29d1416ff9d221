/*
 * Runs the command-line programs as child processes and checks exit status and printed text,
 * mostly character for character. Tests build their input in the fixture's folder with the
 * library's own SaveConfig, ConfigText and ParamsToImage, run a command on it, and where a file
 * results compare it with what the library gives in process. The status tells the outcomes apart:
 * 0 for success, 1 for a diff that found differences, 2 for a wrong command line, 3 for a port
 * that does not open, 4 for a refused file or failed output. Cases that name a port that cannot be
 * opened show which checks come before the port is tried.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "cfgfile/config.h"
#include "image/image.h"
#include "os/fd.h"
#include "pty_helpers.h"
#include "run_command.h"
#include "test_files.h"
#include "test_text.h"

using namespace vmtr;
namespace fs = std::filesystem;

namespace {

class Cli : public TempFolderTest {
protected:
    static void Write(const std::string& path, const std::string& bytes) { WriteFile(path, bytes); }
};

}  // namespace

TEST_F(Cli, EncodeDecodeAndShow) {
    ParamTable t = StartParams();
    // The lower case matters: the image keeps a single bit for this setting, so showing the image
    // prints the choice text AMI, while showing in.cfg below prints ami as it was typed.
    t[CodeParam].values.Put(0, "ami");
    t[KitsParam].values.Put(1, Cp("ИК"));
    // The high half of the second byte is 0, which makes a whole record of four bytes, so it comes
    // back from the image as one record.
    t[ExtraParam].values.Add("01 00 02 03");
    SaveConfig(Path("in.cfg"), t);

    CommandResult r = RunCli("encode " + Path("in.cfg") + " " + Path("out.img"));
    ASSERT_EQ(r.status, 0) << r.out;
    DeviceImage expected;
    // The expected bytes come from the library itself, so this test checks that the command
    // carries them to the file; the layout of the bytes is checked in codec_test.cpp.
    ParamsToImage(t, expected);
    EXPECT_EQ(Contents(Path("out.img")), std::string(expected.bytes.begin(), expected.bytes.end()));

    r = RunCli("decode " + Path("out.img") + " " + Path("back.cfg"));
    ASSERT_EQ(r.status, 0) << r.out;
    // ImageToParams updates a table in place and leaves alone what the image does not hold, such
    // as the version, so the expected table has to begin from the start-up settings.
    ParamTable decoded = StartParams();
    ImageToParams(expected, decoded);
    EXPECT_EQ(Contents(Path("back.cfg")), ConfigText(decoded));

    r = RunCli("show " + Path("out.img"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Кодировка: AMI"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("01=ИК"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Extra records: 1\n  01 00 02 03 \n"), std::string::npos) << r.out;
    r = RunCli("show " + Path("in.cfg"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Кодировка: ami\n"), std::string::npos) << r.out;
}

TEST_F(Cli, UsageErrorsSayWhatWasWrong) {
    struct Case {
        std::string args, message;
    };
    // The test creates none of the files named here, so the messages must come from the command
    // line alone. In "--port --trace" the next option is not taken as the missing value. Device
    // paths are compared once resolved: /dev/../dev/null is /dev/null. Reading from several ports
    // adds the last part of each path to the file name, so a/3 and b/3 would both give out-3.cfg.
    const Case cases[] = {
        {"", "missing command"},
        {"frobnicate x", "unknown command frobnicate"},
        {"encode only-one", "missing operand: vmtr-cli encode CFG IMAGE"},
        {"show a.cfg b.cfg", "extra operand b.cfg"},
        {"show a.cfg --bogus", "unknown option --bogus"},
        {"show a.cfg -q", "unknown option -q"},
        {"program a.cfg --port", "option --port needs a value"},
        {"program a.cfg --port --trace", "option --port needs a value"},
        {"program a.cfg --trace=yes", "option --trace takes no value"},
        {"program a.cfg --port x",
         "not a port: x (give a COM number, COMn, a device path, rfc2217://HOST:PORT or socket://HOST:PORT)"},
        {"program a.cfg --port rfc2217://rack7",
         "not a network address: rfc2217://rack7: no port after the host (give rfc2217://HOST:PORT or "
         "socket://HOST:PORT)"},
        {"program a.cfg --port socket://rack7:2002 --port socket://rack7:2002",
         "--port socket://rack7:2002 and --port socket://rack7:2002 are the same device socket://rack7:2002"},
        {"read a.cfg --verify", "option --verify does not apply to read"},
        {"read a.cfg --no-verify", "option --no-verify does not apply to read"},
        {"program a.cfg --raw", "option --raw sends an image as it stands; a.cfg is a configuration file"},
        {"program a.img --verify --no-verify", "options --verify and --no-verify exclude each other"},
        {"encode a.cfg b.img --port 1", "option --port does not apply to encode"},
        {"program a.cfg --port /dev/null --port /dev/../dev/null",
         "--port /dev/null and --port /dev/../dev/null are the same device /dev/null"},
        {"read out.cfg --port /nonexistent/a/3 --port /nonexistent/b/3",
         "/nonexistent/a/3 and /nonexistent/b/3 would both be saved as out-3.cfg"},
        {"diff a.cfg b.cfg --port 2", "option --port applies only when A or B is device"},
        {"diff device device", "only one of A and B can be device"},
        {"ports --set COM1", "missing operand: vmtr-cli ports --set COMn PATH"},
        {"ports --set LPT1 /dev/x", "not a COM name: LPT1 (COM1 to COM99)"},
        {"ports --set COM1 ttyUSB0",
         "not a device path: ttyUSB0 (e.g. /dev/ttyUSB0, /dev/serial/by-id/... or rfc2217://HOST:PORT)"},
        {"ports --set COM1 socket://[::1]",
         "not a network address: socket://[::1]: no port after the host (give rfc2217://HOST:PORT or "
         "socket://HOST:PORT)"},
    };
    for (const Case& c : cases) {
        CommandResult r = RunCli(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.out, "vmtr-cli: " + c.message + "\nTry 'vmtr-cli --help'.\n") << c.args;
    }
    CommandResult r = RunCli("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("encode CFG IMAGE"), std::string::npos);
    EXPECT_NE(r.out.find("verify FILE"), std::string::npos);
    r = RunCli("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "vmtr-cli " VMTR_VERSION "\n");
    r = RunCommand(std::string(VMTR_SIM) + " --version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "vmtr-sim " VMTR_VERSION "\n");
    r = RunCommand(std::string(VMTR_SIM) + " --delay soon");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "vmtr-sim: option --delay needs a number from 0 to 1000000, not \"soon\"\nTry 'vmtr-sim --help'.\n");
    r = RunCommand(std::string(VMTR_SIM) + " --p 3");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "vmtr-sim: ambiguous option --p (--port, --pieces, --piece-gap)\nTry 'vmtr-sim --help'.\n");
}

// Every error about a file names it; one inside a file names the line and
// the section too.
TEST_F(Cli, ErrorsNameTheFile) {
    // One byte short of a whole image, which tests the size check from below; /dev/zero tests it
    // from above.
    Write(Path("short.img"), std::string(511, '\xFF'));
    ParamTable bad = StartParams();
    // The accepted text is HDB3. ConfigText writes the table's text as it is, so the refusal comes
    // when the command encodes the value.
    bad[CodeParam].values.Put(0, "HDB-3");
    Write(Path("bad.cfg"), ConfigText(bad));
    ParamTable nul = StartParams();
    // The length is given because the literal holds a zero byte, at which construction from the
    // pointer alone would stop. C8 and CA are И and К in Windows-1251, and the message shows the
    // zero between them as \0.
    nul[KitsParam].values.Put(3, std::string("\xC8\0\xCA", 3));
    Write(Path("nul.cfg"), ConfigText(nul));
    ParamTable big = StartParams();
    // 449 lines of one byte each, one more than the 448 bytes between offset 64 and the end of the
    // image.
    for (int i = 0; i < 449; ++i) big[ExtraParam].values.Add("11");
    Write(Path("big.cfg"), ConfigText(big));
    std::string kits = ConfigText(StartParams());
    // The inner find gives the section's heading and the outer one the first Нет line after it, so
    // one line goes and 31 of the 32 remain. Were either text absent, erase would throw
    // std::out_of_range instead of leaving the file whole.
    kits.erase(kits.find(Cp("Нет\r\n"), kits.find(Cp("/Комплекты"))), Cp("Нет\r\n").size());  // channel 0
    Write(Path("kits.cfg"), kits);

    struct Case {
        std::string args, message;
    };
    // /dev/zero has no end, so reading has to stop once there are more than 512 bytes; hence "has
    // more" in place of a size. The kits.cfg error arises from the text itself and gives line and
    // section, while the value errors name the setting.
    const Case cases[] = {
        {"show " + Path("nope.cfg"), Path("nope.cfg") + ": File not found"},
        {"show /dev/zero", "/dev/zero: a device image is 512 bytes, this file has more"},
        {"decode " + Path("short.img") + " " + Path("x.cfg"),
         Path("short.img") + ": a device image is 512 bytes, this file has 511"},
        {"encode " + Path("bad.cfg") + " " + Path("bad.img"),
         Path("bad.cfg") + ": Value \"HDB-3\" of Кодировка is none of its choices"},
        {"encode " + Path("big.cfg") + " " + Path("big.img"),
         Path("big.cfg") + ": Extra records take 449 bytes; the image holds at most 448"},
        {"encode " + Path("nul.cfg") + " " + Path("nul.img"),
         Path("nul.cfg") + ": Value \"И\\0К\" of Комплекты 0x03 is none of its choices"},
        {"encode " + Path("kits.cfg") + " " + Path("k.img"),
         Path("kits.cfg") + ", line 51, section Комплекты: List index out of bounds (31): the section ends after 31 "
                            "of its 32 value lines"},
        {"diff " + Path("nope.cfg") + " " + Path("short.img"), Path("nope.cfg") + ": File not found"},
        {"verify " + Path("nope.cfg"), Path("nope.cfg") + ": File not found"},
    };
    for (const Case& c : cases) {
        CommandResult r = RunCli(c.args);
        EXPECT_EQ(r.status, 4) << c.args;
        EXPECT_EQ(r.out, "vmtr-cli: " + c.message + "\n") << c.args;
    }
    EXPECT_FALSE(fs::exists(Path("x.cfg")));
    EXPECT_FALSE(fs::exists(Path("bad.img")));
    EXPECT_FALSE(fs::exists(Path("big.img")));

    // Writing too: the folder that is not there is named.
    SaveConfig(Path("good.cfg"), StartParams());
    CommandResult r = RunCli("encode " + Path("good.cfg") + " /nonexistent/out.img");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "vmtr-cli: /nonexistent/out.img: Invalid filename\n");
}

TEST_F(Cli, DecodeAddsTheExtensionAsTheWindowDoes) {
    DeviceImage image;
    ParamsToImage(StartParams(), image);
    Write(Path("dev.img"), std::string(image.bytes.begin(), image.bytes.end()));
    // The name has no extension, so .cfg is added before anything is written: the report names the
    // file that exists, and nothing is left under the bare name.
    CommandResult r = RunCli("decode " + Path("dev.img") + " " + Path("noext"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "wrote " + Path("noext.cfg") + ": the settings of " + Path("dev.img") + "\n");
    EXPECT_TRUE(fs::exists(Path("noext.cfg")));
    EXPECT_FALSE(fs::exists(Path("noext")));
}

TEST_F(Cli, DiffComparesFilesAsTheDeviceWouldHoldThem) {
    ParamTable a = StartParams();
    a[KitsParam].values.Put(0x0A, Cp("ИК"));
    a[ExtraParam].values.Add("1 2 3 4");
    SaveConfig(Path("a.cfg"), a);
    ParamTable b = a;
    b[CodeParam].values.Put(0, "AMI");
    b[KitsParam].values.Put(0x0A, Cp("ВК"));
    b[ExtraParam].values.Put(0, "01 02 03 05");
    DeviceImage image;
    ParamsToImage(b, image);
    Write(Path("b.img"), std::string(image.bytes.begin(), image.bytes.end()));
    ParamTable same = a;
    same[ExtraParam].values.Put(0, "01 02 03 04");  // the same bytes, written another way
    SaveConfig(Path("same.cfg"), same);

    CommandResult r = RunCli("diff " + Path("a.cfg") + " " + Path("b.img"));
    EXPECT_EQ(r.status, 1);
    const std::string A = Path("a.cfg"), B = Path("b.img");
    // The record typed as "1 2 3 4" is printed as 01 02 03 04, the form it has once encoded and
    // decoded. The offsets follow from the layout: the Кодировка flag is in byte 1, channel 0A is
    // the third code of the second kit block, 16 + 12 + 3 + 2 = 33, and the record's fourth byte
    // is at 64 + 3 = 67.
    EXPECT_EQ(r.out, A + " and " + B + " differ:\n"
                     "  Кодировка: HDB3 in " + A + ", AMI in " + B + "\n"
                     "  channel 0A (АЛ1): ИК in " + A + ", ВК in " + B + "\n"
                     "  extra record 1: 01 02 03 04 in " + A + ", 01 02 03 05 in " + B + "\n"
                     "  differing byte offsets: 1, 33, 67\n");
    r = RunCli("diff " + Path("a.cfg") + " " + Path("same.cfg"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, Path("a.cfg") + " and " + Path("same.cfg") + " are the same\n");
}

// The example configurations that the README's session uses are whole
// files as the configurator saves them: each is shown, encoded, and
// decoded back to itself byte for byte.
TEST_F(Cli, ExamplesAreWholeConfigurationsAsSaved) {
    for (const std::string name : {"site.cfg", "other.cfg"}) {
        const std::string example = std::string(VMTR_EXAMPLES) + "/" + name;
        CommandResult r = RunCli("show " + example);
        EXPECT_EQ(r.status, 0) << r.out;
        r = RunCli("encode " + example + " " + Path(name + ".img"));
        ASSERT_EQ(r.status, 0) << r.out;
        r = RunCli("decode " + Path(name + ".img") + " " + Path(name));
        ASSERT_EQ(r.status, 0) << r.out;
        // This holds only for files in the form that decoding writes: an example with ami for AMI,
        // or with an extra record that lacks its trailing space, would come back different.
        EXPECT_EQ(Contents(Path(name)), Contents(example)) << name << " is not as the configurator saves it";
    }
}

// program sends an image only when it is one the configurator writes:
// decoding it and encoding again gives it back. Any other 512 bytes (a
// .cfg text saved under another name, a blank device's 0xFF) are refused
// before the line is touched, naming the first offset that differs;
// --raw sends them as they stand. An image that encode writes from extra
// records that do not read back as written is said to be one of those.
TEST_F(Cli, ProgramSendsOnlyImagesTheConfiguratorWrites) {
    const std::string saved = ConfigText(StartParams());
    // The text is doubled so that substr has 512 characters to take even if one copy is shorter;
    // the size is then right and the content decides. A configuration text begins with a slash,
    // 2F, which is the byte reported at offset 0.
    Write(Path("settings.bak"), (saved + saved).substr(0, 512));
    // With every byte FF the flags mean the first choices and no kit block is found, so the
    // start-up kits stay. Encoding those settings writes a kit block at 16, which is where the
    // first difference lies.
    Write(Path("blank.img"), std::string(512, '\xFF'));
    ParamTable odd = StartParams();
    odd[ExtraParam].values.Add("FF 01 02");  // a record that begins with FF ends the records for the decoder
    SaveConfig(Path("odd.cfg"), odd);
    const std::string missing = "--port /nonexistent/tty";
    const std::pair<std::string, std::string> refused[] = {
        {"settings.bak", "at offset 0 it holds 2F, where the configurator would write FF"},
        {"blank.img", "at offset 16 it holds FF, where the configurator would write 83"},
    };
    for (const auto& [name, where] : refused) {
        const CommandResult r = RunCli("program " + Path(name) + " " + missing);
        EXPECT_EQ(r.status, 4) << name;
        EXPECT_EQ(r.out, "vmtr-cli: " + Path(name) + " is not an image the configurator writes: " + where +
                             " for the settings it decodes to; vmtr-cli program --raw " + Path(name) +
                             " sends it as it stands\n")
            << name;
        // The same file and the same port: status 3 in place of 4 shows that --raw skips the image
        // check and gets as far as opening the port.
        const CommandResult raw = RunCli("program --raw " + Path(name) + " " + missing + " --no-verify");
        EXPECT_EQ(raw.status, 3) << name;
        EXPECT_EQ(raw.out, "vmtr-cli: Error opening port /nonexistent/tty: /nonexistent/tty does not exist\n") << name;
    }
    // The order of the redirections matters: stderr is first sent where stdout was going, to the
    // captured output, and only then is stdout discarded, so r.out holds the warning alone.
    CommandResult r = RunShell(std::string(VMTR_CLI) + " encode " + Path("odd.cfg") + " " + Path("odd.img") +
                               " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 0);
    // The record FF 01 02 fills offsets 64 to 66. The decoder stops at the FF, and encoding its
    // result leaves FF in all three places, so 64 agrees while 65 and 66 differ.
    EXPECT_EQ(r.out, "vmtr-cli: warning: " + Path("odd.img") + " is not an image the configurator writes for the "
                     "settings it decodes to (offsets 65-66): the extra records of " + Path("odd.cfg") +
                     " do not read back as written; vmtr-cli program " + Path("odd.img") +
                     " refuses it, and program --raw sends it as it stands\n");
    r = RunCli("program " + Path("odd.img") + " " + missing);
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(r.out.starts_with("vmtr-cli: " + Path("odd.img") + " is not an image the configurator writes: at "
                                  "offset 65 it holds 01, where the configurator would write FF"))
        << r.out;
}

// Only a whole configuration is taken by the commands that start from the
// start-up settings: a file that is none, or one cut short, would program
// those settings in place of the operator's. A UTF-8 file is taken as its
// cp1251 text.
TEST_F(Cli, CommandsTakeOnlyWholeConfigurations) {
    ParamTable site = StartParams();
    // This value and the next differ from the start-up settings, so a UTF-8 file that fell back to
    // those would show in the image comparison at the end.
    site[CodeParam].values.Put(0, "AMI");
    site[KitsParam].values.Put(5, Cp("ДКИ"));
    const std::string saved = ConfigText(site);
    SaveConfig(Path("site.cfg"), site);
    Write(Path("utf8.cfg"), Utf8FromCp1251(saved));
    Write(Path("empty.cfg"), "");
    // The sections that are left are whole, so reading them finds nothing wrong; the check for
    // missing sections has to catch this file.
    Write(Path("cut.cfg"), saved.substr(0, saved.find(Cp("/Комплекты"))));  // after a complete section
    const std::string noSection = " has no configuration section; is it a ВМТ-Р configuration saved in Windows-1251?";
    const std::string lacking = " lacks the sections Комплекты, Дополнительно, which every saved configuration "
                                "holds; the start-up settings would stand in for them";
    const std::string commands[] = {
        "show F",
        "encode F " + Path("out.img"),
        "program F --port /nonexistent/tty",
        "verify F --port /nonexistent/tty",
        "diff F " + Path("site.cfg"),
        "diff " + Path("site.cfg") + " F",
        "diff device F --port /nonexistent/tty",
    };
    for (std::string command : commands) {
        // The first capital F is taken as the placeholder for the file name. Where a path stands
        // before it, as in the second diff, that path must hold no capital F.
        const size_t at = command.find('F');
        for (const auto& [name, message] : {std::pair{"empty.cfg", noSection}, std::pair{"cut.cfg", lacking}}) {
            // replace works in place, so it is done on a copy: the second file needs the
            // placeholder again.
            const CommandResult r = RunCli(std::string(command).replace(at, 1, Path(name)));
            EXPECT_EQ(r.status, 4) << command << " " << name;
            EXPECT_EQ(r.out, "vmtr-cli: " + Path(name) + message + "\n") << command << " " << name;
        }
    }
    EXPECT_FALSE(fs::exists(Path("out.img")));

    CommandResult r = RunCli("encode " + Path("utf8.cfg") + " " + Path("utf8.img"));
    ASSERT_EQ(r.status, 0) << r.out;
    r = RunCli("encode " + Path("site.cfg") + " " + Path("site.img"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Contents(Path("utf8.img")), Contents(Path("site.img")));
    EXPECT_EQ(RunCli("show " + Path("utf8.cfg")).out, RunCli("show " + Path("site.cfg")).out);
}

// A terminal or serial port is never a file: refused as any file command's
// input or output, by the name given (a link's too), before a byte goes
// down its line.
TEST_F(Cli, TerminalsAreNeverFiles) {
    Pty pty;
    UniqueFd held(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY));  // no hang-up when the commands close it
    ASSERT_TRUE(held.valid());
    const std::string tty = pty.SlavePath();
    fs::create_symlink(tty, Path("line.cfg"));  // a name that is read as a configuration
    // As udev names a USB adapter: /dev/serial/by-id/... leads to /dev/ttyUSB0.
    fs::create_directories(Path("serial/by-id"));
    const std::string byId = Path("serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0");
    fs::create_symlink(tty, byId);
    SaveConfig(Path("site.cfg"), StartParams());
    DeviceImage image;
    ParamsToImage(StartParams(), image);
    Write(Path("site.img"), std::string(image.bytes.begin(), image.bytes.end()));
    const std::string refused = " is a terminal or serial port, not a file\n";
    struct Case {
        std::string args, named;
    };
    // The messages name the argument as typed, not the target of a link. The cases with --port
    // expect status 4 too, so the file name is judged before the port, which would give 3.
    const Case cases[] = {
        {"show " + tty, tty},
        {"show " + Path("line.cfg"), Path("line.cfg")},
        {"encode " + Path("line.cfg") + " " + Path("x.img"), Path("line.cfg")},
        {"encode " + Path("site.cfg") + " " + tty, tty},
        {"decode " + tty + " " + Path("x.cfg"), tty},
        {"decode " + Path("site.img") + " " + Path("line.cfg"), Path("line.cfg")},
        {"diff " + Path("site.img") + " " + tty, tty},
        {"verify " + tty + " --port /nonexistent/tty", tty},
        {"read " + Path("line.cfg") + " --port /nonexistent/tty", Path("line.cfg")},
        {"encode " + Path("site.cfg") + " " + byId, byId},
        {"show " + byId, byId},
        {"program " + byId + " --port /nonexistent/tty", byId},
    };
    for (const Case& c : cases) {
        const CommandResult r = RunCli(c.args);
        EXPECT_EQ(r.status, 4) << c.args;
        EXPECT_EQ(r.out, "vmtr-cli: " + c.named + refused) << c.args;
    }
    // A timeout of 0 looks without waiting. poll would also return 1 for a hang-up, though only
    // POLLIN is asked for; held keeps the other end open, so 0 here means that no bytes arrived.
    pollfd line{pty.Master(), POLLIN, 0};
    EXPECT_EQ(::poll(&line, 1, 0), 0) << "bytes reached the line";
    EXPECT_FALSE(fs::exists(Path("x.img")));
    EXPECT_FALSE(fs::exists(Path("x.cfg")));
}

// Names that no file command takes, and an output that is its own input.
TEST_F(Cli, NamesThatAreNoFilesAreRefused) {
    SaveConfig(Path("site.cfg"), StartParams());
    const std::string site = Contents(Path("site.cfg"));
    DeviceImage image;
    ParamsToImage(StartParams(), image);
    Write(Path("image.cfg"), std::string(image.bytes.begin(), image.bytes.end()));  // an image under a .cfg name
    // A link to the configuration under an image's name: writing to it would overwrite site.cfg,
    // so the check has to compare the files and not their names.
    fs::create_symlink(Path("site.cfg"), Path("same.img"));
    fs::create_directory(Path("folder"));
    struct Case {
        std::string args, message;
    };
    // The two quotes stand for an empty argument. dir.cfg/ does not exist, and its trailing slash
    // alone makes it a folder. In .hidden the dot begins the name and not an extension, so the
    // result is .hidden-3.cfg, where out.cfg gave out-3.cfg.
    const Case cases[] = {
        {"decode " + Path("image.cfg") + " ''", "empty file name"},
        {"show ''", "empty file name"},
        {"decode " + Path("image.cfg") + " " + Path("dir.cfg/"), Path("dir.cfg/") + " is a folder; a file name is needed"},
        {"decode " + Path("image.cfg") + " " + Path("folder"), Path("folder") + " is a folder; a file name is needed"},
        {"show " + Path("folder"), Path("folder") + " is a folder; a file name is needed"},
        {"encode " + Path("site.cfg") + " " + Path("site.cfg"),
         Path("site.cfg") + " is the same file as " + Path("site.cfg") + "; the output needs another name"},
        {"encode " + Path("site.cfg") + " " + Path("same.img"),
         Path("same.img") + " is the same file as " + Path("site.cfg") + "; the output needs another name"},
        {"decode " + Path("image.cfg") + " " + Path("image.cfg"),
         Path("image.cfg") + " is the same file as " + Path("image.cfg") + "; the output needs another name"},
        {"read .hidden --port /nonexistent/a/3 --port /nonexistent/b/3",
         "/nonexistent/a/3 and /nonexistent/b/3 would both be saved as .hidden-3.cfg"},
    };
    for (const Case& c : cases) {
        const CommandResult r = RunCli(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.out, "vmtr-cli: " + c.message + "\nTry 'vmtr-cli --help'.\n") << c.args;
    }
    // Opening an output for writing before the check would have emptied these inputs.
    EXPECT_EQ(Contents(Path("site.cfg")), site);
    EXPECT_EQ(Contents(Path("image.cfg")), std::string(image.bytes.begin(), image.bytes.end()));
    EXPECT_TRUE(fs::is_empty(Path("folder")));
    EXPECT_FALSE(fs::exists(Path("dir.cfg")));
}

// Results that do not reach stdout are an error: the exit status must not
// say that they did.
TEST_F(Cli, ResultsThatDoNotReachStdoutAreAnError) {
    SaveConfig(Path("site.cfg"), StartParams());
    struct Case {
        std::string redirection, message;
    };
    // /dev/full can be opened but fails writes with ENOSPC, 28; >&- closes stdout, so writing
    // gives EBADF, 9. With a buffered stdout the first failure may show only at the flush, so the
    // result of that counts too.
    const Case cases[] = {
        {">/dev/full", "vmtr-cli: standard output: I/O error 28: No space left on device\n"},
        {">&-", "vmtr-cli: standard output: I/O error 9: Bad file descriptor\n"},
    };
    for (const Case& c : cases) {
        // stderr is pointed at the captured output before stdout is redirected; the other way
        // round, the error message would be lost with the results.
        const CommandResult r =
            RunShell(std::string(VMTR_CLI) + " show " + Path("site.cfg") + " 2>&1 " + c.redirection);
        EXPECT_EQ(r.status, 4) << c.redirection;
        EXPECT_EQ(r.out, c.message) << c.redirection;
    }
    // The image is written all the same; only its report is lost.
    const CommandResult r =
        RunShell(std::string(VMTR_CLI) + " encode " + Path("site.cfg") + " " + Path("o.img") + " 2>&1 >&-");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(Contents(Path("o.img")).size(), 512u);
}
