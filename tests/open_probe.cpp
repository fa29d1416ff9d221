// For the checks and measurements of a line's opening, on Linux and under
// Wine: opens a port as the program does, with the opening's settings
// given on the command line, and says how it went:
//   open_probe ADDRESS [--timeout MS] [--tls-ca FILE] [--tls-fingerprint F]
//              [--tls-cert FILE] [--tls-key FILE] [--send HEX] [--receive N] [--trace]
// prints "opened in N ms", then, with --send, sends the bytes (hex, e.g.
// EE027000, a read request) and prints the first N bytes that come back in
// hex ("received ..."); or "failed in N ms: MESSAGE" (exit status 1), or
// "interrupted in N ms: MESSAGE" (exit status 130) when Ctrl+C, SIGTERM or
// SIGHUP (Ctrl+Break on Windows) stopped the opening. N is the time from
// the start of the opening; after a signal, the time from the signal.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#else
#include <signal.h>
#endif

#include "serial/open_line.h"

using namespace vmtr;
using Clock = std::chrono::steady_clock;

namespace {

std::shared_ptr<OpeningCancel> cancel = std::make_shared<OpeningCancel>();
std::atomic<long long> signalledAt{0};  // the steady clock's count when a signal came

void Stop() {
    signalledAt = Clock::now().time_since_epoch().count();
    cancel->Cancel();
}

#ifdef _WIN32
BOOL WINAPI ConsoleEvent(DWORD) {
    Stop();
    return TRUE;
}
void WatchSignals() { SetConsoleCtrlHandler(ConsoleEvent, TRUE); }
#else
// A thread of its own takes the signals, which every other thread blocks.
void WatchSignals() {
    static sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([] {
        int received = 0;
        sigwait(&signals, &received);
        Stop();
    }).detach();
}
#endif

long long MillisecondsSince(Clock::time_point began) {
    const long long at = signalledAt;
    const auto from = at ? Clock::time_point(Clock::duration(at)) : began;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

#ifdef _WIN32
int AddRoot(int argc, char** argv) {
    if (argc != 3) return 2;
    std::FILE* file = std::fopen(argv[2], "rb");
    if (!file) return 1;
    std::string pem;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) pem.append(chunk, n);
    std::fclose(file);
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr))
        return 1;
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                         nullptr, nullptr);
    const HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    const CERT_CONTEXT* certificate = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    if (!root || !certificate) return 1;
    const bool done = CertAddCertificateContextToStore(root, certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertFreeCertificateContext(certificate);
    CertCloseStore(root, 0);
    std::printf("%s\n", done ? "done" : "not done");
    return done ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: open_probe ADDRESS [options]\n");
        return 2;
    }
#ifdef _WIN32
    // Test set-up: the CA of a PEM file trusted as the user's root, for the
    // program's use of the system's trust store. (Wine deletes no such
    // root again: 'wine reg delete' does.)
    if (std::string(argv[1]) == "--add-root") return AddRoot(argc, argv);
#endif
    WatchSignals();
    OpeningOptions options;
    options.cancel = cancel;
    TlsSettings tls;
    std::vector<uint8_t> send;
    size_t receive = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--trace") {
            options.trace = [](const std::string& note) { std::fprintf(stderr, "trace: %s\n", note.c_str()); };
            continue;
        }
        ++i;
        if (option == "--timeout") options.connectTimeout = std::chrono::milliseconds(std::atoi(value.c_str()));
        else if (option == "--tls-ca") tls.caFile = value;
        else if (option == "--tls-fingerprint") tls.fingerprint = value;
        else if (option == "--tls-cert") tls.certFile = value;
        else if (option == "--tls-key") tls.keyFile = value;
        else if (option == "--send") send = FromHex(value);
        else if (option == "--receive") receive = static_cast<size_t>(std::atoi(value.c_str()));
        else {
            std::fprintf(stderr, "open_probe: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    const auto began = Clock::now();
    try {
        PortAddress address = ResolvePort(argv[1]);
        if (address.tls) *address.tls = tls;
        JobQueue queue;
        std::vector<uint8_t> received;
        auto line = OpenSerialLine(address, 9600, queue, options);
        std::printf("opened in %lld ms\n", MillisecondsSince(began));
        std::fflush(stdout);
        line->onRead = [&](const std::vector<uint8_t>& data, uint64_t) { received.insert(received.end(), data.begin(), data.end()); };
        if (!send.empty()) {
            line->Write(send);
            queue.RunUntil([&] { return received.size() >= receive; }, 3000);
            std::string hex;
            for (const uint8_t b : received) {
                char two[4];
                std::snprintf(two, sizeof two, "%02X", b);
                hex += two;
            }
            std::printf("received %s\n", hex.c_str());
        }
        return 0;
    } catch (const OpeningInterrupted& e) {
        std::printf("interrupted in %lld ms: %s\n", MillisecondsSince(began), e.what());
        return 130;
    } catch (const std::exception& e) {
        std::printf("failed in %lld ms: %s\n", MillisecondsSince(began), e.what());
        return 1;
    }
}
