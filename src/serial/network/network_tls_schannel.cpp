// TLS to a serial server on Windows, with the system's own Schannel
// (secur32) and its certificates (crypt32): TLS 1.2, which Windows 7 SP1
// and newer speak when asked for it by name. Schannel is told to check
// nothing of the server's certificate (Wine's checks nothing anyway); the
// program does it here, the same way on every Windows: the chain built by
// CertGetCertificateChain against the CA file's certificates (the file's
// CAs alone are trusted then) or the system's trust store, the host's name
// or IP address against the certificate's, or, pinned, the SHA-256
// fingerprint alone. A client certificate comes from a PFX file, or from
// PEM files whose RSA key is put in a CryptoAPI key container of its own
// for the handshake (the one place Wine's Schannel takes a key from) and
// deleted after it.
#define SECURITY_WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "os/fileio.h"
#include "os/wide.h"
#include "serial/network/network_socket.h"
#include "serial/network/network_tls.h"

namespace vmtr {

namespace {

using Clock = std::chrono::steady_clock;

SocketError TlsError(const std::string& cause, LineErrorKind kind = LineErrorKind::Other) { return {cause, 0, kind}; }

DWORD MillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

// Schannel's words for a status, for a failure no case below names.
std::string StatusText(SECURITY_STATUS status) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(status));
    const std::string text = SystemErrorText(static_cast<unsigned long>(status));
    return text.empty() ? hex : text + " (" + hex + ")";
}

// ------------------------------------------------------------ the socket

// The socket during the handshake: sends and receives whole, waiting with
// the socket's events and the opening's wake.
class HandshakeSocket {
public:
    HandshakeSocket(SOCKET socket, HANDLE wake) : socket_(socket), wake_(wake) {
        event_ = WSACreateEvent();
        if (event_ == WSA_INVALID_EVENT || WSAEventSelect(socket_, event_, FD_READ | FD_WRITE | FD_CLOSE) == SOCKET_ERROR)
            throw SystemSocketFailure(WSAGetLastError());
    }
    ~HandshakeSocket() {
        WSAEventSelect(socket_, nullptr, 0);
        WSACloseEvent(event_);
    }
    HandshakeSocket(const HandshakeSocket&) = delete;
    HandshakeSocket& operator=(const HandshakeSocket&) = delete;

    // All of `bytes`, or false at `deadline`.
    bool SendAll(const uint8_t* bytes, size_t size, Clock::time_point deadline) {
        while (size > 0) {
            const int n = send(socket_, reinterpret_cast<const char*>(bytes), static_cast<int>(std::min<size_t>(size, INT_MAX)), 0);
            if (n > 0) {
                bytes += n;
                size -= static_cast<size_t>(n);
                continue;
            }
            if (const int code = WSAGetLastError(); code != WSAEWOULDBLOCK) throw SystemSocketFailure(code);
            if (!Wait(deadline)) return false;
        }
        return true;
    }

    // Appends what comes; false at `deadline`. `ended` once the server has
    // ended the connection.
    bool Receive(std::vector<uint8_t>& into, bool& ended, Clock::time_point deadline) {
        for (;;) {
            char buffer[16 * 1024];
            const int n = recv(socket_, buffer, sizeof buffer, 0);
            if (n > 0) {
                into.insert(into.end(), buffer, buffer + n);
                return true;
            }
            if (n == 0) {
                ended = true;
                return true;
            }
            if (const int code = WSAGetLastError(); code != WSAEWOULDBLOCK) throw SystemSocketFailure(code);
            if (!Wait(deadline)) return false;
        }
    }

private:
    bool Wait(Clock::time_point deadline) {
        const HANDLE events[2] = {wake_, event_};
        const DWORD woken = WaitForMultipleObjects(2, events, FALSE, MillisecondsUntil(deadline));
        if (woken == WAIT_OBJECT_0) throw SocketError(socket_cause::Interrupted, 0, LineErrorKind::Other);
        if (woken == WAIT_TIMEOUT) return false;
        WSANETWORKEVENTS happened{};
        WSAEnumNetworkEvents(socket_, event_, &happened);
        return true;
    }

    SOCKET socket_;
    HANDLE wake_;
    WSAEVENT event_ = WSA_INVALID_EVENT;
};

// ------------------------------------------------------------ certificates

