#include "serial/names/port_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include "os/fileio.h"
#include "serial/names/port_address.h"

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
// that looks a COM name up. (A folder fails to be read as a file.)
std::string ReadSettingsText(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        SettingsError(file, "not a regular file", EINVAL);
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

// One line of the settings file: where it stands in the text (without its
// CR LF or LF) and the mapping it holds, none for an empty or comment line.
struct SettingsLine {
    size_t begin, end;
    std::optional<std::pair<int, std::string>> mapping;
};

// The settings file's lines: "COMn = path" with blanks anywhere around its
// parts, empty lines and "#" comments, with CR LF or LF line ends, after a
// byte-order mark or not. Any other line, and a COM name given twice, is an
// error naming the line: a mapping passed over would quietly send COMn to
// another device.
std::vector<SettingsLine> ParseSettings(const std::string& text, const std::string& file) {
    std::vector<SettingsLine> lines;
    std::map<int, size_t> seen;  // COM number -> its line
    size_t at = std::string_view(text).starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (size_t number = 1; at < text.size(); ++number) {
        const size_t lf = std::min(text.find('\n', at), text.size());
        const size_t end = lf > at && text[lf - 1] == '\r' ? lf - 1 : lf;
        SettingsLine line{at, end, std::nullopt};
        at = lf + 1;
        const std::string_view body = Trimmed(std::string_view(text).substr(line.begin, end - line.begin));
        const auto wrong = [&](const std::string& what) {
            SettingsError(file, "line " + std::to_string(number) + ": " + what, EINVAL);
        };
        if (!body.empty() && body.front() != '#') {
            const size_t equals = body.find('=');
            if (equals == std::string_view::npos) wrong("not COMn=device path, nor a comment");
            const std::string name(Trimmed(body.substr(0, equals)));
            const std::string path(Trimmed(body.substr(equals + 1)));
            const auto com = ComNumber(name);
            if (!com) wrong("no COM name (COM1 to COM99) before \"=\"");
            if (path.empty()) wrong(ComName(*com) + " has no device path");
            if (const auto [earlier, added] = seen.emplace(*com, number); !added)
                wrong(ComName(*com) + " is given again (first on line " + std::to_string(earlier->second) + ")");
            line.mapping.emplace(*com, path);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

std::vector<std::pair<int, std::string>> SavedComMappings() {
    const std::string file = PortSettingsPath();
    std::vector<std::pair<int, std::string>> mappings;
    for (const SettingsLine& line : ParseSettings(ReadSettingsText(file), file))
        if (line.mapping) mappings.push_back(*line.mapping);
    return mappings;
}

bool CanKeepPortPath(const std::string& path) {
    const bool control = std::any_of(path.begin(), path.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
    return !path.empty() && !control && Trimmed(path) == path;
}

namespace {

// Sets COM<number> to `path`, or with none removes its line; every other
// line and comment stays as it was. Returns whether the file had a line for it.
bool ChangeComMapping(int number, const std::optional<std::string>& path) {
    const std::string file = PortSettingsPath();
    if (path && !CanKeepPortPath(*path))
        throw PortSettingsError("The port settings " + file + " cannot keep a device path with a control "
                                 "character or a blank at either end", EINVAL);
    std::string text = ReadSettingsText(file);
    const std::vector<SettingsLine> lines = ParseSettings(text, file);
    const auto found = std::find_if(lines.begin(), lines.end(), [&](const SettingsLine& line) {
        return line.mapping && line.mapping->first == number;
    });
    const bool had = found != lines.end();
    if (!path && !had) return false;  // nothing to remove: the file stays as it is
    const std::string entry = path ? ComName(number) + "=" + *path : "";
    if (had && path) {
        text.replace(found->begin, found->end - found->begin, entry);
    } else if (had) {
        // The line goes with its line end.
        const size_t lf = text.find('\n', found->end);
        text.erase(found->begin, (lf == std::string::npos ? text.size() : lf + 1) - found->begin);
    } else {
        if (text.empty()) text = kHeader;
        if (!text.ends_with('\n')) text += '\n';
        text += entry + "\n";
    }
    std::error_code error;
    fs::create_directories(fs::path(file).parent_path(), error);
    try {
        ReplaceWholeFile(file, text);
    } catch (const FileError& e) {
        throw PortSettingsError("Error writing the port settings " + file + ": " + e.what(), e.errorCode);
    }
    return had;
}

}  // namespace

void SaveComMapping(int number, const std::string& path) { (void)ChangeComMapping(number, path); }

bool RemoveComMapping(int number) { return ChangeComMapping(number, std::nullopt); }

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
