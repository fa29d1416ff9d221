#include "serial/names/port_address.h"

#include <stdexcept>

#include "serial/names/port_settings.h"

namespace vmtr {

PortAddress ResolvePort(const std::string& given) {
    if (LooksLikeNetworkAddress(given)) return NetworkAddress(given);
    if (const auto number = ComNumber(given)) {
        const std::string path = ComPortPath(*number);
        // A COM name that stands for a serial server's port.
        if (LooksLikeNetworkAddress(path)) return NetworkAddress(path, ComName(*number));
        return {ComName(*number), path};
    }
    if (given.find('/') != std::string::npos) return {given, given};
    throw std::invalid_argument("not a port: " + given +
                                " (give a COM number, COMn, a device path, rfc2217://HOST:PORT or socket://HOST:PORT)");
}

}  // namespace vmtr
