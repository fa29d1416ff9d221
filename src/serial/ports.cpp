/*
 * Reads COM numbers from user text and builds the list of ports to offer. The list starts with
 * COM1 and COM2, whether or not a device is there, and goes on with the devices present that
 * neither name leads to.
 */
#include "serial/ports.h"

#include <algorithm>
#include <cctype>

#include "text/cp1251.h"

namespace vmtr {

std::string ComName(int number) { return "COM" + std::to_string(number); }

std::optional<int> ComNumber(const std::string& given) {
    std::string digits = given;
    if (given.size() >= 3 && std::equal(given.begin(), given.begin() + 3, "COM",
                                        [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }))
        digits = given.substr(3);
    // Two digits without a leading zero keep the result within 1 to 99 and std::stoi within range:
    // "com12" gives 12, while "COM07", "0" and "100" give nothing.
    if (digits.empty() || digits.size() > 2 || digits[0] == '0') return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return std::stoi(digits);
}

// Finding holders walks every process, and the choices do not show them.
std::vector<PortChoice> PortChoices() { return PortChoices(ListSerialPorts("", false)); }

std::vector<PortChoice> PortChoices(const std::vector<SerialPortInfo>& present) {
    std::vector<PortChoice> choices;
    for (int number : {1, 2}) choices.push_back({ComName(number), ResolvePort(ComName(number))});
    for (const SerialPortInfo& port : present) {
        const auto& coms = port.comNames;
        // The device already has its item above, so a second one would offer it twice.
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
            // A by-id name stands alone; a bare path gets the description, as in "/dev/ttyUSB0
            // (USB Serial)".
            choices.push_back(
                {port.byId.empty() && !described.empty() ? shown + " (" + described + ")" : shown, {path, path}});
        }
    }
    return choices;
}

}  // namespace vmtr
