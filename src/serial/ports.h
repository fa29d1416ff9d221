// Where a port name leads, the COM mapping the user keeps, and the serial
// devices this machine has.
#pragma once

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vmtr {

// The user's COM settings file could not be read or written: its path, and
// why. Code is the system's error number.
class EPortSettingsError : public std::runtime_error {
public:
    EPortSettingsError(const std::string& message, int code) : std::runtime_error(message), ErrorCode(code) {}
    int ErrorCode;
};

// COM names run from COM1 to COM99.
inline constexpr int MaxComNumber = 99;
std::string ComName(int number);  // "COM<number>"

// A port as the user names it and as the system opens it.
struct PortAddress {
    std::string name;  // "COM1", or the device path itself; errors show it
    std::string path;  // the device to open
};

// "1", "COM1" (any letter case) or a device path ("/dev/ttyUSB0", "./pty",
// anything with a '/'). Raises std::invalid_argument for anything else.
PortAddress ResolvePort(const std::string& given);

// The number n of "COMn" or "n" (1 to 99), or nothing.
std::optional<int> ComNumber(const std::string& given);

// Where a COM name leads, and what said so.
struct ComMapping {
    enum Source { Environment, SettingsFile, Default };
    std::string path;
    Source source;
};

// The device of COM<number>: $VMTR_COM<number> when set, else the mapping
// saved in the settings file, else /dev/ttyS<number-1>.
ComMapping ComPortMapping(int number);
std::string ComPortPath(int number);  // its path alone

// The user's settings file for the COM mapping:
// $XDG_CONFIG_HOME/vmtr/ports.conf, else ~/.config/vmtr/ports.conf.
std::string PortSettingsPath();

// The mapping saved in the settings file, COM number to device path.
std::vector<std::pair<int, std::string>> SavedComMappings();

// Saves "COM<number> is `path`" in the settings file, replacing an earlier
// mapping of that number and keeping the others.
void SaveComMapping(int number, const std::string& path);

// One serial device of this machine.
struct SerialPortInfo {
    std::string path;    // /dev/ttyUSB0
    std::string byId;    // its stable /dev/serial/by-id name, when udev made one
    std::string driver;  // serial8250, ftdi_sio, cdc_acm, ...
    // USB devices only:
    std::string vendorId, productId, manufacturer, product, serial;
    bool accessible = false;  // this user may open it for reading and writing
    pid_t holderPid = 0;      // a process that has it open (0: none found)
    std::string holderName;   // that process's name
    std::vector<std::string> comNames;  // the COM names that lead to it
};

// The machine's serial devices: on-board UARTs that are really there, USB
// serial adapters and ACM modems, from sysfs; by device path. `root` is
// where the machine's /sys, /dev and /proc are found: empty for this
// machine, a folder holding a made-up tree for tests. Paths in the result
// are the machine's paths, without `root`.
std::vector<SerialPortInfo> ListSerialPorts(const std::string& root = "");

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
std::optional<std::pair<pid_t, std::string>> WhoHoldsPort(const std::string& path);

}  // namespace vmtr
