#include "serial/names/port_settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include "os/fd.h"
#include "os/fileio.h"
#include "serial/names/port_address.h"
#include "text/cp1251.h"

namespace vmtr {

namespace fs = std::filesystem;

std::string PortSettingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return std::string(config) + "/vmtr/ports.conf";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/vmtr/ports.conf";
}

namespace {

constexpr size_t MaxSettingsBytes = 64 * 1024;  // a line per COM name
constexpr char kHeader[] = "# COM names for vmtr-config and vmtr-cli: COMn=device path\n";

[[noreturn]] void SettingsError(const std::string& file, const std::string& what, int code) {
    throw PortSettingsError("Error reading the port settings " + file + ": " + what, code);
}

// The settings file's text; "" when there is none yet. Only a regular file
// is read: a FIFO or a device in its place would hold up every program
// that looks a COM name up.
std::string ReadSettingsText(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) SettingsError(file, "a folder, not a file", EISDIR);
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) SettingsError(file, "not a regular file", EINVAL);
    std::string text;
    try {
        text = ReadFileUpTo(file, MaxSettingsBytes);
    } catch (const FileError& e) {
        // No file (or no folder) yet is no mapping; a file that cannot be
        // read must not quietly turn COM1 into another device.
        if (e.errorCode == ENOENT || e.errorCode == ENOTDIR) return "";
        SettingsError(file, e.what(), e.errorCode);
    }
    if (text.size() > MaxSettingsBytes) SettingsError(file, "larger than 64 KB", EFBIG);
    return text;
}

std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// One line of the settings file: where it stands in the text (without its
// CR LF or LF), and the setting it holds: a COM number and its key ("" for
// the device path), none for an empty or comment line.
struct SettingsLine {
    size_t begin, end;
    int com = 0;
    std::string key, value;
};

// "COM3" for COM3's path, "COM3.tls-ca" for one of its TLS settings.
std::string SettingName(int com, const std::string& key) { return ComName(com) + (key.empty() ? "" : "." + key); }

bool IsTlsKey(const std::string& key) {
    return std::any_of(TlsSettingKeys.begin(), TlsSettingKeys.end(), [&](const char* k) { return key == k; });
}

