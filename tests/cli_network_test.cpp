// vmtr-cli on devices behind a serial server: Debian's ser2net, started by
// the test on 127.0.0.1 and ::1, serving simulated devices on
// pseudo-terminals, over RFC 2217 and raw TCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "cli_helpers.h"
#include "machine_needs.h"
#include "run_command.h"
#include "ser2net_helpers.h"
#include "tls_certificates.h"
#include "serial/open_line.h"

namespace {

using CliNetwork = CliTest;

// The sockets process `pid` has open, by inode, and which of them listen.
struct Sockets {
    size_t open = 0, listening = 0;
};
Sockets SocketsOf(pid_t pid) {
    std::set<std::string> inodes;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code gone;
        const std::string target = fs::read_symlink(fd.path(), gone).string();
        if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    Sockets sockets{inodes.size(), 0};
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6", "/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string field[10];
            for (std::string& f : field) fields >> f;
            // A TCP socket in state LISTEN (0A), or any bound UDP socket.
            const bool listens = field[3] == "0A" || std::string(table).find("udp") != std::string::npos;
            if (listens && inodes.contains(field[9])) ++sockets.listening;
        }
    }
    return sockets;
}

// The longest run of 0xFF in `image`, and whether it holds a lone one:
// RFC 2217 sends each doubled.
struct FfRuns {
    size_t longest = 0;
    bool lone = false;
};
FfRuns FfRunsOf(const DeviceSimulator::Memory& image) {
    FfRuns runs;
    for (size_t at = 0; at < image.size();) {
        size_t end = at;
        while (end < image.size() && image[end] == 0xFF) ++end;
        runs.longest = std::max(runs.longest, end - at);
        if (end - at == 1) runs.lone = true;
        at = end + 1;
    }
    return runs;
}

// What saving the device's image as a .cfg file writes.
std::string DecodedText(const ParamTable& t) {
    ParamTable decoded = StartParams();
    DeviceImage image;
    image.bytes = Encoded(t);
    ImageToParams(image, decoded);
    return ConfigText(decoded);
}

}  // namespace

// Programming with verification, then reading, over RFC 2217, raw TCP and
// a COM name standing for a port on ::1, all at once: each device holds
// the image, each reading is the image, and packets and requests left at
// least 110 ms apart on every line.
TEST_F(CliNetwork, ProgramsAndReadsOverBothProtocols) {
    DeviceSimulator rfc, raw, named;
    Ser2net server({{rfc.Path(), true}, {raw.Path(), false}, {named.Path(), true, "::1"}});
    ::unsetenv("VMTR_COM3");
    CommandResult r = RunCli("ports --set COM3 " + server.Address(2));
    const std::string settings = config + "/vmtr/ports.conf";
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "COM3 is now " + server.Address(2) + " (kept in " + settings + ")\n");
    r = RunCli("ports");
    EXPECT_TRUE(Contains(r.out, "  COM3 = " + server.Address(2) + "  (from " + settings + ")\n")) << r.out;

    const std::string in = File("in.cfg");
    const ParamTable t = SomeSettings(in);
    // The image holds lone 0xFF bytes (the ends of its records) and long
    // runs of them (memory it leaves blank).
    ASSERT_TRUE(FfRunsOf(Encoded(t)).lone);
    ASSERT_GE(FfRunsOf(Encoded(t)).longest, 16u);
    const std::string ports = " --port " + server.Address(0) + " --port " + server.Address(1) + " --port COM3";
    r = RunCli("program " + in + " --verify --trace" + ports);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "all 3 devices programmed and verified in ")) << r.out;
    for (const DeviceSimulator* device : {&rfc, &raw, &named}) EXPECT_EQ(device->GetMemory(), Encoded(t));
    for (const std::string& port : {server.Address(0), server.Address(1), std::string("COM3")}) {
        EXPECT_TRUE(Contains(r.out, port + ": programmed " + in + " in ")) << r.out;
        EXPECT_TRUE(Contains(r.out, " s and verified it in ")) << r.out;
        const std::vector<double> gaps = Gaps(SentTimes(r.out, port));
        ASSERT_EQ(gaps.size(), 64u + 64u - 1u) << port;  // the packets, then the requests of one reading
        EXPECT_GE(*std::min_element(gaps.begin(), gaps.end()), 109.8) << port;  // 110 ms, less the trace's rounding
    }

    const std::string out = File("out.cfg");
    const std::vector<std::string> saved = {File("out-127.0.0.1_" + std::to_string(server.TcpPort(0)) + ".cfg"),
                                            File("out-127.0.0.1_" + std::to_string(server.TcpPort(1)) + ".cfg"),
                                            File("out-COM3.cfg")};
    r = RunCli("read " + out + ports);
    ASSERT_EQ(r.status, 0) << r.out;
    for (const std::string& file : saved) EXPECT_EQ(Contents(file), DecodedText(t)) << file;
}

