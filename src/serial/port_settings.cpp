/*
 * Reads the user's settings file into pairs of COM number and path, rewrites it whole when one
 * changes, and answers lookups from the environment, those pairs or a computed default. Nothing is
 * cached: ComPortMapping reads the file each time, so a saved mapping counts from the next lookup.
 * A caller with many numbers to look up reads the pairs once and passes them to ComMappingFrom.
 */
#include "serial/port_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "os/fileio.h"
#include "serial/ports.h"

namespace vmtr {

namespace fs = std::filesystem;

std::string PortSettingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty value is passed over, as if the variable were not set.
    if (config && *config == '/') return std::string(config) + "/vmtr/ports.conf";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/vmtr/ports.conf";
}

std::vector<std::pair<int, std::string>> SavedComMappings() {
    constexpr size_t MaxSettingsBytes = 64 * 1024;  // a line per COM name
    std::vector<std::pair<int, std::string>> mappings;
    const std::string file = PortSettingsPath();
    std::string text;
    try {
        text = ReadFileUpTo(file, MaxSettingsBytes);
    } catch (const EInOutError& e) {
        // No file (or no folder) yet is no mapping; a file that cannot be
        // read must not quietly turn COM1 into another device.
        if (e.ErrorCode == ENOENT || e.ErrorCode == ENOTDIR) return mappings;
        throw EPortSettingsError("Error reading the port settings " + file + ": " + e.what(), e.ErrorCode);
    }
    if (text.size() > MaxSettingsBytes)
        throw EPortSettingsError("Error reading the port settings " + file + ": larger than 64 KB", EFBIG);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        // The heading SaveComMapping writes has a '=' too, but the text before it is no COM
        // number, so it is dropped here.
        const auto number = ComNumber(line.substr(0, equals));
        // Split at the first '=' only, so a path may hold more of them: "COM3=/dev/a=b" gives 3
        // and "/dev/a=b".
        const std::string path = line.substr(equals + 1);
        if (number && !path.empty()) mappings.emplace_back(*number, path);
    }
    return mappings;
}

void SaveComMapping(int number, const std::string& path) {
    // Read before anything is written: a file that cannot be read raises here and stays as it was.
    // Lines that are no mapping are not carried over.
    auto mappings = SavedComMappings();
    std::erase_if(mappings, [&](const auto& m) { return m.first == number; });
    mappings.emplace_back(number, path);
    std::sort(mappings.begin(), mappings.end());
    std::string text = "# COM names for vmtr-config and vmtr-cli: COMn=device path\n";
    for (const auto& [n, p] : mappings) text += ComName(n) + "=" + p + "\n";
    const fs::path file = PortSettingsPath();
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    ReplaceWholeFile(file.string(), text);
}

ComMapping ComMappingFrom(int number, const std::vector<std::pair<int, std::string>>& saved) {
    const std::string var = "VMTR_COM" + std::to_string(number);
    // A variable set to nothing counts as not set.
    if (const char* path = std::getenv(var.c_str()); path && *path) return {path, ComMapping::Environment};
    // When a number stands in the file twice, the first line wins.
    for (const auto& [n, path] : saved)
        if (n == number) return {path, ComMapping::SettingsFile};
    // COM names count from 1 and ttyS devices from 0: COM1 is /dev/ttyS0.
    return {"/dev/ttyS" + std::to_string(number - 1), ComMapping::Default};
}

ComMapping ComPortMapping(int number) { return ComMappingFrom(number, SavedComMappings()); }

std::string ComPortPath(int number) { return ComPortMapping(number).path; }

}  // namespace vmtr
