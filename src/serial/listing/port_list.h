// The serial devices this machine has: what each is (driver, USB
// details), who holds it and whether the user may open it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vmtr {

// One serial device of this machine. Its texts (driver, friendly name, USB
// strings, the holder's name) come from devices and processes, and are as
// they may be shown (Printable); the path and by-id name are the device's
// own, to open it by, and are made Printable where they are shown.
struct SerialPortInfo {
    std::string path;    // /dev/ttyUSB0; \\.\COM3 on Windows
    std::string byId;    // its stable /dev/serial/by-id name, when udev made one
    std::string driver;  // serial8250, ftdi_sio, cdc_acm, ...
    std::string friendlyName;  // Windows' name for it: "USB Serial Port (COM3)"
    // USB devices only:
    std::string vendorId, productId, manufacturer, product, serial;
    bool accessible = false;  // this user may open it for reading and writing
    long holderPid = 0;       // a process that has it open (0: none found)
    std::string holderName;   // that process's name
    std::vector<std::string> comNames;  // the COM names that lead to it
};

// The machine's serial devices, by path. On Linux: on-board UARTs that are
// really there, USB serial adapters and ACM modems, from sysfs; `root` is
// where the machine's /sys, /dev and /proc are found: empty for this
// machine, a folder holding a made-up tree for tests. Paths in the result
// are the machine's paths, without `root`. Who holds each port is looked
// for only with `findHolders`: that walks every process's descriptors.
std::vector<SerialPortInfo> ListSerialPorts(const std::string& root = "", bool findHolders = true);

#ifndef _WIN32
// The stable /dev/serial/by-id name of the device `path` leads to; "" when
// udev made none. `root` as for ListSerialPorts.
std::string StableName(const std::string& path, const std::string& root = "");

// " (add the user to the dialout group)" when the group of the device at
// `path` may read and write it and the user is not in that group; else
// nothing, since a refusal then has another reason.
std::string GroupAdvice(const std::string& path);

// Who keeps a port that could not be opened, this process included: the
// process that holds its lock, else one that has it open, if one can be
// seen (the user's own processes; root sees all).
std::optional<std::pair<long, std::string>> WhoHoldsPort(const std::string& path);
#endif

}  // namespace vmtr
