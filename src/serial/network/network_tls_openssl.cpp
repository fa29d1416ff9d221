// TLS to a serial server on Linux, with OpenSSL: TLS 1.2 or newer, the
// server's certificate verified against the CA file given or the system's
// trust store with its name matching the host, or pinned by its SHA-256
// fingerprint; a client certificate when one is given. The socket is
// non-blocking throughout; the handshake waits with poll.
#include "serial/network/network_tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <mutex>
#include <vector>

#include "os/fd.h"
#include "serial/network/network_socket.h"

namespace vmtr {

namespace {

using Clock = std::chrono::steady_clock;

// What the handshake saw, for the message when it fails and for the end of
// a connection that follows it.
struct Seen {
    std::vector<uint8_t> firstBytes;  // the server's first bytes, whatever they are
    bool certificateAsked = false;    // the server asked for a client certificate
    bool certificateGiven = false;    // and one was there to send
    std::optional<CertificateFingerprint> pin;        // the fingerprint the server's certificate must have
    std::optional<CertificateFingerprint> notPinned;  // the server's, when it was not the one pinned
    int verifyError = X509_V_OK;      // the first fault of the chain ...
    X509* faulty = nullptr;           // ... and the certificate it is in (owned)
    ~Seen() { X509_free(faulty); }
};
constexpr size_t FirstBytesKept = 48;

// The text of OpenSSL's last error, without its codes.
std::string LastSslError() {
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    return reason ? reason : "no reason given";
}

SocketError TlsError(const std::string& cause, LineErrorKind kind = LineErrorKind::Other) { return {cause, 0, kind}; }

// ---------------------------------------------------------- the socket BIO

// The connection as OpenSSL reads and writes it: the socket's own calls,
// never raising SIGPIPE, and the server's first bytes kept for a message.
struct SocketBio {
    int fd;
    Seen* seen;
};

int BioWrite(BIO* bio, const char* data, int size) {
    auto* socket = static_cast<SocketBio*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = RetryOnEintr([&] { return ::send(socket->fd, data, static_cast<size_t>(size), MSG_DONTWAIT | MSG_NOSIGNAL); });
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int size) {
    auto* socket = static_cast<SocketBio*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = RetryOnEintr([&] { return ::recv(socket->fd, data, static_cast<size_t>(size), MSG_DONTWAIT); });
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
    if (n > 0 && socket->seen) {
        auto& kept = socket->seen->firstBytes;
        kept.insert(kept.end(), data, data + std::min<size_t>(static_cast<size_t>(n), FirstBytesKept - kept.size()));
        if (kept.size() == FirstBytesKept) socket->seen = nullptr;
    }
    return static_cast<int>(n);
}

long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* SocketBioMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vmtr socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioControl);
        BIO_meth_set_create(m, BioCreate);
        return m;
    }();
    return method;
}

// ------------------------------------------------------------ certificates

int SeenIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

Seen& SeenOf(SSL* ssl) { return *static_cast<Seen*>(SSL_get_ex_data(ssl, SeenIndex())); }

std::string Date(const ASN1_TIME* time) {
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return "an unreadable date";
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

// The certificate's names for a message: its DNS names and IP addresses,
// else its common name.
std::vector<std::string> NamesOf(X509* certificate) {
    std::vector<std::string> names;
    auto* alternatives = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; i < sk_GENERAL_NAME_num(alternatives); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives, i);
        if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* dns = name->d.dNSName;
            names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                               static_cast<size_t>(ASN1_STRING_length(dns)));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* ip = name->d.iPAddress;
            char text[INET6_ADDRSTRLEN] = {};
            const int family = ASN1_STRING_length(ip) == 4 ? AF_INET : AF_INET6;
            if (inet_ntop(family, ASN1_STRING_get0_data(ip), text, sizeof text)) names.emplace_back(text);
        }
    }
    GENERAL_NAMES_free(alternatives);
    if (names.empty()) {
        char common[256] = {};
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, common, sizeof common) > 0)
            names.emplace_back(common);
    }
    return names;
}

std::string IssuerOf(X509* certificate) {
    char text[256] = {};
    if (X509_NAME_get_text_by_NID(X509_get_issuer_name(certificate), NID_commonName, text, sizeof text) > 0)
        return "\"" + std::string(text) + "\"";
    return "(no name)";
}