// Why `value` cannot be the value of `key` ("" when it can).
std::string ValueFault(const std::string& key, const std::string& value) {
    if (key != "tls-fingerprint") return "";
    try {
        (void)ParseFingerprint(value);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// The settings file's lines: "COMn = path" and "COMn.KEY = value" with
// blanks anywhere around their parts, empty lines and "#" comments, with CR
// LF or LF line ends, after a byte-order mark or not. Any other line, and a
// setting given twice, is an error naming the line: a setting passed over
// would quietly send COMn to another device, or trust another server.
std::vector<SettingsLine> ParseSettings(const std::string& text, const std::string& file) {
    std::vector<SettingsLine> lines;
    std::map<std::string, size_t> seen;  // setting -> its line
    size_t at = std::string_view(text).starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (size_t number = 1; at < text.size(); ++number) {
        const size_t lf = std::min(text.find('\n', at), text.size());
        const size_t end = lf > at && text[lf - 1] == '\r' ? lf - 1 : lf;
        SettingsLine line{at, end, 0, {}, {}};
        at = lf + 1;
        const std::string_view whole = std::string_view(text).substr(line.begin, end - line.begin);
        const std::string_view body = Trimmed(whole);
        const auto wrong = [&](const std::string& what) {
            SettingsError(file, "line " + std::to_string(number) + ": " + what, EINVAL);
        };
        if (std::any_of(whole.begin(), whole.end(), [](unsigned char c) { return IsControl(c); }))
            wrong("holds a control character: " + Printable(whole));
        if (!body.empty() && body.front() != '#') {
            const size_t equals = body.find('=');
            if (equals == std::string_view::npos) wrong("not COMn=device path, nor a comment");
            const std::string name(Trimmed(body.substr(0, equals)));
            const size_t dot = name.find('.');
            const auto com = ComNumber(name.substr(0, dot));
            if (!com) wrong("no COM name (COM1 to COM99) before \"=\"");
            line.com = *com;
            line.key = dot == std::string::npos ? "" : name.substr(dot + 1);
            line.value = Trimmed(body.substr(equals + 1));
            // Blanks around the parts, but no tab inside a value, which no
            // save could keep.
            if (line.value.find('\t') != std::string::npos) wrong("holds a control character: " + Printable(whole));
            const std::string setting = SettingName(line.com, line.key);
            if (!line.key.empty() && !IsTlsKey(line.key))
                wrong(ComName(*com) + "." + Printable(line.key) + " is no setting (" + ComName(*com) +
                      ".tls-ca, .tls-fingerprint, .tls-cert or .tls-key)");
            if (line.value.empty())
                wrong(setting + (line.key.empty() ? " has no device path" : " has no value"));
            if (const std::string fault = ValueFault(line.key, line.value); !fault.empty()) wrong(fault);
            if (const auto [earlier, added] = seen.emplace(setting, number); !added)
                wrong(setting + " is given again (first on line " + std::to_string(earlier->second) + ")");
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

void SetTls(TlsSettings& tls, const std::string& key, const std::string& value) {
    if (key == "tls-ca") tls.caFile = value;
    if (key == "tls-fingerprint") tls.fingerprint = value;
    if (key == "tls-cert") tls.certFile = value;
    if (key == "tls-key") tls.keyFile = value;
}

// Holds the settings file's lock ("FILE.lock" beside it) while it lives:
// one save at a time reads, changes and replaces the file.
class SettingsLock {
public:
    explicit SettingsLock(const std::string& file) {
        const std::string lock = file + ".lock";
        fd_.reset(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd_.valid())
            throw PortSettingsError("Error writing the port settings " + file + ": its lock " + lock +
                                        " cannot be opened: " + ErrnoText(errno),
                                    errno);
        if (RetryOnEintr([&] { return ::flock(fd_.get(), LOCK_EX); }) != 0)
            throw PortSettingsError("Error writing the port settings " + file + ": its lock " + lock +
                                        " cannot be taken: " + ErrnoText(errno),
                                    errno);
    }

private:
    UniqueFd fd_;  // closing it gives the lock up
};

}  // namespace

ComSettingsFile ParsePortSettings(const std::string& text, const std::string& file) {
    ComSettingsFile settings;
    for (const SettingsLine& line : ParseSettings(text, file)) {
        if (line.com == 0) continue;
        if (line.key.empty()) settings.mappings.emplace_back(line.com, line.value);
        else SetTls(settings.tls[line.com], line.key, line.value);
    }
    return settings;
}

std::vector<std::pair<int, std::string>> SavedComMappings() {
    const std::string file = PortSettingsPath();
    return ParsePortSettings(ReadSettingsText(file), file).mappings;
}

std::optional<TlsSettings> SavedTlsSettings(int number) {
    const std::string file = PortSettingsPath();
    const ComSettingsFile settings = ParsePortSettings(ReadSettingsText(file), file);
    if (const auto found = settings.tls.find(number); found != settings.tls.end()) return found->second;
    return std::nullopt;
}

bool CanKeepPortPath(const std::string& path) {
    const bool control = std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
    return !path.empty() && !control && Trimmed(path) == path;
}

void SaveComSettings(int number, const ComSettingsChange& change) {
    const std::string file = PortSettingsPath();
    const auto refuse = [&](const std::string& what) {
        throw PortSettingsError("The port settings " + file + " cannot keep " + what, EINVAL);
    };
    std::vector<std::pair<std::string, std::string>> wanted;  // key ("" for the path), value ("" to remove)
    if (change.path) {  // "" removes it
        if (!change.path->empty() && !CanKeepPortPath(*change.path))
            refuse("a device path with a control character or a blank at either end");
        wanted.emplace_back("", *change.path);
    }
    for (const auto& [key, value] : change.tls) {
        if (!IsTlsKey(key)) refuse(ComName(number) + "." + Printable(key) + ": it is no setting");
        if (!value.empty() && !CanKeepPortPath(value))
            refuse(ComName(number) + "." + key + " with a control character or a blank at either end");
        if (const std::string fault = ValueFault(key, value); !value.empty() && !fault.empty()) refuse(fault);
        wanted.emplace_back(key, value);
    }
    std::error_code error;
    fs::create_directories(fs::path(file).parent_path(), error);
    const SettingsLock lock(file);
    std::string text = ReadSettingsText(file);
    for (const auto& setting : wanted) {
        const std::string& key = setting.first;
        const std::string& value = setting.second;
        const std::vector<SettingsLine> lines = ParseSettings(text, file);
        const auto found = std::find_if(lines.begin(), lines.end(),
                                        [&](const SettingsLine& l) { return l.com == number && l.key == key; });
        const std::string entry = value.empty() ? "" : SettingName(number, key) + "=" + value;
        if (found != lines.end()) {
            // The one line of that setting changes, or goes with its line end.
            const size_t end = entry.empty() ? std::min(text.find('\n', found->end), text.size() - 1) + 1 : found->end;
            text.replace(found->begin, end - found->begin, entry);
            continue;
        }
        if (entry.empty()) continue;
        // After the COM name's other lines, else at the end.
        const auto last = std::find_if(lines.rbegin(), lines.rend(), [&](const SettingsLine& l) { return l.com == number; });
        if (last != lines.rend()) {
            const size_t lf = text.find('\n', last->end);
            const std::string ending = lf != std::string::npos && lf > last->end ? "\r\n" : "\n";
            text.insert(lf == std::string::npos ? text.size() : lf + 1, (lf == std::string::npos ? "\n" : "") + entry + ending);
            continue;
        }
        if (text.empty()) text = kHeader;
        if (!text.ends_with('\n')) text += '\n';
        text += entry + "\n";
    }
    try {
        ReplaceWholeFile(file, text);
    } catch (const FileError& e) {
        throw PortSettingsError("Error writing the port settings " + file + ": " + e.what(), e.errorCode);
    }
}

void SaveComMapping(int number, const std::string& path) { SaveComSettings(number, {path, {}}); }

bool RemoveComMapping(int number) {
    const std::string file = PortSettingsPath();
    const std::vector<SettingsLine> lines = ParseSettings(ReadSettingsText(file), file);
    if (std::none_of(lines.begin(), lines.end(), [&](const SettingsLine& l) { return l.com == number; })) return false;
    ComSettingsChange change{"", {}};
    for (const char* key : TlsSettingKeys) change.tls[key] = "";  // its TLS settings go with it
    SaveComSettings(number, change);
    return true;
}

ComMapping ComMappingFrom(int number, const std::vector<std::pair<int, std::string>>& saved) {
    const std::string var = "VMTR_COM" + std::to_string(number);
    if (const char* path = std::getenv(var.c_str()); path && *path) return {path, ComMapping::Environment};
    for (const auto& [n, path] : saved)
        if (n == number) return {path, ComMapping::SettingsFile};
    return {"/dev/ttyS" + std::to_string(number - 1), ComMapping::Default};
}

ComMapping ComPortMapping(int number) { return ComMappingFrom(number, SavedComMappings()); }

std::string ComPortPath(int number) { return ComPortMapping(number).path; }

}  // namespace vmtr