// Over TLS: programming (verified) and reading over both TLS schemes, the
// server trusted by its CA or pinned; the settings kept with a COM name; a
// refusal said with the option that would mend it, and the options refused
// where no TLS address is given.
TEST_F(CliNetwork, ProgramsAndReadsOverTls) {
    DeviceSimulator rfc, raw;
    Ser2net server({{rfc.Path(), true, "127.0.0.1", 0, Serving("server")},
                    {raw.Path(), false, "127.0.0.1", 0, Serving("selfsigned")}});
    const std::string rfcTls = "rfc2217+tls://127.0.0.1:" + std::to_string(server.TcpPort(0));
    const std::string rawTls = "socket+tls://127.0.0.1:" + std::to_string(server.TcpPort(1));
    const std::string in = File("in.cfg");
    const ParamTable t = SomeSettings(in);
    CommandResult r = RunCli("program " + in + " --port " + rfcTls + " --tls-ca " + Cert("ca.pem"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, rfcTls + ": programmed " + in + " in ")) << r.out;
    EXPECT_EQ(rfc.GetMemory(), Encoded(t));

    // A COM name keeps the pin for a server with a certificate of its own.
    ::unsetenv("VMTR_COM3");
    r = RunCli("ports --set COM3 " + rawTls + " '--tls-fingerprint=" + Fingerprint("selfsigned") + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(Contents(config + "/vmtr/ports.conf"), "COM3.tls-fingerprint=")) << r.out;
    r = RunCli("program " + in + " --port COM3 --no-verify");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string out = File("out.cfg");
    r = RunCli("read " + out + " --port COM3");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Contents(out), DecodedText(t));
    r = RunCli("ports --unset COM3");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(Contains(Contents(config + "/vmtr/ports.conf"), "COM3")) << Contents(config + "/vmtr/ports.conf");

    // Without the CA the system's trust store knows no such server: status
    // 3, and the option that would help.
    r = RunCli("verify " + in + " --port " + rfcTls);
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Contains(r.out, "--tls-ca")) << r.out;

    const struct {
        std::string arguments, says;
    } wrong[] = {
        {"program " + in + " --port rfc2217://127.0.0.1:" + std::to_string(server.TcpPort(0)) + " --tls-ca " +
             Cert("ca.pem"),
         "the --tls-* options are for rfc2217+tls:// and socket+tls:// addresses, and no --port names one"},
        {"program " + in + " --port " + rfcTls + " --tls-fingerprint SHA256:AB", "fingerprint"},
        {"program " + in + " --port " + rfcTls + " --connect-timeout 0", "option --connect-timeout needs a number"},
        {"ports --set COM3 /dev/ttyUSB0 --tls-ca " + Cert("ca.pem"), "not a device path"},
    };
    for (const auto& w : wrong) {
        r = RunCli(w.arguments);
        EXPECT_EQ(r.status, 2) << w.arguments;
        EXPECT_TRUE(Contains(r.out, w.says)) << w.arguments << ": " << r.out;
    }
}

// Sixteen devices behind sixteen ports of one ser2net, half of them over
// RFC 2217, half raw, programmed at once.
TEST_F(CliNetwork, SixteenDevicesAtOnce) {
    std::vector<std::unique_ptr<DeviceSimulator>> devices;
    std::vector<std::unique_ptr<PacketClock>> clocks;
    std::vector<Ser2net::Port> served;
    for (int i = 0; i < 16; ++i) {
        devices.push_back(std::make_unique<DeviceSimulator>());
        clocks.push_back(std::make_unique<PacketClock>(*devices.back()));
        served.push_back({devices.back()->Path(), i % 2 == 0});
    }
    Ser2net server(served);
    std::string ports;
    for (size_t i = 0; i < served.size(); ++i) ports += " --port " + server.Address(i);
    const std::string in = File("in.cfg");
    const ParamTable t = SomeSettings(in);
    const CommandResult r = RunCli("program " + in + " --no-verify" + ports);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "all 16 devices were sent 64 packets in ")) << r.out;
    // At once: every device had its first packet before any had its last.
    Clock::time_point lastFirst = Clock::time_point::min(), firstLast = Clock::time_point::max();
    for (size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(devices[i]->GetMemory(), Encoded(t)) << server.Address(i);
        const auto times = clocks[i]->Times();
        ASSERT_EQ(times.size(), 64u) << server.Address(i);
        lastFirst = std::max(lastFirst, times.front());
        firstLast = std::min(firstLast, times.back());
    }
    EXPECT_LT(lastFirst, firstLast);
}