struct FreeCertificate {
    void operator()(const CERT_CONTEXT* certificate) const { CertFreeCertificateContext(certificate); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, FreeCertificate>;
struct CloseStore {
    void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, CloseStore>;

std::string ReadSettingsFile(const std::string& what, const std::string& path) {
    try {
        return ReadFileUpTo(path, 1024 * 1024);
    } catch (const std::exception& e) {
        throw TlsError(what + " " + path + " cannot be read: " + e.what());
    }
}

// The DER blocks of a PEM text that begin with "-----BEGIN `label`".
std::vector<std::vector<uint8_t>> PemBlocks(const std::string& text, const std::string& label) {
    std::vector<std::vector<uint8_t>> blocks;
    const std::string begin = "-----BEGIN " + label + "-----", end = "-----END " + label + "-----";
    for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
        const size_t stop = text.find(end, at);
        if (stop == std::string::npos) break;
        const std::string block = text.substr(at, stop + end.size() - at);
        DWORD size = 0;
        if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                 &size, nullptr, nullptr)) {
            std::vector<uint8_t> der(size);
            if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                     der.data(), &size, nullptr, nullptr))
                blocks.push_back(std::move(der));
        }
        at = stop + end.size();
    }
    return blocks;
}

// A store in memory holding the certificates of the PEM file `path`.
Store CaStore(const std::string& path) {
    const std::string text = ReadSettingsFile("the CA file", path);
    Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!store) throw TlsError("no certificate store: " + SystemErrorText(GetLastError()));
    int added = 0;
    for (const auto& der : PemBlocks(text, "CERTIFICATE"))
        if (CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                             CERT_STORE_ADD_ALWAYS, nullptr))
            ++added;
    if (added == 0) throw TlsError("the CA file " + path + " holds no certificate (PEM)");
    return store;
}

CertificateFingerprint FingerprintOf(const CERT_CONTEXT* certificate) {
    CertificateFingerprint hash{};
    HCRYPTPROV provider = 0;
    HCRYPTHASH digest = 0;
    DWORD size = static_cast<DWORD>(hash.size());
    const bool done = CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
                      CryptCreateHash(provider, CALG_SHA_256, 0, 0, &digest) &&
                      CryptHashData(digest, certificate->pbCertEncoded, certificate->cbCertEncoded, 0) &&
                      CryptGetHashParam(digest, HP_HASHVAL, hash.data(), &size, 0);
    if (digest) CryptDestroyHash(digest);
    if (provider) CryptReleaseContext(provider, 0);
    if (!done) throw TlsError("the server's certificate cannot be hashed: " + SystemErrorText(GetLastError()));
    return hash;
}

std::string Date(const FILETIME& time) {
    SYSTEMTIME day{};
    FileTimeToSystemTime(&time, &day);
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", day.wYear, day.wMonth, day.wDay);
    return text;
}

std::string NameOf(const CERT_CONTEXT* certificate, DWORD flags) {
    wchar_t name[256] = {};
    CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, flags, const_cast<char*>(szOID_COMMON_NAME), name, 256);
    return Utf8(name);
}

// The certificate's DNS names and IP addresses (as bytes), from its
// subject alternative names.
void AlternativeNames(const CERT_CONTEXT* certificate, std::vector<std::string>& dns,
                      std::vector<std::vector<uint8_t>>& ips) {
    const CERT_INFO* info = certificate->pCertInfo;
    const CERT_EXTENSION* extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    if (!extension) return;
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
        return;
    for (DWORD i = 0; i < names->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) dns.push_back(Utf8(entry.pwszDNSName));
        if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS)
            ips.emplace_back(entry.IPAddress.pbData, entry.IPAddress.pbData + entry.IPAddress.cbData);
    }
    LocalFree(names);
}

std::string IpText(const std::vector<uint8_t>& ip) {
    char text[INET6_ADDRSTRLEN] = {};
    if (ip.size() == 4 || ip.size() == 16) inet_ntop(ip.size() == 4 ? AF_INET : AF_INET6, ip.data(), text, sizeof text);
    return text;
}

// Whether the certificate is for `host`: an IP address among its IP
// addresses, a name among its DNS names (its common name when it has none).
void CheckName(const CERT_CONTEXT* certificate, const std::string& host) {
    std::vector<std::string> dns;
    std::vector<std::vector<uint8_t>> ips;
    AlternativeNames(certificate, dns, ips);
    const std::string name = CertificateHost(host);
    std::vector<uint8_t> address(16);
    if (inet_pton(AF_INET, name.c_str(), address.data()) == 1) address.resize(4);
    else if (inet_pton(AF_INET6, name.c_str(), address.data()) != 1) address.clear();
    if (dns.empty() && ips.empty()) dns.push_back(NameOf(certificate, 0));
    if (!address.empty() ? std::find(ips.begin(), ips.end(), address) != ips.end() : CertificateNamesHost(dns, name))
        return;
    std::vector<std::string> names = dns;
    for (const auto& ip : ips) names.push_back(IpText(ip));
    throw TlsError(WrongNameCause(names, host));
}