// The whole chain's check, or the fingerprint's alone when one is pinned.
int VerifyChain(X509_STORE_CTX* store, void* arg) {
    Seen& seen = *static_cast<Seen*>(arg);
    if (!seen.pin) {
        const int ok = X509_verify_cert(store);
        if (ok != 1 && !seen.faulty) {
            seen.verifyError = X509_STORE_CTX_get_error(store);
            seen.faulty = X509_STORE_CTX_get_current_cert(store);
            if (!seen.faulty) seen.faulty = X509_STORE_CTX_get0_cert(store);
            if (seen.faulty) X509_up_ref(seen.faulty);
        }
        return ok;
    }
    CertificateFingerprint actual{};
    unsigned size = 0;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (!leaf || X509_digest(leaf, EVP_sha256(), actual.data(), &size) != 1 || size != actual.size()) return 0;
    if (actual == *seen.pin) return 1;
    seen.notPinned = actual;
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

// Why the chain was refused, in words.
std::string ChainCause(const Seen& seen, const std::string& host) {
    if (seen.notPinned) return NotPinnedCause(*seen.notPinned);
    X509* faulty = seen.faulty;
    switch (seen.verifyError) {
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return SelfSignedCause();
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return UnknownIssuerCause(faulty ? IssuerOf(faulty) : "(unknown)");
        case X509_V_ERR_CERT_HAS_EXPIRED: return ExpiredCause(Date(faulty ? X509_get0_notAfter(faulty) : nullptr));
        case X509_V_ERR_CERT_NOT_YET_VALID: return NotYetValidCause(Date(faulty ? X509_get0_notBefore(faulty) : nullptr));
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: return WrongNameCause(faulty ? NamesOf(faulty) : std::vector<std::string>{}, host);
        default:
            return std::string("the server's certificate is not trusted (") +
                   X509_verify_cert_error_string(seen.verifyError) + ")";
    }
}

// Called when the server asks for a client certificate.
int CertificateAsked(SSL* ssl, void*) {
    Seen& seen = SeenOf(ssl);
    seen.certificateAsked = true;
    seen.certificateGiven = SSL_get_certificate(ssl) != nullptr;
    return 1;
}

// A file of the settings that cannot be opened is said so, with the
// system's reason, before OpenSSL's words for what it could not do.
void Readable(const std::string& what, const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw TlsError(what + " " + path + " cannot be read: " + ErrnoText(errno));
    std::fclose(file);
}

// The client certificate and its key, from PEM files.
void UseClientCertificate(SSL_CTX* context, const TlsSettings& settings) {
    if (settings.certFile.empty()) {
        if (!settings.keyFile.empty()) throw TlsError("a client key needs its certificate (give --tls-cert)");
        return;
    }
    Readable("the client certificate", settings.certFile);
    if (SSL_CTX_use_certificate_chain_file(context, settings.certFile.c_str()) != 1)
        throw TlsError("the client certificate " + settings.certFile + " cannot be used: " + LastSslError());
    const std::string& key = settings.keyFile.empty() ? settings.certFile : settings.keyFile;
    Readable("the client key", key);
    const bool used = SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) == 1;
    if (!used && ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH)
        throw TlsError("the client key " + key + " is not the key of the certificate " + settings.certFile);
    if (!used)
        throw TlsError(settings.keyFile.empty()
                           ? "the client certificate " + settings.certFile + " holds no key (give --tls-key)"
                           : "the client key " + key + " cannot be used: " + LastSslError());
    if (SSL_CTX_check_private_key(context) != 1)
        throw TlsError("the client key " + key + " is not the key of the certificate " + settings.certFile);
}