// The server gone mid-run: the run stops at once, said once as a lost
// line, with what it left on the device. Meanwhile the program listens on
// nothing.
TEST_F(CliNetwork, ADroppedConnectionStopsTheRunSaidOnce) {
    const std::string in = File("in.cfg");
    SomeSettings(in);
    for (const bool rfc2217 : {true, false}) {
        DeviceSimulator device;
        auto server = std::make_unique<Ser2net>(std::vector<Ser2net::Port>{{device.Path(), rfc2217}});
        const std::string address = server->Address(0);
        Background cli(std::string(VMTR_CLI) + " program " + in + " --port " + address, File("dropped.out"));
        ASSERT_TRUE(WaitFor([&] { return device.Packets() >= 3; }));
        // The program has its connection, and no socket of its own that others could reach.
        const Sockets sockets = SocketsOf(cli.Pid());
        EXPECT_EQ(sockets.open, 1u) << address;
        EXPECT_EQ(sockets.listening, 0u) << address;
        server->Kill();
        const auto dropped = Clock::now();
        const CommandResult r = cli.Wait();
        EXPECT_LT(Clock::now() - dropped, std::chrono::seconds(2)) << address;
        EXPECT_EQ(r.status, 3) << r.out;
        std::smatch sent;
        ASSERT_TRUE(std::regex_search(r.out, sent, std::regex("programming stopped after ([0-9]+) of 64 packets"))) << r.out;
        EXPECT_GE(std::stoi(sent[1]), device.Packets()) << r.out;
        EXPECT_TRUE(Contains(r.out, "vmtr-cli: " + address + ": programming stopped after " + sent[1].str() +
                                        " of 64 packets: the device now holds part of the new setup; program it "
                                        "again (Error reading port " + address + ": closed by the server)\n"))
            << r.out;
        EXPECT_EQ(r.out.find("Error "), r.out.rfind("Error ")) << r.out;
    }
}

// While another client holds a port, ser2net turns a second away with
// "Port already in use": vmtr-cli says so, and sends the device nothing.
// On a raw port those words must not be taken for the device's answers.
TEST_F(CliNetwork, ASecondClientIsTurnedAway) {
    DeviceSimulator rfc, raw;
    Ser2net server({{rfc.Path(), true}, {raw.Path(), false}});
    JobQueue queue;
    std::vector<std::unique_ptr<SerialLine>> first;
    for (size_t i = 0; i < 2; ++i) first.push_back(OpenSerialLine(ResolvePort(server.Address(i)), 9600, queue));
    const std::string in = File("in.cfg"), out = File("out.cfg");
    SomeSettings(in);
    CommandResult r = RunCliStderr("program " + in + " --port " + server.Address(0));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "vmtr-cli: Error opening port " + server.Address(0) +
                         ": in use (the server said \"Port already in use\")\n");
    r = RunCliStderr("read " + out + " --port " + server.Address(1));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "vmtr-cli: Error opening port " + server.Address(1) +
                         ": in use (the server said \"Port already in use\")\n");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(rfc.Packets() + raw.Requests(), 0);
}

// A refused connection, a host that does not exist and a lookup without a
// network, told apart. The lookups run in a network namespace of their own
// (only the loopback there), so that no name is asked outside.
TEST_F(CliNetwork, RefusedUnknownAndUnreachableHosts) {
    const std::string out = File("out.cfg");
    const std::string refused = "rfc2217://127.0.0.1:" + std::to_string(FreeTcpPort());
    CommandResult r = RunCliStderr("read " + out + " --port " + refused);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "vmtr-cli: Error opening port " + refused + ": connection refused\n");

    SKIP_UNLESS_MACHINE_HAS(test::NeedsPrivateNamespaces(CLONE_NEWNET | CLONE_NEWNS, "for the name lookups"));
    // With the hosts looked up in /etc/hosts alone, a name not there does
    // not exist; with DNS and no network, the lookup cannot be made.
    const std::string filesOnly = File("nsswitch.conf");
    WriteFile(filesOnly, "hosts: files\n");
    const std::string cli = std::string(VMTR_CLI) + " read " + out + " --port socket://vmtr-nowhere:2001";
    const struct {
        std::string command, said;
    } cases[] = {
        {"unshare --net --mount sh -c 'mount --bind " + filesOnly + " /etc/nsswitch.conf && exec " + cli + "'",
         "vmtr-cli: Error opening port socket://vmtr-nowhere:2001: host not found\n"},
        {"unshare --net --mount sh -c 'printf \"hosts: dns\\n\" >" + filesOnly + " && mount --bind " + filesOnly +
             " /etc/nsswitch.conf && exec " + cli + "'",
         "vmtr-cli: Error opening port socket://vmtr-nowhere:2001: name lookup failed (no network?)\n"},
    };
    for (const auto& c : cases) {
        r = RunShell(c.command + " 2>&1 >/dev/null");
        EXPECT_EQ(r.status, 3) << c.command;
        EXPECT_EQ(r.out, c.said) << c.command;
    }
}
