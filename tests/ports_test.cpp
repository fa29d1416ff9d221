#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pty_helpers.h"
#include "app/port_choices.h"
#include "serial/listing/port_list.h"
#include "serial/names/port_address.h"
#include "serial/names/port_settings.h"
#include "test_files.h"

using namespace vmtr;
namespace fs = std::filesystem;

namespace {

// A made-up machine: the parts of /sys, /dev and /proc that the listing
// reads, laid out as the kernel and udev lay them out.
class FakeMachine {
public:
    FakeMachine() : root_(TempPath("vmtr-ports", "root")) { fs::remove_all(root_); }
    ~FakeMachine() { fs::remove_all(root_); }
    const std::string& Root() const { return root_; }

    void File(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(root_ + path).parent_path());
        WriteFile(root_ + path, text + "\n");
    }
    void Link(const std::string& path, const std::string& target) {
        fs::create_directories(fs::path(root_ + path).parent_path());
        fs::create_symlink(target, root_ + path);
    }
    // A tty of the class at `device`/tty/`name`, its node in /dev when
    // `node`.
    void Tty(const std::string& device, const std::string& name, bool node = true) {
        const std::string tty = device + "/tty/" + name;
        fs::create_directories(root_ + tty);
        Link(tty + "/device", "../../../" + fs::path(device).filename().string());
        Link("/sys/class/tty/" + name, "../.." + tty.substr(4));  // relative to /sys/class/tty
        if (node) File("/dev/" + name, "");
    }
    // "/proc/locks" line of a lock that `pid` holds on the node of `path`.
    std::string LockLine(int pid, const std::string& path) const {
        struct stat st {};
        ::stat((root_ + path).c_str(), &st);
        char line[128];
        std::snprintf(line, sizeof line, "FLOCK  ADVISORY  WRITE %d %02x:%02x:%lu 0 EOF", pid, ::major(st.st_dev),
                      ::minor(st.st_dev), static_cast<unsigned long>(st.st_ino));
        return line;
    }

private:
    std::string root_;
};

std::string Describe(const SerialPortInfo& p) {
    std::string coms;
    for (const auto& c : p.comNames) coms += " " + c;
    return p.path + " by-id=" + p.byId + " driver=" + p.driver + " usb=" + p.vendorId + ":" + p.productId + " " +
           p.manufacturer + "/" + p.product + "/" + p.serial + " holder=" + std::to_string(p.holderPid) + " " +
           p.holderName + " com=" + coms + (p.accessible ? " rw" : " no-access");
}

}  // namespace

