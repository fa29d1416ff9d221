// The names that Windows keeps for devices: the rule itself on every
// system, and on Windows the refusal that every file the user names goes
// through.
#include <gtest/gtest.h>

#include <string>

#include "os/fileio.h"
#include "test_files.h"

using namespace vmtr;

namespace {

struct NameCase {
    std::string path;
    bool read, write, writeOrDiscard;  // a device name for each use
};

// COM2.img sent the configuration down COM2; NUL alone discards an output
// named on the command line, as /dev/null does.
const NameCase kNames[] = {
    {"COM2.img", true, true, true},
    {"com2", true, true, true},
    {R"(C:\work\Aux.cfg)", true, true, true},
    {"sub/lpt1.cfg", true, true, true},
    {"CON", true, true, true},
    {"prn.tar.gz", true, true, true},
    {"COM0", true, true, true},
    {"LPT9.img", true, true, true},
    {"COM\xC2\xB9.cfg", true, true, true},   // COM¹
    {"lpt\xC2\xB3", true, true, true},       // LPT³
    {"conin$.cfg", true, true, true},
    {"CONOUT$", true, true, true},
    {"COM2.", true, true, true},
    {"COM2 ", true, true, true},
    {"COM2 .img", true, true, true},
    {"COM2...", true, true, true},
    {"COM1:", true, true, true},
    {"C:com3.cfg", true, true, true},
    {R"(\\server\share\nul.cfg)", true, true, true},
    {"NUL", true, true, false},
    {"nul", true, true, false},
    {"NUL.cfg", true, true, true},
    {"NUL.", true, true, true},
    {R"(C:\NUL)", true, true, true},
    {R"(\\.\COM2)", true, true, true},
    {"//./COM2", true, true, true},
    {R"(\\.\C:\site.cfg)", true, true, true},
    {R"(\\.\PhysicalDrive0)", true, true, true},
    {R"(\\?\GLOBALROOT\Device\Serial0)", true, true, true},
    {R"(\\?\COM2)", true, true, true},
    {R"(\??\COM2)", true, true, true},
    {R"(\\?\C:\work\COM2.img)", true, true, true},  // a folder's name kept for a device
    // Files: long-name forms, names that only begin like a device's, and
    // COM10 and above, which only \\.\ reaches.
    {R"(\\?\C:\work\site.cfg)", false, false, false},
    {R"(\\?\UNC\server\share\site.cfg)", false, false, false},
    {R"(\\?\unc\server\share\site.cfg)", false, false, false},
    {"site.cfg", false, false, false},
    {"COM10.img", false, false, false},
    {"COM.cfg", false, false, false},
    {"COMA", false, false, false},
    {"COM1x.cfg", false, false, false},
    {" COM1", false, false, false},
    {"CONSOLE.cfg", false, false, false},
    {"nul-COM1.cfg", false, false, false},
    {R"(C:\COM1\site.cfg)", false, false, false},
    {"out.com2", false, false, false},
    {"COM\xC2\xB4", false, false, false},  // an acute accent, no digit
    {"", false, false, false},
};

}  // namespace

TEST(DeviceNames, WindowsKeepsTheseNamesForDevices) {
    for (const NameCase& c : kNames) {
        EXPECT_EQ(IsWindowsDeviceName(c.path, FileUse::Read), c.read) << c.path;
        EXPECT_EQ(IsWindowsDeviceName(c.path, FileUse::Write), c.write) << c.path;
        EXPECT_EQ(IsWindowsDeviceName(c.path, FileUse::WriteOrDiscard), c.writeOrDiscard) << c.path;
    }
}

// On Windows each of them is refused by its name, before the system is
// asked anything about it; on Linux they are files like any other.
TEST(DeviceNames, EveryNamedFileIsRefusedByItsNameOnWindows) {
    for (const NameCase& c : kNames) {
        const std::string refused = c.path + " is a device name on Windows, not a file";
#ifdef _WIN32
        EXPECT_EQ(ErrorText([&] { RefuseDeviceName(c.path, FileUse::Read); }), c.read ? refused : "(no error)")
            << c.path;
        EXPECT_EQ(ErrorText([&] { RefuseDeviceName(c.path, FileUse::WriteOrDiscard); }),
                  c.writeOrDiscard ? refused : "(no error)")
            << c.path;
#else
        if (c.path.find('/') == std::string::npos) {
            EXPECT_EQ(ErrorText([&] { RefuseDeviceName(c.path, FileUse::Read); }), "(no error)") << c.path;
        }
#endif
    }
}
