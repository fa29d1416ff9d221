// The certificates of the TLS tests, made with openssl by
// tests/tls/make_certificates.sh once for the test process, in a folder
// that goes with it: a CA, a server certificate it signed for 127.0.0.1,
// ::1 and localhost, a self-signed one, client certificates.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "run_command.h"

// The certificates, made once for the test process, in a folder that goes
// with it.
inline const std::string& Certificates() {
    static const struct Made {
        std::string folder =
            (std::filesystem::temp_directory_path() / ("vmtr-tls-" + std::to_string(::getpid()))).string();
        Made() {
            const CommandResult r = RunCommand("bash " VMTR_TLS_CERTIFICATES " " + folder);
            if (r.status != 0) throw std::runtime_error("the certificates could not be made: " + r.out);
        }
        ~Made() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } made;
    return made.folder;
}

inline std::string Cert(const std::string& name) { return Certificates() + "/" + name; }

// The ssl gensio's settings for ser2net serving certificate `name`.
inline std::string Serving(const std::string& name, bool clientAuth = false) {
    return "key=" + Cert(name + ".key") + ",cert=" + Cert(name + ".pem") + (clientAuth ? ",clientauth" : "");
}

// The fingerprint of certificate `name` as openssl prints it.
inline std::string Fingerprint(const std::string& name) {
    CommandResult r = RunShell("openssl x509 -noout -fingerprint -sha256 -in " + Cert(name + ".pem"));
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