TEST(SerialPorts, ListsTheMachinesSerialDevicesFromSysfs) {
    FakeMachine m;
    // On-board UARTs on the serial-base bus (Linux 6.5 on): the UART's own
    // driver sits above "port" and "ctrl". ttyS1 is not fitted (type 0);
    // ttyS2 is fitted in a host whose /dev this is not.
    const std::string uart = "/sys/devices/pnp0/00:01/00:01:0/00:01:0.0";
    m.Tty(uart, "ttyS0");
    m.File(uart + "/tty/ttyS0/type", "4");
    m.Link(uart + "/driver", "../../../../../bus/serial-base/drivers/port");
    m.Link("/sys/devices/pnp0/00:01/00:01:0/driver", "../../../../bus/serial-base/drivers/ctrl");
    m.Link("/sys/devices/pnp0/00:01/driver", "../../../bus/pnp/drivers/serial");
    const std::string absent = "/sys/devices/platform/serial8250/serial8250:0/serial8250:0.1";
    m.Tty(absent, "ttyS1");
    m.File(absent + "/tty/ttyS1/type", "0");
    const std::string host = "/sys/devices/platform/serial8250/serial8250:0/serial8250:0.2";
    m.Tty(host, "ttyS2", false);
    m.File(host + "/tty/ttyS2/type", "4");
    // A USB serial adapter: tty below the interface, below the device that
    // has the USB details.
    const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    m.File(usb + "/idVendor", "1a2b");
    m.File(usb + "/idProduct", "3c4d");
    m.File(usb + "/manufacturer", "Maker");
    m.File(usb + "/product", "USB Serial");
    m.File(usb + "/serial", "A1B2C3");
    m.Tty(usb + "/1-2:1.0/ttyUSB0", "ttyUSB0");
    m.Link(usb + "/1-2:1.0/ttyUSB0/driver", "../../../../../../../bus/usb-serial/drivers/ftdi_sio");
    m.Link("/dev/serial/by-id/usb-Maker_USB_Serial_A1B2C3-if00-port0", "../../ttyUSB0");
    // An ACM modem: the tty hangs on the interface itself.
    const std::string acm = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3";
    m.File(acm + "/idVendor", "5e6f");
    m.File(acm + "/idProduct", "0001");
    m.Tty(acm + "/1-3:1.0", "ttyACM0");
    m.Link(acm + "/1-3:1.0/driver", "../../../../../../bus/usb/drivers/cdc_acm");
    // Terminals without a device behind them.
    fs::create_directories(m.Root() + "/sys/devices/virtual/tty/tty1");
    m.Link("/sys/class/tty/tty1", "../../devices/virtual/tty/tty1");
    m.File("/dev/tty1", "");
    // Holders: one holds the adapter's lock (a waiter queues behind it),
    // one merely has the modem open, one has the UART and the adapter open
    // (the lock holder comes first). Their numbers are above any real PID.
    m.File("/proc/locks", "1: " + m.LockLine(5000001, "/dev/ttyUSB0") + "\n1: -> " +
                              m.LockLine(5000003, "/dev/ttyUSB0"));
    m.File("/proc/5000001/comm", "vmtr-config");
    m.File("/proc/5000002/comm", "modem-tool");
    m.File("/proc/5000003/comm", "waiter");
    m.File("/proc/5000004/comm", "reader");
    m.Link("/proc/5000002/fd/4", "/dev/ttyACM0");
    m.Link("/proc/5000004/fd/3", "/dev/ttyUSB0");
    m.Link("/proc/5000004/fd/5", "/dev/ttyS0");
    // COM names: the settings file, the environment, and COM1's default.
    const std::string config = TempPath("vmtr-ports", "xdg");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    for (int n = 1; n <= 9; ++n) ::unsetenv(("VMTR_COM" + std::to_string(n)).c_str());
    SaveComMapping(3, "/dev/serial/by-id/usb-Maker_USB_Serial_A1B2C3-if00-port0");
    MapPort(4, "/dev/ttyACM0");
    MapPort(5, "/dev/ttyUSB0");

    std::vector<std::string> listed;
    for (const SerialPortInfo& port : ListSerialPorts(m.Root())) listed.push_back(Describe(port));
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "/dev/ttyACM0 by-id= driver=cdc_acm usb=5e6f:0001 // holder=5000002 modem-tool com= COM4 rw",
                          "/dev/ttyS0 by-id= driver=serial usb=: // holder=5000004 reader com= COM1 rw",
                          "/dev/ttyUSB0 by-id=/dev/serial/by-id/usb-Maker_USB_Serial_A1B2C3-if00-port0 "
                          "driver=ftdi_sio usb=1a2b:3c4d Maker/USB Serial/A1B2C3 holder=5000001 vmtr-config "
                          "com= COM3 COM5 rw",
                      }));

    // One device's stable name, and where each COM name comes from.
    const std::string byId = "/dev/serial/by-id/usb-Maker_USB_Serial_A1B2C3-if00-port0";
    EXPECT_EQ(StableName("/dev/ttyUSB0", m.Root()), byId);
    EXPECT_EQ(StableName(byId, m.Root()), byId);
    EXPECT_EQ(StableName("/dev/ttyS0", m.Root()), "");
    struct Case {
        int number;
        std::string path;
        ComMapping::Source source;
    };
    const Case cases[] = {{1, "/dev/ttyS0", ComMapping::Default},
                          {3, byId, ComMapping::SettingsFile},
                          {4, "/dev/ttyACM0", ComMapping::Environment}};
    for (const Case& c : cases) {
        const ComMapping mapping = ComPortMapping(c.number);
        EXPECT_EQ(mapping.path, c.path) << c.number;
        EXPECT_EQ(mapping.source, c.source) << c.number;
    }

    if (::geteuid() != 0) {  // root may open whatever the mode says
        fs::permissions(m.Root() + "/dev/ttyS0", fs::perms::none);
        EXPECT_FALSE(ListSerialPorts(m.Root())[1].accessible);
    }
    ::unsetenv("XDG_CONFIG_HOME");
    for (int n = 4; n <= 5; ++n) ::unsetenv(("VMTR_COM" + std::to_string(n)).c_str());
    fs::remove_all(config);
}

