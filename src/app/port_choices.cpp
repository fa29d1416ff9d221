/*
 * Turns a list of serial ports into labelled addresses for the port choice, and tells by prefix
 * whether typed text is, or may become, a serial server's address. Both prefix tests read one
 * scheme table, so a scheme added there reaches both.
 */
#include "app/port_choices.h"

#include <algorithm>

#include "model/params.h"
#include "text/cp1251.h"

namespace vmtr {

std::vector<PortChoice> PortChoices() { return PortChoices(ListSerialPorts("", false)); }

std::vector<PortChoice> PortChoices(const std::vector<SerialPortInfo>& present) {
    std::vector<PortChoice> choices;
    for (int number : {1, 2}) choices.push_back({ComName(number), ResolvePort(ComName(number))});
    for (const SerialPortInfo& port : present) {
        const auto& coms = port.comNames;
        // Skipped even when another COM name comes first: the two fixed items already lead to it.
        if (std::find(coms.begin(), coms.end(), "COM1") != coms.end() ||
            std::find(coms.begin(), coms.end(), "COM2") != coms.end())
            continue;
        const std::string& described = !port.friendlyName.empty() ? port.friendlyName : port.product;
        if (!coms.empty()) {
            choices.push_back({coms.front() + (described.empty() ? "" : " (" + described + ")"), ResolvePort(coms.front())});
        } else {
            // The device's name as it is opens it; as it is shown, it is
            // text from outside like the product's.
            const std::string path = port.byId.empty() ? port.path : port.byId;
            const std::string shown = Printable(path);
            // The description goes only after a bare path; a by-id name stands alone.
            choices.push_back(
                {port.byId.empty() && !described.empty() ? shown + " (" + described + ")" : shown, {path, path}});
        }
    }
    return choices;
}

const std::vector<std::string>& AddressSchemes() {
    static const std::vector<std::string> schemes = {Rfc2217Scheme, RawTcpScheme, "rfc2217+tls://", "socket+tls://"};
    return schemes;
}

bool BeginsWithScheme(const std::string& text) {
    return std::any_of(AddressSchemes().begin(), AddressSchemes().end(), [&](const std::string& scheme) {
        return text.size() >= scheme.size() && SameTextIgnoringCase(text.substr(0, scheme.size()), scheme);
    });
}

bool TypedAsAddress(const std::string& text) {
    // Empty text equals the empty start of every scheme and would otherwise count as an address.
    if (text.empty()) return false;
    return BeginsWithScheme(text) ||
           std::any_of(AddressSchemes().begin(), AddressSchemes().end(), [&](const std::string& scheme) {
               return text.size() < scheme.size() && SameTextIgnoringCase(text, scheme.substr(0, text.size()));
           });
}

}  // namespace vmtr
