// What the ports a run is given lead to, told as records of runs tell it:
// the device (its path with links followed, or the network address), and
// for a USB adapter its stable name and serial number. Nothing is opened.
#pragma once

#include <string>
#include <vector>

#include "serial/names/port_address.h"

namespace vmtr {

struct PortIdentity {
    std::string device;        // /dev/ttyUSB0 (\\.\COM3 on Windows), or rfc2217://rack7:2001
    std::string byId;          // /dev/serial/by-id/... where udev made one (Linux)
    std::string serialNumber;  // a USB adapter's, where it has one
};

// The identities of `ports`, in their order. The machine's serial devices
// are listed once, without looking for who holds them; what the system
// does not say is left empty.
std::vector<PortIdentity> IdentifyPorts(const std::vector<PortAddress>& ports);

}  // namespace vmtr
