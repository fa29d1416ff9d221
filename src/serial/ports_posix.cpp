#include "serial/ports.h"
#include "serial/port_settings.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "os/fileio.h"
#include "text/cp1251.h"

namespace vmtr {

namespace fs = std::filesystem;

namespace {

std::string ReadSmallFile(const fs::path& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// The first line of a text that a device or a process supplies (a USB
// product string, a program's name), as it may be shown: any text at all.
std::string ReadShownText(const fs::path& path) { return Printable(ReadSmallFile(path)); }

// The file a path leads to, links followed; the path itself when it leads
// nowhere.
std::string RealPath(const std::string& path) {
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    return error ? path : real.string();
}

}  // namespace

PortAddress ResolvePort(const std::string& given) {
    if (LooksLikeNetworkAddress(given)) return NetworkAddress(given);
    if (const auto number = ComNumber(given)) {
        const std::string path = ComPortPath(*number);
        const std::string name = ComName(*number);
        const std::optional<TlsSettings> tls = SavedTlsSettings(*number);
        // A COM name that stands for a serial server's port, with the TLS
        // settings saved for it; settings saved for TLS never let a
        // connection in the clear go unnoticed.
        PortAddress address = LooksLikeNetworkAddress(path) ? NetworkAddress(path, name, tls.value_or(TlsSettings{}))
                                                             : PortAddress{name, path};
        if (tls && !address.tls)
            throw std::invalid_argument("not a port: " + name + " has TLS settings in " + PortSettingsPath() +
                                        " but leads to " + Printable(path) +
                                        ", which is no TLS address (rfc2217+tls:// or socket+tls://)");
        return address;
    }
    if (given.find('/') != std::string::npos) return {given, given};
    throw std::invalid_argument("not a port: " + given +
                                " (give a COM number, COMn, a device path, rfc2217://HOST:PORT or socket://HOST:PORT)");
}

namespace {

// The machine's file tree, or a made-up copy of its parts under a folder.
class Tree {
public:
    explicit Tree(const std::string& root) {
        std::error_code error;
        if (!root.empty()) root_ = fs::weakly_canonical(root, error).string();
    }

    // Where the machine's `path` is in this tree.
    fs::path At(const std::string& path) const { return root_ + path; }

