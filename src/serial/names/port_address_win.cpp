#include "serial/names/port_address.h"

#include <cstring>
#include <stdexcept>

namespace vmtr {

PortAddress ResolvePort(const std::string& given) {
    if (LooksLikeNetworkAddress(given)) return NetworkAddress(given);
    if (const auto number = ComNumber(given)) return {ComName(*number), ComPortPath(*number)};
    // The device namespace's name of a port, as the port list shows it
    // (\\.\COM3), is that port.
    const std::string inNamespace = R"(\\.\)";
    if (given.size() > inNamespace.size() + 3 && given.starts_with(inNamespace) &&
        _strnicmp(given.c_str() + inNamespace.size(), "COM", 3) == 0)
        if (const auto number = ComNumber(given.substr(inNamespace.size())))
            return {ComName(*number), ComPortPath(*number)};
    throw std::invalid_argument("not a port: " + given +
                                " (give a COM number, COMn, rfc2217://HOST:PORT or socket://HOST:PORT)");
}

// The device namespace: COM1 to COM9 open by their bare names too, COM10
// and above only so.
std::string ComPortPath(int number) { return R"(\\.\)" + ComName(number); }

}  // namespace vmtr
