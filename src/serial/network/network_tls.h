// TLS over a connection to a serial server, in each system's own library:
// OpenSSL on Linux (network_tls_openssl.cpp), Schannel on Windows
// (network_tls_schannel.cpp). The socket (network_socket_*.cpp) connects,
// hands its connection to StartTls, and then sends and receives through
// the session it gets.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "serial/names/tls_settings.h"

namespace vmtr {

// The causes a TLS opening says, in both systems' words. The network line
// puts "Error opening port ADDRESS: " in front.
namespace tls_cause {
inline constexpr char NoClientCertificate[] = "the server asks for a client certificate (give --tls-cert and --tls-key)";
inline constexpr char ClientCertificateRefused[] = "the server refused our client certificate";
inline constexpr char PlainTelnet[] = "this port speaks plain Telnet, not TLS";
inline constexpr char HandshakeTimedOut[] =
    "timed out waiting for the server's part of the TLS handshake (does it speak TLS on this port?)";
inline constexpr char NotTrustedAdvice[] = "give its CA with --tls-ca or pin it with --tls-fingerprint";
}  // namespace tls_cause

// One TLS session over a connected socket. Send and Receive are called
// as NetSocket's SendNow and ReceiveNow are: never waiting, Send from one
// thread at a time and Receive from one, each at the same time as the
// other. Both raise SocketError.
class TlsSession {
public:
    virtual ~TlsSession() = default;
    // Encrypts and sends what the socket takes now; returns how many of
    // `bytes` went. A call that took fewer than all is followed by one
    // whose bytes begin with those it did not take.
    virtual size_t Send(std::span<const uint8_t> bytes) = 0;
    // Up to `size` bytes of what has come, decrypted; 0 at the server's
    // end; nothing when no whole record has come.
    virtual std::optional<size_t> Receive(uint8_t* buffer, size_t size) = 0;
    // Receive has bytes to give without the socket.
    virtual bool Buffered() const = 0;
    // Tells the server that nothing more comes (close_notify), as far as
    // the socket takes it now.
    virtual void Close() = 0;
    // Why the server ends a connection before sending anything, where the
    // handshake shows it (see NetSocket::EarlyEndCause).
    virtual std::string EarlyEndCause() const = 0;
};

// The host as a certificate names it: a name, or an IP address without
// its zone.
std::string CertificateHost(const std::string& host);

// Whether one of a certificate's DNS names is `host` (any letter case; a
// name "*.example.org" stands for one label before .example.org).
bool CertificateNamesHost(const std::vector<std::string>& dnsNames, const std::string& host);

// The causes of a certificate refused, in words both systems share:
// "the server's certificate is for rack8 and 10.0.0.8, not rack7", "the
// server's certificate has expired (2026-11-30)" (a date as YYYY-MM-DD).
std::string WrongNameCause(const std::vector<std::string>& names, const std::string& host);
std::string ExpiredCause(const std::string& notAfter);
std::string NotYetValidCause(const std::string& notBefore);
std::string SelfSignedCause();
std::string UnknownIssuerCause(const std::string& issuer);
std::string NotPinnedCause(const CertificateFingerprint& actual);
// A server whose first bytes are not TLS's: Telnet (IAC), or the text it sent.
std::string NotTlsCause(std::span<const uint8_t> firstBytes);

// The TLS handshake over the connected socket `socket` (a descriptor on
// Linux, a SOCKET on Windows), waiting until `deadline` or until `wake`
// (an eventfd on Linux, an event on Windows) is signalled; verifies the
// server's certificate as `settings` say against `host`. Raises
// SocketError: its cause in words (tls_cause, or the certificate's fault),
// socket_cause::Interrupted when woken.
std::unique_ptr<TlsSession> StartTls(intptr_t socket, intptr_t wake, const std::string& host,
                                     const TlsSettings& settings, std::chrono::steady_clock::time_point deadline);

// The failure of a socket call with the system's error `code` (errno,
// WSAGetLastError), as the system's socket says it.
class SocketError;
SocketError SystemSocketFailure(int code);

// The beginning of a handshake over the connected `socket`, to learn
// whether the server speaks TLS: true when its answer is TLS's, whatever
// certificate it shows (nothing of it is taken, and the handshake is never
// completed). A server that speaks first (a Telnet server greets at once)
// is no TLS server and is sent nothing: the handshake's first words go
// only to one silent for ProbeSilence. False when it answers otherwise,
// ends the connection, or says nothing by `deadline`; nothing is raised
// but socket_cause::Interrupted.
inline constexpr std::chrono::milliseconds ProbeSilence{200};
bool ProbeTls(intptr_t socket, intptr_t wake, std::chrono::steady_clock::time_point deadline);

}  // namespace vmtr
