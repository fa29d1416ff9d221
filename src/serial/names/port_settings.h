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
class PortSettingsError : public std::runtime_error {
public:
    PortSettingsError(const std::string& message, int code) : std::runtime_error(message), errorCode(code) {}
    int errorCode;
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

// The mapping saved in the settings file, COM number to device path. The
// file holds lines "COMn=path" (blanks around the parts are allowed), empty
// lines and "#" comments, with LF or CR LF line ends and an optional
// byte-order mark; any other line, or a COM name given twice, raises
// PortSettingsError naming the file and the line, as does a settings file
// that is not a regular file.
std::vector<std::pair<int, std::string>> SavedComMappings();

// Whether `path` can be kept on a line of the settings file: it holds no
// control character (a line end would begin another line) and no blank at
// either end (reading drops them).
bool CanKeepPortPath(const std::string& path);

// Saves "COM<number> is `path`" in the settings file: the line of that COM
// name changes, or one is added; every other line and comment stays as it
// was.
void SaveComMapping(int number, const std::string& path);

// Removes the line of COM<number> from the settings file, which then means
// what it means without one; every other line and comment stays. False,
// with the file untouched, when it had none.
bool RemoveComMapping(int number);

}  // namespace vmtr