// The chain from the server's certificate to a CA that is trusted: one of
// `cas` when given, else one of the system's.
void CheckChain(const CERT_CONTEXT* certificate, HCERTSTORE cas, const std::string& host) {
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    const CERT_CHAIN_CONTEXT* chain = nullptr;
    // The CA file's certificates are there to build the chain with; which
    // root counts is decided below.
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, cas ? cas : certificate->hCertStore, &parameters, 0,
                                 nullptr, &chain))
        throw TlsError("the server's certificate chain cannot be built: " + SystemErrorText(GetLastError()));
    const std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&CertFreeCertificateChain)> owned(chain,
                                                                                                CertFreeCertificateChain);
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    const CERT_CONTEXT* top = simple->rgpElement[simple->cElement - 1]->pCertContext;
    // Revocation is not asked for; a chain is not refused for its lists.
    DWORD faults = chain->TrustStatus.dwErrorStatus &
                   ~(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
    if (cas) {
        // The root must be one of the file's, trusted by the system or not.
        if (CertFindCertificateInStore(cas, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, top, nullptr) != nullptr)
            faults &= ~CERT_TRUST_IS_UNTRUSTED_ROOT;
        else
            faults |= CERT_TRUST_IS_UNTRUSTED_ROOT;
    }
    if (faults & CERT_TRUST_IS_NOT_TIME_VALID) {
        for (DWORD i = 0; i < simple->cElement; ++i) {
            const CERT_INFO* info = simple->rgpElement[i]->pCertContext->pCertInfo;
            const LONG when = CertVerifyTimeValidity(nullptr, const_cast<CERT_INFO*>(info));
            if (when > 0) throw TlsError(ExpiredCause(Date(info->NotAfter)));
            if (when < 0) throw TlsError(NotYetValidCause(Date(info->NotBefore)));
        }
    }
    if (faults & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) {
        const bool selfSigned = simple->cElement == 1 && CertCompareCertificateName(X509_ASN_ENCODING,
                                                                                    &top->pCertInfo->Subject,
                                                                                    &top->pCertInfo->Issuer);
        if (selfSigned) throw TlsError(SelfSignedCause());
        throw TlsError(UnknownIssuerCause("\"" + NameOf(top, CERT_NAME_ISSUER_FLAG) + "\""));
    }
    if (faults) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(faults));
        throw TlsError(std::string("the server's certificate is not trusted (its chain's faults: ") + hex + ")");
    }
    CheckName(certificate, host);
}

// ------------------------------------------------------ client certificate

// A CryptoAPI key container made for one handshake, deleted with it.
class KeyContainer {
public:
    KeyContainer() = default;
    KeyContainer(const KeyContainer&) = delete;
    KeyContainer& operator=(const KeyContainer&) = delete;
    ~KeyContainer() { Delete(); }

    void Make(const std::vector<uint8_t>& keyBlob) {
        // A name no other handshake has, of this process or another.
        static std::atomic<unsigned> made{0};
        wchar_t name[64];
        std::swprintf(name, 64, L"vmtr-handshake-%lu-%llu-%u", GetCurrentProcessId(),
                      static_cast<unsigned long long>(GetTickCount64()), ++made);
        name_ = name;
        HCRYPTPROV provider = 0;
        if (!CryptAcquireContextW(&provider, name_.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET))
            throw TlsError("the client key cannot be kept for the handshake: " + SystemErrorText(GetLastError()));
        made_ = true;
        HCRYPTKEY key = 0;
        const bool imported =
            CryptImportKey(provider, keyBlob.data(), static_cast<DWORD>(keyBlob.size()), 0, 0, &key) != FALSE;
        const DWORD code = GetLastError();
        if (key) CryptDestroyKey(key);
        CryptReleaseContext(provider, 0);
        if (!imported) throw TlsError("the client key cannot be kept for the handshake: " + SystemErrorText(code));
    }

    // Where the certificate finds its key.
    void Attach(const CERT_CONTEXT* certificate) const {
        CRYPT_KEY_PROV_INFO where{};
        where.pwszContainerName = const_cast<wchar_t*>(name_.c_str());
        where.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
        where.dwProvType = PROV_RSA_AES;
        where.dwKeySpec = AT_KEYEXCHANGE;
        if (!CertSetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, 0, &where))
            throw TlsError("the client key cannot be given to its certificate: " + SystemErrorText(GetLastError()));
    }

    // A container that a PFX file's import made.
    void Adopt(const CERT_CONTEXT* certificate) {
        DWORD size = 0;
        if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) return;
        std::vector<uint8_t> bytes(size);
        auto* where = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(bytes.data());
        if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, where, &size)) return;
        name_ = where->pwszContainerName ? where->pwszContainerName : L"";
        provider_ = where->pwszProvName ? where->pwszProvName : L"";
        type_ = where->dwProvType;
        made_ = !name_.empty() && type_ != 0;  // 0: a CNG key, which the system keeps as it likes
    }

    void Delete() {
        if (!made_) return;
        HCRYPTPROV gone = 0;
        CryptAcquireContextW(&gone, name_.c_str(), provider_.empty() ? MS_ENH_RSA_AES_PROV_W : provider_.c_str(), type_,
                             CRYPT_DELETEKEYSET);
        made_ = false;
    }

