// Linux: what the COM names mean. $VMTR_COMn first, then the user's
// settings file (written by 'vmtr-cli ports --set'), then /dev/ttyS<n-1>;
// and the TLS settings of a COM name that stands for a TLS address.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "serial/names/tls_settings.h"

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

// The keys of a COM name's TLS settings: "COM3.tls-ca=PATH" (the CA file),
// "COM3.tls-fingerprint=SHA256:AB:..." (the pinned certificate),
// "COM3.tls-cert=PATH" and "COM3.tls-key=PATH" (the client certificate and
// its key); see TlsSettings.
inline constexpr std::array<const char*, 4> TlsSettingKeys = {"tls-ca", "tls-fingerprint", "tls-cert", "tls-key"};

// What a settings file holds: COM number to device path (or network
// address), and COM number to its TLS settings.
struct ComSettingsFile {
    std::vector<std::pair<int, std::string>> mappings;
    std::map<int, TlsSettings> tls;
};

// The settings file's text `text`, as read from `file` (named in errors):
// lines "COMn=path" and "COMn.KEY=value" (KEY one of TlsSettingKeys;
// blanks around the parts are allowed), empty lines and "#" comments, with
// LF or CR LF line ends and an optional byte-order mark. Any other line, a
// line holding a control character (a NUL would cut the path short), a
// setting given twice or a fingerprint that is none raises
// PortSettingsError naming the file and the line.
ComSettingsFile ParsePortSettings(const std::string& text, const std::string& file);

// The settings file's mappings, as ParsePortSettings reads them. A settings
// file that is not a regular file (a folder, a FIFO) raises
// PortSettingsError saying so; none at all is no mapping.
std::vector<std::pair<int, std::string>> SavedComMappings();
// The settings file's TLS settings of COM<number>; none when it has none.
std::optional<TlsSettings> SavedTlsSettings(int number);

// Whether `path` can be kept on a line of the settings file: it holds no
// control character (a line end would begin another line) and no blank at
// either end (reading drops them).
bool CanKeepPortPath(const std::string& path);

// What one save changes for a COM name: its device path or address, when
// given, and its TLS settings by key (TlsSettingKeys), a value "" removing
// that setting's line.
struct ComSettingsChange {
    std::optional<std::string> path;
    std::map<std::string, std::string> tls;
};

// Saves `change` for COM<number> in the settings file: the lines of that
// COM name's settings change, or are added after its others; every other
// line and comment stays as it was. Saves from several programs at once
// take turns (a lock on "ports.conf.lock" beside the file), each reading
// the file as the one before left it; each save replaces the file whole.
// Raises PortSettingsError: a value that cannot be kept, an unknown key, a
// fingerprint that is none, a file that cannot be read or written.
void SaveComSettings(int number, const ComSettingsChange& change);

// Saves "COM<number> is `path`" (SaveComSettings).
void SaveComMapping(int number, const std::string& path);

// Removes the line of COM<number> from the settings file, which then means
// what it means without one; every other line and comment stays. False,
// with the file untouched, when it had none.
bool RemoveComMapping(int number);

}  // namespace vmtr
