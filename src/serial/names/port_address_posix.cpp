#include "serial/names/port_address.h"

#include <optional>
#include <stdexcept>

#include "serial/names/port_settings.h"
#include "text/cp1251.h"

namespace vmtr {

PortAddress ResolvePort(const std::string& given) {
    if (LooksLikeNetworkAddress(given)) return NetworkAddress(given);
    if (const auto number = ComNumber(given)) {
        const std::string path = ComPortPath(*number);
        const std::string name = ComName(*number);
        const std::optional<TlsSettings> tls = SavedTlsSettings(*number);
        // A COM name that stands for a serial server's port, with the TLS
        // settings saved for it; settings saved for TLS never let a
        // connection in the clear go unnoticed.
        PortAddress address = LooksLikeNetworkAddress(path) ? NetworkAddress(path, name, tls.value_or(TlsSettings{}))
                                                             : PortAddress{name, path};
        if (tls && !address.tls)
            throw std::invalid_argument("not a port: " + name + " has TLS settings in " + PortSettingsPath() +
                                        " but leads to " + Printable(path) +
                                        ", which is no TLS address (rfc2217+tls:// or socket+tls://)");
        return address;
    }
    if (given.find('/') != std::string::npos) return {given, given};
    throw std::invalid_argument("not a port: " + given +
                                " (give a COM number, COMn, a device path, rfc2217://HOST:PORT or socket://HOST:PORT)");
}

}  // namespace vmtr