bool IsIpAddress(const std::string& host) {
    uint8_t bytes[16];
    return inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// TLS's first bytes from a server: a record of the handshake or of an
// alert, TLS 1.0 to 1.3.
bool LookLikeTls(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 3 && (bytes[0] == 0x16 || bytes[0] == 0x15) && bytes[1] == 0x03 && bytes[2] <= 0x04;
}

// Why a handshake that OpenSSL ended failed, in words.
std::string HandshakeCause(const Seen& seen, const std::string& host, int sslError) {
    if (seen.notPinned || seen.verifyError != X509_V_OK) return ChainCause(seen, host);
    const unsigned long code = ERR_peek_last_error();
    const int reason = ERR_GET_REASON(code);
    if (!seen.firstBytes.empty() && !LookLikeTls(seen.firstBytes)) return NotTlsCause(seen.firstBytes);
    if (reason == SSL_R_UNSUPPORTED_PROTOCOL || reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION)
        return "the server speaks no TLS version from 1.2 on";
    // An alert or the end of the connection after the server asked for a
    // certificate: the certificate it got, or did not get, is why.
    if (seen.certificateAsked) return seen.certificateGiven ? tls_cause::ClientCertificateRefused : tls_cause::NoClientCertificate;
    if (sslError == SSL_ERROR_SYSCALL || reason == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        return "the server ended the connection in the TLS handshake";
    return "the TLS handshake failed: " + LastSslError();
}

// Waits until the socket can be read (or written, `write`) for the
// handshake; false at `deadline`. Raises socket_cause::Interrupted once
// `wake` is signalled.
bool WaitForHandshake(int fd, int wake, bool write, Clock::time_point deadline) {
    pollfd fds[2] = {{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0}, {wake, POLLIN, 0}};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int ready =
        RetryOnEintr([&] { return ::poll(fds, 2, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX))); });
    if (ready < 0) throw SocketError(ErrnoText(errno), errno, LineErrorKind::Other);
    if (fds[1].revents) throw SocketError(socket_cause::Interrupted, 0, LineErrorKind::Other);
    return ready > 0;
}

// ----------------------------------------------------------------- session

class OpenSslSession final : public TlsSession {
public:
    OpenSslSession(int fd, const std::string& host, const TlsSettings& settings) : bio_{fd, &seen_} {
        context_.reset(SSL_CTX_new(TLS_client_method()));
        SSL_CTX* context = context_.get();
        if (!context) throw TlsError("TLS cannot be set up: " + LastSslError());
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        // A serial line needs no renegotiation, whose reads a write would wait for.
        SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
        SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        if (!settings.fingerprint.empty()) {
            try {
                seen_.pin = ParseFingerprint(settings.fingerprint);
            } catch (const std::invalid_argument& e) {
                throw TlsError(e.what());
            }
        } else if (!settings.caFile.empty()) {
            Readable("the CA file", settings.caFile);
            if (SSL_CTX_load_verify_locations(context, settings.caFile.c_str(), nullptr) != 1)
                throw TlsError("the CA file " + settings.caFile + " cannot be used: " + LastSslError());
        } else if (SSL_CTX_set_default_verify_paths(context) != 1) {
            throw TlsError("the system's trust store cannot be read: " + LastSslError());
        }
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_cert_verify_callback(context, VerifyChain, &seen_);
        UseClientCertificate(context, settings);
        SSL_CTX_set_cert_cb(context, CertificateAsked, nullptr);

        ssl_.reset(SSL_new(context));
        SSL* ssl = ssl_.get();
        BIO* bio = ssl ? BIO_new(SocketBioMethod()) : nullptr;
        if (!bio) throw TlsError("TLS cannot be set up: " + LastSslError());
        BIO_set_data(bio, &bio_);
        SSL_set_bio(ssl, bio, bio);
        SSL_set_ex_data(ssl, SeenIndex(), &seen_);
        const std::string name = CertificateHost(host);
        if (seen_.pin) {
            // Pinned: the fingerprint alone says who the server is.
        } else if (IsIpAddress(name)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
        } else {
            SSL_set1_host(ssl, name.c_str());
        }
        if (!IsIpAddress(name)) SSL_set_tlsext_host_name(ssl, name.c_str());
    }


