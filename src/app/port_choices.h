// The window's port choice: what its items say and what each opens.
#pragma once

#include <string>
#include <vector>

#include "serial/listing/port_list.h"
#include "serial/names/port_address.h"

namespace vmtr {

// A port the window offers: its item in the port choice (UTF-8) and what
// it opens.
struct PortChoice {
    std::string item;
    PortAddress address;
};

// The window's port choice, and what 'vmtr-cli ports' names as such: COM1
// and COM2 first, meaning what they mean now, then each serial device
// present that neither leads to, by the COM name that leads to it, else by
// a name a person recognises (its stable by-id name, or its path with the
// USB product).
std::vector<PortChoice> PortChoices();
std::vector<PortChoice> PortChoices(const std::vector<SerialPortInfo>& present);

// The schemes of a serial server's address as the port choice takes them:
// rfc2217:// and socket://, and over TLS rfc2217+tls:// and socket+tls://.
const std::vector<std::string>& AddressSchemes();
// Whether `text` begins with such a scheme (in any letter case): an address,
// opened when entered.
bool BeginsWithScheme(const std::string& text);
// Whether `text` is on its way to an address: it begins with a scheme, or
// is the beginning of one ("r", "rfc2217:/", "SOCK"). Typing it opens
// nothing: each key would reopen a port the operator did not name.
bool TypedAsAddress(const std::string& text);

}  // namespace vmtr
