// Linux: what the COM names mean. $VMTR_COMn first, then the user's
// settings file (written by 'vmtr-cli ports --set'), then /dev/ttyS<n-1>.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vmtr {

// The user's COM settings file could not be read or written: its path, and
// why. Code is the system's error number.
class EPortSettingsError : public std::runtime_error {
public:
    EPortSettingsError(const std::string& message, int code) : std::runtime_error(message), ErrorCode(code) {}
    int ErrorCode;
};

// Where a COM name leads, and what said so.
struct ComMapping {
    enum Source { Environment, SettingsFile, Default };
    std::string path;
    Source source;
};

// The device of COM<number>: $VMTR_COM<number> when set, else the mapping
// saved in the settings file, else /dev/ttyS<number-1>.
ComMapping ComPortMapping(int number);
// The same, with the settings file's mappings already read.
ComMapping ComMappingFrom(int number, const std::vector<std::pair<int, std::string>>& saved);

// The user's settings file for the COM mapping:
// $XDG_CONFIG_HOME/vmtr/ports.conf, else ~/.config/vmtr/ports.conf.
std::string PortSettingsPath();

// The mapping saved in the settings file, COM number to device path.
std::vector<std::pair<int, std::string>> SavedComMappings();

// Saves "COM<number> is `path`" in the settings file, replacing an earlier
// mapping of that number and keeping the others.
void SaveComMapping(int number, const std::string& path);

}  // namespace vmtr