private:
    std::wstring name_, provider_;
    DWORD type_ = PROV_RSA_AES;
    bool made_ = false;
};

// A DER value decoded by the system into what it allocates, freed with it.
template <class Decoded>
std::unique_ptr<Decoded, decltype(&LocalFree)> Decode(LPCSTR type, const BYTE* der, DWORD size) {
    Decoded* decoded = nullptr;
    DWORD length = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, type, der, size, CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &length))
        decoded = nullptr;
    return {decoded, LocalFree};
}

// A PKCS #8 PrivateKeyInfo: whether its key is RSA's, and the key (a PKCS
// #1 RSAPrivateKey for RSA). Read with the system's decoder of it, or,
// where there is none (Wine), as the SEQUENCE of a version, an algorithm
// and an OCTET STRING it is, with the system's generic decoders.
bool UnwrapPkcs8(const std::vector<uint8_t>& der, bool& rsa, std::vector<uint8_t>& key) {
    if (const auto info = Decode<CRYPT_PRIVATE_KEY_INFO>(PKCS_PRIVATE_KEY_INFO, der.data(), static_cast<DWORD>(der.size()))) {
        rsa = std::strcmp(info->Algorithm.pszObjId, szOID_RSA_RSA) == 0;
        key.assign(info->PrivateKey.pbData, info->PrivateKey.pbData + info->PrivateKey.cbData);
        return true;
    }
    const auto parts = Decode<CRYPT_SEQUENCE_OF_ANY>(X509_SEQUENCE_OF_ANY, der.data(), static_cast<DWORD>(der.size()));
    if (!parts || parts->cValue < 3) return false;
    const CRYPT_DER_BLOB& algorithm = parts->rgValue[1];
    const auto algorithmParts = Decode<CRYPT_SEQUENCE_OF_ANY>(X509_SEQUENCE_OF_ANY, algorithm.pbData, algorithm.cbData);
    const auto octets = Decode<CRYPT_DATA_BLOB>(X509_OCTET_STRING, parts->rgValue[2].pbData, parts->rgValue[2].cbData);
    if (!algorithmParts || algorithmParts->cValue < 1 || !octets) return false;
    // 1.2.840.113549.1.1.1, rsaEncryption, as DER.
    static constexpr BYTE RsaEncryption[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
    const CRYPT_DER_BLOB& oid = algorithmParts->rgValue[0];
    rsa = oid.cbData == sizeof RsaEncryption && std::memcmp(oid.pbData, RsaEncryption, sizeof RsaEncryption) == 0;
    key.assign(octets->pbData, octets->pbData + octets->cbData);
    return true;
}

// The RSA private key of a PEM file as CryptoAPI imports it.
std::vector<uint8_t> RsaKeyBlob(const std::string& path) {
    const std::string text = ReadSettingsFile("the client key", path);
    const std::string notRsa =
        "the client key " + path + " is not an RSA key, the only kind taken from a PEM file here (give a PFX file)";
    std::vector<uint8_t> rsa;
    if (const auto pkcs8 = PemBlocks(text, "PRIVATE KEY"); !pkcs8.empty()) {
        bool isRsa = false;
        if (!UnwrapPkcs8(pkcs8[0], isRsa, rsa))
            throw TlsError("the client key " + path + " cannot be read: not a PKCS #8 private key");
        if (!isRsa) throw TlsError(notRsa);
    } else if (const auto pkcs1 = PemBlocks(text, "RSA PRIVATE KEY"); !pkcs1.empty()) {
        rsa = pkcs1[0];
    } else if (!PemBlocks(text, "EC PRIVATE KEY").empty()) {
        throw TlsError(notRsa);
    } else {
        throw TlsError("the client key " + path + " holds no unencrypted private key (PEM)");
    }
    BYTE* blob = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY, rsa.data(), static_cast<DWORD>(rsa.size()),
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &blob, &size))
        throw TlsError("the client key " + path + " cannot be read: " + SystemErrorText(GetLastError()));
    std::vector<uint8_t> bytes(blob, blob + size);
    LocalFree(blob);
    return bytes;
}

bool IsPfx(const std::string& path) {
    const std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : "";
    return _stricmp(tail.c_str(), ".pfx") == 0 || _stricmp(tail.c_str(), ".p12") == 0;
}