    // The handshake, waited for with poll on the socket and `wake`.
    void Handshake(int wake, const std::string& host, Clock::time_point deadline) {
        for (;;) {
            ERR_clear_error();
            const int done = SSL_connect(ssl_.get());
            if (done == 1) break;
            const int error = SSL_get_error(ssl_.get(), done);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                throw TlsError(HandshakeCause(seen_, host, error),
                               seen_.certificateAsked && !seen_.notPinned && seen_.verifyError == X509_V_OK
                                   ? LineErrorKind::Permission
                                   : LineErrorKind::Other);
            if (!WaitForHandshake(bio_.fd, wake, error == SSL_ERROR_WANT_WRITE, deadline))
                throw TlsError(seen_.firstBytes.empty() ? tls_cause::HandshakeTimedOut : NotTlsCause(seen_.firstBytes));
        }
        bio_.seen = nullptr;
    }

    size_t Send(std::span<const uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        size_t done = 0;
        while (done < bytes.size()) {
            ERR_clear_error();
            const int n = SSL_write(ssl_.get(), bytes.data() + done, static_cast<int>(std::min<size_t>(bytes.size() - done, INT_MAX)));
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            const int error = SSL_get_error(ssl_.get(), n);
            if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) break;
            throw Failure(error);
        }
        return done;
    }

    std::optional<size_t> Receive(uint8_t* buffer, size_t size) override {
        std::lock_guard lock(mutex_);
        ERR_clear_error();
        const int n = SSL_read(ssl_.get(), buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        if (n > 0) return static_cast<size_t>(n);
        const int error = SSL_get_error(ssl_.get(), n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return std::nullopt;
        // The server's close_notify, or its end without one: the line has ended.
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        if (error == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return 0;
        throw Failure(error);
    }

    bool Buffered() const override {
        std::lock_guard lock(mutex_);
        return SSL_pending(ssl_.get()) > 0;
    }

    void Close() override {
        std::lock_guard lock(mutex_);
        ERR_clear_error();
        (void)SSL_shutdown(ssl_.get());
    }

    std::string EarlyEndCause() const override {
        if (!seen_.certificateAsked) return "";
        return seen_.certificateGiven ? tls_cause::ClientCertificateRefused : tls_cause::NoClientCertificate;
    }

private:
    // A session that failed after the handshake: the system's error, or
    // TLS's own (an alert from the server).
    SocketError Failure(int error) const {
        if (error == SSL_ERROR_SYSCALL && errno != 0) return SystemSocketFailure(errno);
        if (error == SSL_ERROR_SYSCALL) return {socket_cause::Reset, 0, LineErrorKind::Gone};
        return {"TLS failed: " + LastSslError(), 0, LineErrorKind::Gone};
    }

    mutable std::mutex mutex_;  // OpenSSL's session is used by one thread at a time
    Seen seen_;
    SocketBio bio_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_{nullptr, SSL_CTX_free};
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, SSL_free};
};

int RefuseEveryCertificate(X509_STORE_CTX*, void*) { return 0; }

}  // namespace

bool ProbeTls(intptr_t socket, intptr_t wake, Clock::time_point deadline) {
    if (WaitForHandshake(static_cast<int>(socket), static_cast<int>(wake), false,
                         std::min(deadline, Clock::now() + ProbeSilence)))
        return false;  // it spoke first (or ended the connection)
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) return false;
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context.get(), RefuseEveryCertificate, nullptr);
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    BIO* bio = ssl ? BIO_new(SocketBioMethod()) : nullptr;
    if (!bio) return false;
    Seen seen;
    SocketBio socketBio{static_cast<int>(socket), &seen};
    BIO_set_data(bio, &socketBio);
    SSL_set_bio(ssl.get(), bio, bio);
    for (;;) {
        ERR_clear_error();
        const int error = SSL_get_error(ssl.get(), SSL_connect(ssl.get()));
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;
        if (seen.firstBytes.size() >= 3 ||
            !WaitForHandshake(static_cast<int>(socket), static_cast<int>(wake), error == SSL_ERROR_WANT_WRITE, deadline))
            break;
    }
    return LookLikeTls(seen.firstBytes);
}

std::unique_ptr<TlsSession> StartTls(intptr_t socket, intptr_t wake, const std::string& host,
                                     const TlsSettings& settings, Clock::time_point deadline) {
    auto session = std::make_unique<OpenSslSession>(static_cast<int>(socket), host, settings);
    session->Handshake(static_cast<int>(wake), host, deadline);
    return session;
}

}  // namespace vmtr
