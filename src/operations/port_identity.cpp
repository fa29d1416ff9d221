/*
 * Turns port addresses into the identities that records keep. The machine's serial devices are
 * listed at most once, before the loop, and each local port is then looked up in that list by its
 * resolved device. Network ports keep their address as given and have no adapter details. A failed
 * listing or lookup leaves fields empty instead of raising an error.
 */
#include "operations/port_identity.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "os/fileio.h"
#include "serial/listing/port_list.h"

namespace vmtr {

namespace {

#ifdef _WIN32
bool SameName(const std::string& a, const std::string& b) {
    // The cast matters: toupper is undefined for negative char values other than EOF.
    auto upper = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return upper(x) == upper(y); });
}
#endif

// The listed device `port` leads to, if any.
const SerialPortInfo* Listed(const std::vector<SerialPortInfo>& listed, const PortAddress& port,
                             const std::string& device) {
    for (const SerialPortInfo& info : listed) {
#ifdef _WIN32
        if (SameName(info.path, device)) return &info;
        // A device may carry several COM names, so the name the user gave is tried against each as
        // well as the path.
        for (const std::string& com : info.comNames)
            if (SameName(com, port.name)) return &info;
#else
        (void)port;
        if (info.path == device) return &info;
#endif
    }
    return nullptr;
}

}  // namespace

std::vector<PortIdentity> IdentifyPorts(const std::vector<PortAddress>& ports) {
    std::vector<SerialPortInfo> listed;
    const bool anyLocal =
        std::any_of(ports.begin(), ports.end(), [](const PortAddress& p) { return p.kind == PortKind::Local; });
    // With network ports alone the system is not asked for its devices at all.
    if (anyLocal) {
        try {
            listed = ListSerialPorts("", false);
        } catch (const std::exception&) {
            // Only the path is told then: a record lacks no run for it.
        }
    }
    std::vector<PortIdentity> identities;
    for (const PortAddress& port : ports) {
        PortIdentity identity;
        identity.device = port.path;
        if (port.kind == PortKind::Local) {
#ifndef _WIN32
            std::error_code error;
            // Links are followed before the lookup because Listed compares paths exactly: a by-id
            // link to /dev/ttyUSB0 matches only once resolved. The error_code form does not throw
            // for a missing device, and the given path then stays.
            const auto real = std::filesystem::canonical(FilePath(port.path), error);
            if (!error) identity.device = real.string();
#endif
            // Points into listed, which must not change while info is in use.
            if (const SerialPortInfo* info = Listed(listed, port, identity.device)) {
                identity.byId = info->byId;
                identity.serialNumber = info->serial;
            }
        }
        identities.push_back(std::move(identity));
    }
    return identities;
}

}  // namespace vmtr