// The window offers COM1 and COM2, then each present device neither leads
// to, by a name a person recognises; vmtr-cli ports lists the same.
TEST(SerialPorts, TheWindowsChoiceIsCom1AndCom2ThenTheOtherDevices) {
    ::setenv("VMTR_COM1", "/dev/ttyS0", 1);
    ::setenv("VMTR_COM2", "/dev/ttyS1", 1);
    ::setenv("VMTR_COM5", "/dev/ttyUSB2", 1);
    std::vector<SerialPortInfo> present(4);
    present[0].path = "/dev/ttyS0";
    present[0].comNames = {"COM1"};
    present[1].path = "/dev/ttyUSB0";
    present[1].byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0";
    present[1].product = "FT232R USB UART";
    present[2].path = "/dev/ttyACM0";
    present[2].product = "Modem";
    present[3].path = "/dev/ttyUSB2";
    present[3].product = "CP2102";
    present[3].comNames = {"COM5"};
    const std::vector<PortChoice> choices = PortChoices(present);
    std::vector<std::string> items, paths;
    for (const PortChoice& c : choices) {
        items.push_back(c.item);
        paths.push_back(c.address.path);
    }
    EXPECT_EQ(items, (std::vector<std::string>{"COM1", "COM2", present[1].byId, "/dev/ttyACM0 (Modem)", "COM5 (CP2102)"}));
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyS1", present[1].byId, "/dev/ttyACM0", "/dev/ttyUSB2"}));
    for (const char* name : {"VMTR_COM1", "VMTR_COM2", "VMTR_COM5"}) ::unsetenv(name);
}

// Network addresses in the forms other serial tools know; anything else
// that begins like one says what is wrong with it.
TEST(SerialPorts, NetworkAddressesAreReadWithTheirKindHostAndPort) {
    const struct {
        const char* given;
        PortKind kind;
        const char* host;
        uint16_t port;
    } good[] = {
        {"rfc2217://10.1.2.3:2001", PortKind::Rfc2217, "10.1.2.3", 2001},
        {"socket://ser2net.example:4001", PortKind::RawTcp, "ser2net.example", 4001},
        {"RFC2217://Rack-7_a:1", PortKind::Rfc2217, "Rack-7_a", 1},
        {"rfc2217://[::1]:65535", PortKind::Rfc2217, "::1", 65535},
        // A link-local address with the interface it is on.
        {"socket://[fe80::1:2%eth0]:0023", PortKind::RawTcp, "fe80::1:2%eth0", 23},
        {"socket://[FE80::1%enp3s0.100]:23", PortKind::RawTcp, "FE80::1%enp3s0.100", 23},
        {"socket://[fd00::1]:23", PortKind::RawTcp, "fd00::1", 23},
        {"rfc2217+tls://rack7:2001", PortKind::Rfc2217, "rack7", 2001},
        {"Socket+TLS://[::1]:4001", PortKind::RawTcp, "::1", 4001},
    };
    for (const auto& c : good) {
        const PortAddress address = ResolvePort(c.given);
        EXPECT_EQ(address.name, c.given);
        EXPECT_EQ(address.path, c.given);
        EXPECT_EQ(address.kind, c.kind) << c.given;
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.tcpPort, c.port) << c.given;
        // The TLS schemes, and they alone, speak TLS: with no settings
        // given, against the system's trust store.
        EXPECT_EQ(address.tls.has_value(), std::string(c.given).find("+") != std::string::npos) << c.given;
        if (address.tls) {
            EXPECT_EQ(*address.tls, TlsSettings{});
        }
    }
    const struct {
        const char* given;
        const char* why;
    } bad[] = {
        {"rfc2217://10.1.2.3", "no port after the host"},
        {"rfc2217://10.1.2.3:", "the port is not a number from 1 to 65535"},
        {"socket://host:0", "the port is not a number from 1 to 65535"},
        {"socket://host:65536", "the port is not a number from 1 to 65535"},
        {"socket://host:20x1", "the port is not a number from 1 to 65535"},
        {"rfc2217://:2001", "no host"},
        {"rfc2217://::1:2001", "an IPv6 address goes in brackets, as [::1]:PORT"},
        {"rfc2217://[::1:2001", "the IPv6 address has no closing ]"},
        {"rfc2217://[::1]2001", "a port must follow the host after a colon"},
        {"rfc2217://[host]:2001", "[host] is not an IPv6 address"},
        {"socket://host/x:2001", "no host name holds '/'"},
        {"socket://user@host:2001", "no user name or password is taken before the host (user@): give HOST:PORT alone"},
        {"rfc2217://user:pw@h:1", "no user name or password is taken before the host (user:pw@): give HOST:PORT alone"},
        {"rfc2217+tls://[fe80::1]:2001",
         "fe80::1 is a link-local address, which needs the interface it is on: give [fe80::1%INTERFACE], as "
         "[fe80::1%eth0]"},
        {"socket://[FEBF:0:1::7]:1",
         "FEBF:0:1::7 is a link-local address, which needs the interface it is on: give [FEBF:0:1::7%INTERFACE], as "
         "[FEBF:0:1::7%eth0]"},
        {"socket://[fe80::1%]:1", "[fe80::1%]: no interface is named '' (give [ADDRESS%INTERFACE])"},
        {"socket://[fe80::1%a/b]:1", "[fe80::1%a/b]: no interface is named 'a/b' (give [ADDRESS%INTERFACE])"},
        {"socket://[fe80::1%lo%lo]:1", "[fe80::1%lo%lo]: no interface is named 'lo%lo' (give [ADDRESS%INTERFACE])"},
    };
    for (const auto& c : bad)
        EXPECT_EQ(ErrorText([&] { ResolvePort(c.given); }),
                  std::string("not a network address: ") + c.given + ": " + c.why +
                      " (give rfc2217://HOST:PORT or socket://HOST:PORT)");
    EXPECT_TRUE(LooksLikeNetworkAddress("rfc2217://"));
    EXPECT_TRUE(LooksLikeNetworkAddress("Socket://"));
    EXPECT_TRUE(LooksLikeNetworkAddress("rfc2217+TLS://"));
    EXPECT_TRUE(LooksLikeNetworkAddress("socket+tls://h"));
    EXPECT_FALSE(LooksLikeNetworkAddress("rfc2217:"));
    EXPECT_FALSE(LooksLikeNetworkAddress("rfc2217+tls:/"));
    EXPECT_FALSE(LooksLikeNetworkAddress("/dev/rfc2217://x"));
    // What is typed on the way to a scheme.
    for (const char* begun : {"r", "RFC2217", "rfc2217+", "rfc2217+t", "socket+TLS://", "s", "socket:"})
        EXPECT_TRUE(BeginsNetworkScheme(begun)) << begun;
    for (const char* other : {"", "COM", "/dev", "rfc2217-", "socket+ssl", "socket://h"})
        EXPECT_FALSE(BeginsNetworkScheme(other)) << other;

    // A COM name that stands for an address is that address under its name.
    ::setenv("VMTR_COM4", "socket://127.0.0.1:4004", 1);
    const PortAddress com4 = ResolvePort("COM4");
    EXPECT_EQ(com4.name, "COM4");
    EXPECT_EQ(com4.path, "socket://127.0.0.1:4004");
    EXPECT_EQ(com4.kind, PortKind::RawTcp);
    EXPECT_EQ(com4.tcpPort, 4004);
    ::unsetenv("VMTR_COM4");
}

