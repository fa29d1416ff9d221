// The network line over TLS against Debian's ser2net and its ssl gensio,
// with a CA, server and client certificates the test makes with openssl
// (tests/tls/make_certificates.sh): bytes both ways over both schemes, the
// server verified by its CA or pinned by its fingerprint, a client
// certificate when the server asks for one, and every refusal in words
// that name the address and say why. Only 127.0.0.1, ::1 and localhost.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "pty_helpers.h"
#include "run_command.h"
#include "ser2net_helpers.h"
#include "serial/open_line.h"
#include "test_servers.h"
#include "tls_certificates.h"

using namespace vmtr;
using namespace std::chrono_literals;

namespace {

// `address` with `tls` as its TLS settings.
PortAddress WithTls(const std::string& address, const TlsSettings& tls) {
    PortAddress port = ResolvePort(address);
    if (port.tls) *port.tls = tls;
    return port;
}

TlsSettings TrustingTheCa() {
    TlsSettings tls;
    tls.caFile = Cert("ca.pem");
    return tls;
}

struct Client {
    JobQueue queue;
    Batches batches;
    std::unique_ptr<SerialLine> line;

    Client(const PortAddress& address) {
        line = OpenSerialLine(address, 9600, queue);
        line->onRead = std::ref(batches);
    }
    std::vector<uint8_t> Received() const { return batches.Bytes(); }
};

// The message of a failed opening, or "(opened)".
std::string OpenError(const PortAddress& address, std::chrono::milliseconds timeout = DefaultConnectTimeout) {
    JobQueue queue;
    OpeningOptions options;
    options.connectTimeout = timeout;
    try {
        OpenSerialLine(address, 9600, queue, options);
    } catch (const SerialLineError& e) {
        return e.what();
    }
    return "(opened)";
}

// Every byte value, and runs of 0xFF, which RFC 2217 doubles.
std::vector<uint8_t> EveryByte() {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(i));
    bytes.insert(bytes.end(), 9, 0xFF);
    return bytes;
}

// Bytes both ways through `client` and the device behind the server.
void ExpectBytesBothWays(Client& client, Pty& device, const std::string& what) {
    const std::vector<uint8_t> bytes = EveryByte();
    client.line->Write(bytes);
    EXPECT_EQ(device.Receive(bytes.size()), bytes) << what;
    EXPECT_TRUE(device.Receive(1, 200).empty()) << what;
    device.Send(bytes);
    ASSERT_TRUE(client.queue.RunUntil([&] { return client.Received().size() >= bytes.size(); }, 5000)) << what;
    client.queue.RunFor(100);
    EXPECT_EQ(client.Received(), bytes) << what;
}

}  // namespace

TEST(TlsSettings, FingerprintsAreReadInTheFormsToolsPrintThem) {
    const std::string hex = "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";
    std::string bare = hex;
    std::erase(bare, ':');
    for (const std::string& given : {"SHA256:" + hex, "sha256 Fingerprint=" + hex, "SHA256 Fingerprint=" + hex,
                                     " sha256:" + bare + " ", bare, std::string("sha256=") + "ab:cd:ef" + hex.substr(8)})
        EXPECT_EQ(FingerprintText(ParseFingerprint(given)), hex) << given;
    for (const std::string& wrong : {hex.substr(3), hex + ":00", "SHA1:" + hex, hex.substr(0, 94) + "G9", std::string("")})
        EXPECT_THROW(ParseFingerprint(wrong), std::invalid_argument) << wrong;
    try {
        ParseFingerprint("SHA256:AB:CD");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "not a SHA-256 fingerprint: SHA256:AB:CD: 2 bytes, not 32 (give SHA256:AB:CD:... with 32 "
                               "bytes, as 'openssl x509 -noout -fingerprint -sha256' prints them)");
    }
}

// Through ser2net's TLS accepter, over RFC 2217 and raw, on 127.0.0.1 and
// ::1: the server verified by the CA it was signed by, or pinned by its
// fingerprint alone (the pinned one self-signed); every byte value passes
// both ways unchanged, and nothing else reaches the device.
TEST(Tls, EveryByteValuePassesBothWaysOverBothSchemes) {
    TlsSettings pinned;
    pinned.fingerprint = Fingerprint("selfsigned");
    const struct {
        bool rfc2217;
        std::string host, certificate;
        TlsSettings tls;
    } cases[] = {
        {true, "127.0.0.1", "server", TrustingTheCa()},
        {false, "127.0.0.1", "server", TrustingTheCa()},
        {true, "::1", "server", TrustingTheCa()},
        {true, "127.0.0.1", "selfsigned", pinned},
        {false, "::1", "selfsigned", pinned},
    };
    for (const auto& c : cases) {
        Pty device;
        Ser2net server({{device.SlavePath(), c.rfc2217, c.host, 0, Serving(c.certificate)}});
        Client client(WithTls(server.Address(0), c.tls));
        ExpectBytesBothWays(client, device, server.Address(0) + " with " + c.certificate);
    }
}

// A server that asks for a client certificate (ser2net's clientauth, the
// certificates it allows in its authdir) takes ours, RSA or EC.
TEST(Tls, AClientCertificateThatTheServerAllowsOpensTheLine) {
    for (const std::string name : {"client", "client-ec"}) {
        Pty device;
        Ser2net server({{device.SlavePath(), true, "127.0.0.1", 0, Serving("server", true), Cert("auth")}});
        TlsSettings tls = TrustingTheCa();
        tls.certFile = Cert(name + ".pem");
        tls.keyFile = Cert(name + ".key");
        Client client(WithTls(server.Address(0), tls));
        ExpectBytesBothWays(client, device, name);
    }
}