    // The machine's path that `path` leads to, links followed; `path`
    // itself when it leads nowhere.
    std::string Resolve(const std::string& path) const {
        const std::string real = RealPath(root_ + path);
        if (root_.empty()) return real;
        return real.rfind(root_ + "/", 0) == 0 ? real.substr(root_.size()) : path;
    }

private:
    std::string root_;
};

bool IsNumber(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

using Holder = std::pair<long, std::string>;

Holder HolderNamed(const Tree& tree, pid_t pid) {
    return {pid, ReadShownText(tree.At("/proc/" + std::to_string(pid) + "/comm"))};
}

using Holders = std::map<std::string, Holder>;  // path -> its holder

// The processes that hold a lock on any of `paths`. /proc/locks names the
// locker of every file, whoever owns the process; waiters ("->") hold
// nothing.
void AddLockHolders(const Tree& tree, const std::vector<std::string>& paths, pid_t skip, Holders& holders) {
    std::vector<std::pair<std::string, struct stat>> files;
    for (const std::string& path : paths)
        if (struct stat st {}; ::stat(tree.At(path).c_str(), &st) == 0) files.emplace_back(path, st);
    if (files.empty()) return;
    std::ifstream locks(tree.At("/proc/locks"));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, file;
        long pid = 0;
        if (!(fields >> id >> kind) || kind == "->") continue;
        if (!(fields >> mode >> access >> pid >> file) || pid <= 0 || pid == skip) continue;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(file.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3) continue;
        for (const auto& [path, st] : files)
            if (major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && inode == st.st_ino &&
                !holders.contains(path))
                holders.emplace(path, HolderNamed(tree, static_cast<pid_t>(pid)));
    }
}

// Calls `visit` with each entry of `folder`; a folder that cannot be read,
// or that goes away while it is read (a process that ends), has no more
// entries. The range-for form would throw out of the middle instead.
template <typename Visit>
void ForEachEntry(const fs::path& folder, Visit visit) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (!visit(*it)) return;
}

// Processes that have any of `paths` open: for each, the first one seen
// with a descriptor that leads there. One walk over every process's
// descriptors, ended once each path has its holder.
void AddOpenHolders(const Tree& tree, const std::vector<std::string>& paths, pid_t skip, Holders& holders) {
    std::multimap<std::string, std::string> wanted;  // the device a path leads to -> the path
    for (const std::string& path : paths) wanted.emplace(tree.Resolve(path), path);
    ForEachEntry(tree.At("/proc"), [&](const fs::directory_entry& process) {
        const std::string name = process.path().filename();
        if (!IsNumber(name) || std::stol(name) == skip) return true;
        // Other users' processes are hidden from us.
        ForEachEntry(process.path() / "fd", [&](const fs::directory_entry& fd) {
            std::error_code gone;
            const auto [first, last] = wanted.equal_range(fs::read_symlink(fd.path(), gone).string());
            if (first == last) return true;
            for (auto it = first; it != last; ++it)
                holders.emplace(it->second, HolderNamed(tree, static_cast<pid_t>(std::stol(name))));
            wanted.erase(first, last);
            return !wanted.empty();
        });
        return !wanted.empty();
    });
}

// The lock holder is the one that keeps others out; a process that merely
// has the port open (a simulator holding its line, say) comes second.
Holders FindHolders(const Tree& tree, const std::vector<std::string>& paths, pid_t skip) {
    Holders holders;
    AddLockHolders(tree, paths, skip, holders);
    std::vector<std::string> rest;
    std::copy_if(paths.begin(), paths.end(), std::back_inserter(rest),
                 [&](const std::string& path) { return !holders.contains(path); });
    if (!rest.empty()) AddOpenHolders(tree, rest, skip, holders);
    return holders;
}

std::optional<Holder> FindHolder(const Tree& tree, const std::string& path, pid_t skip) {
    const Holders holders = FindHolders(tree, {path}, skip);
    if (holders.empty()) return std::nullopt;
    return holders.begin()->second;
}

// The /dev/serial/by-id links: where each leads, and the link.
std::vector<std::pair<std::string, std::string>> StableNames(const Tree& tree) {
    std::vector<std::pair<std::string, std::string>> names;
    ForEachEntry(tree.At("/dev/serial/by-id"), [&](const fs::directory_entry& link) {
        const std::string path = "/dev/serial/by-id/" + link.path().filename().string();
        names.emplace_back(tree.Resolve(path), path);
        return true;
    });
    return names;
}

bool Within(const fs::path& path, const std::string& top) { return path.string().rfind(top + "/", 0) == 0; }

// The driver of a tty's device. Since Linux 6.5 on-board UARTs sit on the
// serial-base bus, whose "port" and "ctrl" drivers say nothing; the UART's
// own driver is above them.
std::string DriverOf(fs::path device, const std::string& top) {
    for (; Within(device, top); device = device.parent_path()) {
        std::error_code none;
        const fs::path driver = fs::read_symlink(device / "driver", none);
        if (none) return "";
        if (driver.parent_path().parent_path().filename() != "serial-base") return driver.filename();
    }
    return "";
}

// Vendor, product and serial number from the USB device above the tty.
void ReadUsbDetails(fs::path device, const std::string& top, SerialPortInfo& port) {
    for (; Within(device, top); device = device.parent_path()) {
        if (!fs::exists(device / "idVendor")) continue;
        port.vendorId = ReadShownText(device / "idVendor");
        port.productId = ReadShownText(device / "idProduct");
        port.manufacturer = ReadShownText(device / "manufacturer");
        port.product = ReadShownText(device / "product");
        port.serial = ReadShownText(device / "serial");
        return;
    }
}

// A tty with a device behind it, present on this machine, as far as sysfs
// tells: virtual terminals and pseudo-terminals have no device, and the
// kernel lists on-board UARTs that are not fitted with type 0 (unknown).
std::optional<SerialPortInfo> SerialPortAt(const Tree& tree, const fs::path& sys, const std::string& top) {
    std::error_code noDevice;
    const fs::path device = fs::canonical(sys / "device", noDevice);
    if (noDevice) return std::nullopt;
    if (fs::exists(sys / "type") && ReadSmallFile(sys / "type") == "0") return std::nullopt;
    SerialPortInfo port;
    port.path = "/dev/" + sys.filename().string();
    if (!fs::exists(tree.At(port.path))) return std::nullopt;  // sysfs of a host, /dev of a container
    port.driver = Printable(DriverOf(device, top));
    ReadUsbDetails(device, top, port);
    return port;
}

}  // namespace

std::optional<std::pair<long, std::string>> WhoHoldsPort(const std::string& path) {
    return FindHolder(Tree(""), path, 0);
}

std::string StableName(const std::string& path, const std::string& root) {
    const Tree tree(root);
    const std::string device = tree.Resolve(path);
    std::string name;
    for (const auto& [leadsTo, link] : StableNames(tree))
        if (leadsTo == device) name = link;
    return name;
}

std::string GroupAdvice(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_gid == 0) return "";
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return "";
    std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    if (::getegid() == st.st_gid || std::find(groups.begin(), groups.end(), st.st_gid) != groups.end()) return "";
    group entry {};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return "";
    return std::string(" (add the user to the ") + found->gr_name + " group)";
}

std::vector<SerialPortInfo> ListSerialPorts(const std::string& root, bool findHolders) {
    const Tree tree(root);
    std::error_code error;
    const std::string top = fs::weakly_canonical(tree.At("/sys"), error).string();
    std::vector<SerialPortInfo> ports;
    ForEachEntry(tree.At("/sys/class/tty"), [&](const fs::directory_entry& entry) {
        if (auto port = SerialPortAt(tree, entry.path(), top)) ports.push_back(std::move(*port));
        return true;
    });
    std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.path < b.path; });

    const auto byId = StableNames(tree);
    std::vector<std::string> paths;
    for (const SerialPortInfo& port : ports) paths.push_back(port.path);
    const Holders holders = findHolders ? FindHolders(tree, paths, ::getpid()) : Holders{};
    const auto saved = SavedComMappings();
    std::vector<std::pair<std::string, std::string>> coms;  // where each COM name leads, the name
    for (int n = 1; n <= MaxComNumber; ++n)
        coms.emplace_back(tree.Resolve(ComMappingFrom(n, saved).path), ComName(n));

    for (SerialPortInfo& port : ports) {
        for (const auto& [device, link] : byId)
            if (device == port.path) port.byId = link;
        port.accessible = ::access(tree.At(port.path).c_str(), R_OK | W_OK) == 0;
        if (const auto holder = holders.find(port.path); holder != holders.end())
            std::tie(port.holderPid, port.holderName) = holder->second;
        for (const auto& [device, name] : coms)
            if (device == port.path) port.comNames.push_back(name);
    }
    return ports;
}

}  // namespace vmtr