// The client certificate of the settings, with its key where Schannel
// finds it; none when the settings give none.
Certificate ClientCertificate(const TlsSettings& settings, KeyContainer& key, Store& pfxStore) {
    if (settings.certFile.empty()) {
        if (!settings.keyFile.empty()) throw TlsError("a client key needs its certificate (give --tls-cert)");
        return nullptr;
    }
    if (IsPfx(settings.certFile)) {
        const std::string bytes = ReadSettingsFile("the client certificate", settings.certFile);
        CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
        pfxStore.reset(PFXImportCertStore(&blob, L"", CRYPT_USER_KEYSET));
        if (!pfxStore) pfxStore.reset(PFXImportCertStore(&blob, nullptr, CRYPT_USER_KEYSET));
        if (!pfxStore) {
            const DWORD code = GetLastError();
            throw TlsError("the client certificate " + settings.certFile +
                           " cannot be imported (a PFX file without a password)" +
                           (code ? ": " + SystemErrorText(code) : std::string()));
        }
        for (const CERT_CONTEXT* found = nullptr;
             (found = CertEnumCertificatesInStore(pfxStore.get(), found)) != nullptr;) {
            DWORD size = 0;
            if (CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
                key.Adopt(found);
                return Certificate(CertDuplicateCertificateContext(found));
            }
        }
        throw TlsError("the client certificate " + settings.certFile + " holds no key");
    }
    const std::string text = ReadSettingsFile("the client certificate", settings.certFile);
    const auto ders = PemBlocks(text, "CERTIFICATE");
    if (ders.empty()) throw TlsError("the client certificate " + settings.certFile + " holds no certificate (PEM)");
    Certificate certificate(
        CertCreateCertificateContext(X509_ASN_ENCODING, ders[0].data(), static_cast<DWORD>(ders[0].size())));
    if (!certificate)
        throw TlsError("the client certificate " + settings.certFile + " cannot be read: " + SystemErrorText(GetLastError()));
    key.Make(RsaKeyBlob(settings.keyFile.empty() ? settings.certFile : settings.keyFile));
    key.Attach(certificate.get());
    return certificate;
}

// ----------------------------------------------------------------- session