// Each refusal names the address and says why; none of them opens.
TEST(Tls, EachRefusalSaysWhatAndWhy) {
    Pty device;
    Ser2net server({{device.SlavePath(), true, "127.0.0.1", 0, Serving("server")},
                    {device.SlavePath(), true, "127.0.0.1", 0, Serving("selfsigned")},
                    {device.SlavePath(), true, "127.0.0.1", 0, Serving("rack8")},
                    {device.SlavePath(), true, "127.0.0.1", 0, Serving("expired")},
                    {device.SlavePath(), true, "127.0.0.1", 0, Serving("server", true), Cert("auth")},
                    {device.SlavePath(), false, "127.0.0.1", 0, Serving("server", true), Cert("auth")},
                    {device.SlavePath(), true},
                    {device.SlavePath(), false, "127.0.0.1", 0, Serving("server")}});
    const std::string port[] = {std::to_string(server.TcpPort(0)), std::to_string(server.TcpPort(1)),
                                std::to_string(server.TcpPort(2)), std::to_string(server.TcpPort(3)),
                                std::to_string(server.TcpPort(4)), std::to_string(server.TcpPort(5)),
                                std::to_string(server.TcpPort(6)), std::to_string(server.TcpPort(7))};
    TlsSettings pinnedElsewhere, stranger = TrustingTheCa(), unreadableCa, wrongKey = TrustingTheCa();
    pinnedElsewhere.fingerprint = Fingerprint("selfsigned");
    stranger.certFile = Cert("stranger.pem");
    stranger.keyFile = Cert("stranger.key");
    unreadableCa.caFile = Cert("nowhere.pem");
    TlsSettings notACa;
    notACa.caFile = Cert("ca.key");
    wrongKey.certFile = Cert("client.pem");
    wrongKey.keyFile = Cert("stranger.key");
    const std::string advice = "give its CA with --tls-ca or pin it with --tls-fingerprint";
    const struct {
        std::string address;
        TlsSettings tls;
        std::string cause;
    } cases[] = {
        {"rfc2217+tls://127.0.0.1:" + port[1], TrustingTheCa(),
         "the server's certificate is not trusted (self-signed; " + advice + ")"},
        // The system's trust store knows neither the test's CA nor the
        // self-signed certificate.
        {"rfc2217+tls://127.0.0.1:" + port[1], {}, "the server's certificate is not trusted (self-signed; " + advice + ")"},
        {"rfc2217+tls://127.0.0.1:" + port[0], {},
         "the server's certificate is not trusted (its issuer \"vmtr test CA\" is not a CA trusted here; " + advice + ")"},
        {"rfc2217+tls://localhost:" + port[2], TrustingTheCa(), "the server's certificate is for rack8, not localhost"},
        {"rfc2217+tls://127.0.0.1:" + port[2], TrustingTheCa(), "the server's certificate is for rack8, not 127.0.0.1"},
        {"rfc2217+tls://127.0.0.1:" + port[3], TrustingTheCa(), "the server's certificate has expired (2020-11-30)"},
        {"rfc2217+tls://127.0.0.1:" + port[0], pinnedElsewhere,
         "the server's certificate is not the one pinned (its SHA-256 fingerprint is " +
             Fingerprint("server").substr(std::string("sha256 Fingerprint=").size()) + ")"},
        {"rfc2217+tls://127.0.0.1:" + port[4], TrustingTheCa(),
         "the server asks for a client certificate (give --tls-cert and --tls-key)"},
        {"socket+tls://127.0.0.1:" + port[5], TrustingTheCa(),
         "the server asks for a client certificate (give --tls-cert and --tls-key)"},
        {"rfc2217+tls://127.0.0.1:" + port[4], stranger, "the server refused our client certificate"},
        {"socket+tls://127.0.0.1:" + port[5], stranger, "the server refused our client certificate"},
        {"rfc2217+tls://127.0.0.1:" + port[6], TrustingTheCa(), "this port speaks plain Telnet, not TLS"},
        {"rfc2217://127.0.0.1:" + port[0], {}, "the server speaks TLS here: use rfc2217+tls://"},
        {"rfc2217+tls://127.0.0.1:" + port[0], unreadableCa,
         "the CA file " + Cert("nowhere.pem") + " cannot be read: no such file or directory"},
        {"rfc2217+tls://127.0.0.1:" + port[0], notACa,
         "the CA file " + Cert("ca.key") + " cannot be used: no certificate or crl found"},
        {"rfc2217+tls://127.0.0.1:" + port[0], wrongKey,
         "the client key " + Cert("stranger.key") + " is not the key of the certificate " + Cert("client.pem")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OpenError(WithTls(c.address, c.tls)), "Error opening port " + c.address + ": " + c.cause);
}

// Without a CA file the system's trust store decides: here the test's CA
// put in it the way OpenSSL lets a process be given another store
// (SSL_CERT_FILE, SSL_CERT_DIR).
TEST(Tls, WithoutACaFileTheSystemsTrustStoreDecides) {
    Pty device;
    Ser2net server({{device.SlavePath(), false, "127.0.0.1", 0, Serving("server")}});
    const std::string empty = Certificates() + "/no-certificates";
    std::filesystem::create_directories(empty);
    ::setenv("SSL_CERT_FILE", Cert("ca.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", empty.c_str(), 1);
    {
        Client client(WithTls(server.Address(0), {}));
        ExpectBytesBothWays(client, device, "the CA in the system's store");
    }
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
}
