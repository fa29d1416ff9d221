#include "serial/names/port_address.h"

#include <stdexcept>

namespace vmtr {

PortAddress ResolvePort(const std::string& given) {
    if (LooksLikeNetworkAddress(given)) return NetworkAddress(given);
    if (const auto number = ComNumber(given)) return {ComName(*number), ComPortPath(*number)};
    throw std::invalid_argument("not a port: " + given +
                                " (give a COM number, COMn, rfc2217://HOST:PORT or socket://HOST:PORT)");
}

// The device namespace: COM1 to COM9 open by their bare names too, COM10
// and above only so.
std::string ComPortPath(int number) { return R"(\\.\)" + ComName(number); }

}  // namespace vmtr
