#include "serial/ports.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "cfgfile/fileio.h"

namespace vmtr {

namespace fs = std::filesystem;

namespace {

constexpr int MaxComNumber = 99;

std::string ReadSmallFile(const fs::path& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// The file a path leads to, links followed; the path itself when it leads
// nowhere.
std::string RealPath(const std::string& path) {
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    return error ? path : real.string();
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::optional<int> ComNumber(const std::string& spec) {
    std::string digits = spec;
    if (Upper(spec).rfind("COM", 0) == 0) digits = spec.substr(3);
    if (digits.empty() || digits.size() > 2 || digits[0] == '0') return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return std::stoi(digits);
}

PortAddress ResolvePort(const std::string& spec) {
    if (const auto number = ComNumber(spec)) return {"COM" + std::to_string(*number), ComPortPath(*number)};
    if (spec.find('/') != std::string::npos) return {spec, spec};
    throw std::invalid_argument("not a port: " + spec + " (give a COM number, COMn or a device path)");
}

std::string PortSettingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return std::string(config) + "/vmtr/ports.conf";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/vmtr/ports.conf";
}

std::vector<std::pair<int, std::string>> SavedComMappings() {
    std::vector<std::pair<int, std::string>> mappings;
    std::string text;
    try {
        text = ReadFileUpTo(PortSettingsPath(), 64 * 1024);
    } catch (const EInOutError&) {
        return mappings;  // no settings yet
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const auto number = ComNumber(line.substr(0, equals));
        const std::string path = line.substr(equals + 1);
        if (number && !path.empty()) mappings.emplace_back(*number, path);
    }
    return mappings;
}

void SaveComMapping(int number, const std::string& path) {
    auto mappings = SavedComMappings();
    std::erase_if(mappings, [&](const auto& m) { return m.first == number; });
    mappings.emplace_back(number, path);
    std::sort(mappings.begin(), mappings.end());
    std::string text = "# COM names for vmtr-config and vmtr-cli: COMn=device path\n";
    for (const auto& [n, p] : mappings) text += "COM" + std::to_string(n) + "=" + p + "\n";
    const fs::path file = PortSettingsPath();
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    ReplaceWholeFile(file.string(), text);
}

std::string ComPortPath(int number) {
    const std::string var = "VMTR_COM" + std::to_string(number);
    if (const char* path = std::getenv(var.c_str()); path && *path) return path;
    for (const auto& [n, path] : SavedComMappings())
        if (n == number) return path;
    return "/dev/ttyS" + std::to_string(number - 1);
}

std::optional<std::pair<pid_t, std::string>> PortHolder(const std::string& path) {
    const std::string device = RealPath(path);
    const pid_t self = ::getpid();
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename();
        if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) continue;
        const pid_t pid = std::stoi(name);
        if (pid == self) continue;
        std::error_code noAccess;  // other users' processes are hidden from us
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", noAccess)) {
            std::error_code gone;
            if (fs::read_symlink(fd.path(), gone).string() == device)
                return std::make_pair(pid, ReadSmallFile(process.path() / "comm"));
        }
    }
    return std::nullopt;
}

std::vector<SerialPortInfo> ListSerialPorts() {
    std::vector<SerialPortInfo> ports;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/sys/class/tty", error)) {
        const fs::path sys = entry.path();
        std::error_code noDevice;
        // Virtual terminals and pseudo-terminals have no device behind them.
        const fs::path device = fs::canonical(sys / "device", noDevice);
        if (noDevice) continue;
        SerialPortInfo port;
        port.path = "/dev/" + sys.filename().string();
        port.driver = fs::read_symlink(sys / "device" / "driver", noDevice).filename().string();
        // The kernel lists on-board UARTs that are not fitted; their type is 0.
        if (fs::exists(sys / "type") && ReadSmallFile(sys / "type") == "0") continue;
        for (fs::path up = device; up != up.root_path(); up = up.parent_path()) {
            if (!fs::exists(up / "idVendor")) continue;
            port.vendorId = ReadSmallFile(up / "idVendor");
            port.productId = ReadSmallFile(up / "idProduct");
            port.manufacturer = ReadSmallFile(up / "manufacturer");
            port.product = ReadSmallFile(up / "product");
            port.serial = ReadSmallFile(up / "serial");
            break;
        }
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    for (SerialPortInfo& port : ports) {
        for (const auto& link : fs::directory_iterator("/dev/serial/by-id", error))
            if (RealPath(link.path().string()) == port.path) port.byId = link.path().string();
        port.accessible = ::access(port.path.c_str(), R_OK | W_OK) == 0;
        if (const auto holder = PortHolder(port.path)) std::tie(port.holderPid, port.holderName) = *holder;
        for (int n = 1; n <= MaxComNumber; ++n)
            if (RealPath(ComPortPath(n)) == port.path) port.comNames.push_back("COM" + std::to_string(n));
    }
    return ports;
}

}  // namespace vmtr