class SchannelSession final : public TlsSession {
public:
    SchannelSession(SOCKET socket, const std::string& host, const TlsSettings& settings)
        : socket_(socket), host_(host), settings_(settings) {
        if (!settings.fingerprint.empty()) {
            try {
                pin_ = ParseFingerprint(settings.fingerprint);
            } catch (const std::invalid_argument& e) {
                throw TlsError(e.what());
            }
        } else if (!settings.caFile.empty()) {
            cas_ = CaStore(settings.caFile);
        }
        client_ = ClientCertificate(settings, key_, pfxStore_);
        SCHANNEL_CRED credentials{};
        credentials.dwVersion = SCHANNEL_CRED_VERSION;
        credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        // The server's certificate is checked here; no certificate of the
        // user's is offered unless given.
        credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
        const CERT_CONTEXT* offered = client_.get();
        if (offered) {
            credentials.cCreds = 1;
            credentials.paCred = &offered;
        }
        TimeStamp expiry{};
        const SECURITY_STATUS status =
            AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                      &credentials, nullptr, nullptr, &credentials_, &expiry);
        if (status != SEC_E_OK)
            throw TlsError(status == SEC_E_ALGORITHM_MISMATCH
                               ? "this Windows speaks no TLS 1.2 (Windows 7 SP1 and newer do)"
                               : "TLS cannot be set up: " + StatusText(status));
        haveCredentials_ = true;
    }

    ~SchannelSession() override {
        if (haveContext_) DeleteSecurityContext(&context_);
        if (haveCredentials_) FreeCredentialsHandle(&credentials_);
    }

    void Handshake(HANDLE wake, Clock::time_point deadline) {
        HandshakeSocket socket(socket_, wake);
        const std::wstring target = Wide(CertificateHost(host_));
        const DWORD wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                             ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
        bool ended = false, first = true;
        for (;;) {
            SecBuffer in[2] = {{static_cast<unsigned long>(incoming_.size()), SECBUFFER_TOKEN, incoming_.data()},
                               {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
            SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
            SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
            ULONG got = 0;
            SECURITY_STATUS status;
            {
                std::lock_guard lock(contextMutex_);
                status = InitializeSecurityContextW(&credentials_, first ? nullptr : &context_,
                                                    const_cast<wchar_t*>(target.c_str()), wanted, 0, 0,
                                                    first ? nullptr : &inDesc, 0, first ? &context_ : nullptr,
                                                    &outDesc, &got, nullptr);
            }
            if (first) haveContext_ = status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK;
            first = false;
            // What Schannel says, even a refusal's alert, goes to the server.
            if (out[0].pvBuffer) {
                const bool sent = out[0].cbBuffer == 0 ||
                                  socket.SendAll(static_cast<const uint8_t*>(out[0].pvBuffer), out[0].cbBuffer, deadline);
                FreeContextBuffer(out[0].pvBuffer);
                if (!sent) throw TlsError(tls_cause::HandshakeTimedOut);
            }
            if (!firstBytes_.empty() && !LooksLikeTls()) throw TlsError(NotTlsCause(firstBytes_));
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                if (!ReceiveMore(socket, ended, deadline)) throw TlsError(TimedOutCause());
                if (ended) {
                    NoteCertificateRequest();
                    throw TlsError(EndedCause());
                }
                continue;
            }
            if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
                // The server asks for a client certificate, and none was
                // given: the handshake goes on without, and the server says
                // whether it will do.
                certificateAsked_ = true;
                continue;
            }
            KeepExtra(in[1]);
            if (status == SEC_E_OK) break;
            if (status != SEC_I_CONTINUE_NEEDED) {
                NoteCertificateRequest();
                throw TlsError(RefusedCause(status));
            }
            if (in[1].BufferType != SECBUFFER_EXTRA) {
                if (!ReceiveMore(socket, ended, deadline)) throw TlsError(TimedOutCause());
                if (ended) {
                    NoteCertificateRequest();
                    throw TlsError(EndedCause());
                }
            }
        }
        NoteCertificateRequest();
        key_.Delete();  // needed for the handshake alone
        firstBytes_.clear();
        Verify();
        if (QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK)
            throw TlsError("TLS cannot be set up: the sizes of its records are not told");
    }

    // The handshake's first words, and the first bytes of the answer:
    // whether they are TLS's. Nothing more is said.
    bool Probe(HANDLE wake, Clock::time_point deadline) {
        HandshakeSocket socket(socket_, wake);
        bool ended = false;
        if (socket.Receive(incoming_, ended, std::min(deadline, Clock::now() + ProbeSilence)))
            return false;  // it spoke first (or ended the connection)
        SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
        ULONG got = 0;
        const SECURITY_STATUS status = InitializeSecurityContextW(
            &credentials_, nullptr, nullptr,
            ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION, 0, 0,
            nullptr, 0, &context_, &outDesc, &got, nullptr);
        haveContext_ = status == SEC_I_CONTINUE_NEEDED;
        if (!out[0].pvBuffer) return false;
        const bool sent = socket.SendAll(static_cast<const uint8_t*>(out[0].pvBuffer), out[0].cbBuffer, deadline);
        FreeContextBuffer(out[0].pvBuffer);
        while (sent && !ended && firstBytes_.size() < 3 && ReceiveMore(socket, ended, deadline)) {
        }
        return firstBytes_.size() >= 3 && LooksLikeTls();
    }

    size_t Send(std::span<const uint8_t> bytes) override {
        std::lock_guard lock(sendMutex_);
        size_t done = 0;
        for (;;) {
            // Records made before and not yet sent stand for the first bytes
            // of these.
            if (!FlushOutgoing()) return done;
            done += std::exchange(outgoingPlain_, 0);
            if (done >= bytes.size()) return done;
            Encrypt(bytes.subspan(done, std::min<size_t>(bytes.size() - done, sizes_.cbMaximumMessage)));
        }
    }

    std::optional<size_t> Receive(uint8_t* buffer, size_t size) override {
        std::lock_guard lock(receiveMutex_);
        for (;;) {
            if (plainAt_ < plain_.size()) {
                const size_t n = std::min(size, plain_.size() - plainAt_);
                std::memcpy(buffer, plain_.data() + plainAt_, n);
                plainAt_ += n;
                return n;
            }
            if (ended_) return 0;
            if (!incoming_.empty() && !incomplete_) {
                Decrypt();
                continue;
            }
            char bytes[16 * 1024];
            const int n = recv(socket_, bytes, sizeof bytes, 0);
            if (n == 0) {
                ended_ = true;
                continue;
            }
            if (n < 0) {
                if (const int code = WSAGetLastError(); code != WSAEWOULDBLOCK) throw SystemSocketFailure(code);
                return std::nullopt;
            }
            incoming_.insert(incoming_.end(), bytes, bytes + n);
            incomplete_ = false;
        }
    }

    bool Buffered() const override {
        std::lock_guard lock(receiveMutex_);
        return plainAt_ < plain_.size() || ended_ || (!incoming_.empty() && !incomplete_);
    }

    void Close() override {
        std::lock_guard lock(sendMutex_);
        DWORD type = SCHANNEL_SHUTDOWN;
        SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
        SecBufferDesc tokenDesc{SECBUFFER_VERSION, 1, &token};
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
        ULONG got = 0;
        std::lock_guard context(contextMutex_);
        if (ApplyControlToken(&context_, &tokenDesc) != SEC_E_OK) return;
        InitializeSecurityContextW(&credentials_, &context_, nullptr,
                                   ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                       ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM,
                                   0, 0, nullptr, 0, nullptr, &outDesc, &got, nullptr);
        if (out.pvBuffer) {
            (void)send(socket_, static_cast<const char*>(out.pvBuffer), static_cast<int>(out.cbBuffer), 0);
            FreeContextBuffer(out.pvBuffer);
        }
    }

    std::string EarlyEndCause() const override {
        if (!certificateAsked_) return "";
        return client_ ? tls_cause::ClientCertificateRefused : tls_cause::NoClientCertificate;
    }