// What a USB device says of itself, and the names made from it, are text
// from outside: an adapter whose product string holds ESC [2J, BEL or CR
// would clear or retitle the terminal, so control characters show escaped,
// in the listing and the window's port choice, while the device still
// opens by its own name.
TEST(SerialPorts, TextFromDevicesIsShownEscaped) {
    FakeMachine m;
    const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    m.File(usb + "/idVendor", "0403");
    m.File(usb + "/idProduct", "6001");
    m.File(usb + "/manufacturer", "\x1b]0;owned\a");
    m.File(usb + "/product", "\x1b[2JUART\r");
    m.File(usb + "/serial", "A1\xC2\x9B" "31m");
    m.Tty(usb + "/1-2:1.0/ttyUSB0", "ttyUSB0");
    m.Link(usb + "/1-2:1.0/ttyUSB0/driver", "../../../../../../../bus/usb-serial/drivers/ftdi_sio");
    const std::string byId = "/dev/serial/by-id/usb-\x1b[2JUART-if00-port0";
    m.Link(byId, "../../ttyUSB0");
    m.File("/proc/5000001/comm", "\x1b[31mtool");
    m.Link("/proc/5000001/fd/3", "/dev/ttyUSB0");
    const std::string config = TempPath("vmtr-ports", "xdg");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    for (int n = 1; n <= 2; ++n) MapPort(n, "/nonexistent/com" + std::to_string(n));

    const std::vector<SerialPortInfo> ports = ListSerialPorts(m.Root());
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(Describe(ports[0]), "/dev/ttyUSB0 by-id=" + byId + " driver=ftdi_sio usb=0403:6001 "
                                  "\\x1b]0;owned\\x07/\\x1b[2JUART\\x0d/A1\\xc2\\x9b31m holder=5000001 "
                                  "\\x1b[31mtool com= rw");
    const std::vector<PortChoice> choices = PortChoices(ports);
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[2].item, "/dev/serial/by-id/usb-\\x1b[2JUART-if00-port0");
    EXPECT_EQ(choices[2].address.path, byId);
    SerialPortInfo unnamed = ports[0];
    unnamed.byId.clear();
    unnamed.path = "/dev/tty\x1bX";
    EXPECT_EQ(PortChoices({unnamed})[2].item, "/dev/tty\\x1bX (\\x1b[2JUART\\x0d)");
    for (int n = 1; n <= 2; ++n) ::unsetenv(("VMTR_COM" + std::to_string(n)).c_str());
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(config);
}