private:
    // Whether the server asked for a client certificate: the list of CAs
    // it named is there when it did (Windows tells it; Wine does not).
    void NoteCertificateRequest() {
        SecPkgContext_IssuerListInfoEx issuers{};
        if (!haveContext_ || QueryContextAttributesW(&context_, SECPKG_ATTR_ISSUER_LIST_EX, &issuers) != SEC_E_OK) return;
        certificateAsked_ = true;
        if (issuers.aIssuers) FreeContextBuffer(issuers.aIssuers);
    }

    bool ReceiveMore(HandshakeSocket& socket, bool& ended, Clock::time_point deadline) {
        const size_t before = incoming_.size();
        if (!socket.Receive(incoming_, ended, deadline)) return false;
        if (firstBytes_.size() < 48)
            firstBytes_.insert(firstBytes_.end(), incoming_.begin() + static_cast<std::ptrdiff_t>(before),
                               incoming_.begin() + static_cast<std::ptrdiff_t>(std::min(incoming_.size(), before + 48)));
        return true;
    }

    // What the server sent after the message just read stays for the next.
    void KeepExtra(const SecBuffer& extra) {
        if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0 && extra.cbBuffer <= incoming_.size())
            incoming_.erase(incoming_.begin(), incoming_.end() - static_cast<std::ptrdiff_t>(extra.cbBuffer));
        else
            incoming_.clear();
    }

    // The server's first bytes, as far as they have come, begin a TLS
    // record (of the handshake or an alert, TLS 1.0 to 1.3).
    bool LooksLikeTls() const {
        const size_t n = firstBytes_.size();
        return n > 0 && (firstBytes_[0] == 0x16 || firstBytes_[0] == 0x15) && (n < 2 || firstBytes_[1] == 0x03) &&
               (n < 3 || firstBytes_[2] <= 0x04);
    }

    std::string TimedOutCause() const { return firstBytes_.empty() || LooksLikeTls() ? tls_cause::HandshakeTimedOut : NotTlsCause(firstBytes_); }

    std::string EndedCause() const {
        if (!firstBytes_.empty() && !LooksLikeTls()) return NotTlsCause(firstBytes_);
        if (certificateAsked_) return client_ ? tls_cause::ClientCertificateRefused : tls_cause::NoClientCertificate;
        return "the server ended the connection in the TLS handshake";
    }

    std::string RefusedCause(SECURITY_STATUS status) const {
        if (!firstBytes_.empty() && !LooksLikeTls()) return NotTlsCause(firstBytes_);
        if (certificateAsked_) return client_ ? tls_cause::ClientCertificateRefused : tls_cause::NoClientCertificate;
        if (status == SEC_E_ALGORITHM_MISMATCH || status == SEC_E_UNSUPPORTED_FUNCTION)
            return "the server speaks no TLS version from 1.2 on";
        return "the TLS handshake failed: " + StatusText(status);
    }

    // The server's certificate, as the settings ask.
    void Verify() {
        const CERT_CONTEXT* received = nullptr;
        if (QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &received) != SEC_E_OK || !received)
            throw TlsError("the server showed no certificate");
        const Certificate certificate(received);
        if (pin_) {
            const CertificateFingerprint actual = FingerprintOf(certificate.get());
            if (actual != *pin_) throw TlsError(NotPinnedCause(actual));
            return;
        }
        CheckChain(certificate.get(), cas_.get(), host_);
    }

    // Sends records made before; false while some are still waiting.
    bool FlushOutgoing() {
        while (outgoingAt_ < outgoing_.size()) {
            const int n = send(socket_, reinterpret_cast<const char*>(outgoing_.data() + outgoingAt_),
                               static_cast<int>(std::min<size_t>(outgoing_.size() - outgoingAt_, INT_MAX)), 0);
            if (n == SOCKET_ERROR) {
                if (const int code = WSAGetLastError(); code != WSAEWOULDBLOCK) throw SystemSocketFailure(code);
                return false;
            }
            outgoingAt_ += static_cast<size_t>(n);
        }
        outgoing_.clear();
        outgoingAt_ = 0;
        return true;
    }

    void Encrypt(std::span<const uint8_t> plain) {
        outgoing_.assign(sizes_.cbHeader + plain.size() + sizes_.cbTrailer, 0);
        std::memcpy(outgoing_.data() + sizes_.cbHeader, plain.data(), plain.size());
        SecBuffer buffers[4] = {
            {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, outgoing_.data()},
            {static_cast<unsigned long>(plain.size()), SECBUFFER_DATA, outgoing_.data() + sizes_.cbHeader},
            {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, outgoing_.data() + sizes_.cbHeader + plain.size()},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        SECURITY_STATUS status;
        {
            std::lock_guard lock(contextMutex_);
            status = EncryptMessage(&context_, 0, &desc, 0);
        }
        if (status != SEC_E_OK) throw SocketError("TLS failed: " + StatusText(status), 0, LineErrorKind::Gone);
        outgoing_.resize(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
        outgoingAt_ = 0;
        outgoingPlain_ = plain.size();
    }

    void Decrypt() {
        SecBuffer buffers[4] = {{static_cast<unsigned long>(incoming_.size()), SECBUFFER_DATA, incoming_.data()},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        SECURITY_STATUS status;
        {
            std::lock_guard lock(contextMutex_);
            status = DecryptMessage(&context_, &desc, 0, nullptr);
        }
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            incomplete_ = true;
            return;
        }
        if (status == SEC_I_CONTEXT_EXPIRED) {  // the server's close_notify
            ended_ = true;
            incoming_.clear();
            return;
        }
        if (status == SEC_I_RENEGOTIATE)
            throw SocketError("TLS failed: the server asks for a new handshake, which the line does not do", 0,
                              LineErrorKind::Gone);
        if (status != SEC_E_OK) throw SocketError("TLS failed: " + StatusText(status), 0, LineErrorKind::Gone);
        std::vector<uint8_t> extra;
        plain_.erase(plain_.begin(), plain_.begin() + static_cast<std::ptrdiff_t>(plainAt_));
        plainAt_ = 0;
        for (const SecBuffer& buffer : buffers) {
            const auto* bytes = static_cast<const uint8_t*>(buffer.pvBuffer);
            if (buffer.BufferType == SECBUFFER_DATA) plain_.insert(plain_.end(), bytes, bytes + buffer.cbBuffer);
            if (buffer.BufferType == SECBUFFER_EXTRA) extra.assign(bytes, bytes + buffer.cbBuffer);
        }
        incoming_ = std::move(extra);
    }

    const SOCKET socket_;
    const std::string host_;
    const TlsSettings settings_;
    std::optional<CertificateFingerprint> pin_;
    Store cas_;
    Store pfxStore_;
    KeyContainer key_;
    Certificate client_;
    CredHandle credentials_{};
    CtxtHandle context_{};
    bool haveCredentials_ = false, haveContext_ = false;
    SecPkgContext_StreamSizes sizes_{};
    bool certificateAsked_ = false;
    std::vector<uint8_t> firstBytes_;  // the server's, in the handshake

    std::mutex contextMutex_;  // Schannel's context, for one call at a time
    std::mutex sendMutex_;
    std::vector<uint8_t> outgoing_;  // records made and not yet all sent ...
    size_t outgoingAt_ = 0;
    size_t outgoingPlain_ = 0;       // ... and how many of the caller's bytes they hold
    mutable std::mutex receiveMutex_;
    std::vector<uint8_t> incoming_;  // what came and is not decrypted yet
    bool incomplete_ = false;        // it holds no whole record
    std::vector<uint8_t> plain_;     // decrypted and not yet taken
    size_t plainAt_ = 0;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<TlsSession> StartTls(intptr_t socket, intptr_t wake, const std::string& host,
                                     const TlsSettings& settings, Clock::time_point deadline) {
    auto session = std::make_unique<SchannelSession>(static_cast<SOCKET>(socket), host, settings);
    session->Handshake(reinterpret_cast<HANDLE>(wake), deadline);
    return session;
}

bool ProbeTls(intptr_t socket, intptr_t wake, Clock::time_point deadline) {
    TlsSettings anything;
    anything.fingerprint = std::string(64, '0');  // nothing would be taken, were it ever asked
    try {
        SchannelSession probe(static_cast<SOCKET>(socket), "", anything);
        return probe.Probe(reinterpret_cast<HANDLE>(wake), deadline);
    } catch (const SocketError& e) {
        if (std::string_view(e.what()) == socket_cause::Interrupted) throw;
        return false;
    }
}

}  // namespace vmtr
