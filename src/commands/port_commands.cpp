// The ports command: the machine's serial devices, what the COM names
// lead to, and (Linux) keeping a COM name.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>

#include "app/port_choices.h"
#include "commands/commands.h"
#include "serial/listing/port_list.h"
#include "text/cp1251.h"
#ifndef _WIN32
#include "serial/names/port_settings.h"
#endif

namespace vmtr::commands {

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
std::string AccessText(const SerialPortInfo& port) {
    return port.accessible ? "you may open it" : "you may not open it" + GroupAdvice(port.path);
}

// Where COM<number> leads and why.
std::string ComLine(int number) {
    const std::string name = ComName(number);
    const ComMapping mapping = ComPortMapping(number);
    const std::string source = mapping.source == ComMapping::Environment    ? "from VMTR_" + name
                               : mapping.source == ComMapping::SettingsFile ? "from " + PortSettingsPath()
                                                                            : "default";
    std::error_code error;
    const bool present = LooksLikeNetworkAddress(mapping.path) || fs::exists(mapping.path, error);
    std::string tls;  // what a TLS address trusts, as kept with the COM name
    if (const std::optional<TlsSettings> kept = SavedTlsSettings(number)) {
        if (!kept->caFile.empty()) tls += "; TLS: trusts " + Printable(kept->caFile);
        if (!kept->fingerprint.empty()) tls += "; TLS: pinned";
        if (!kept->certFile.empty()) tls += "; TLS client certificate " + Printable(kept->certFile);
    }
    return "  " + name + " = " + Printable(mapping.path) + "  (" + source + (present ? "" : "; no such device now") +
           tls + ")";
}

std::vector<int> ComNumbersInUse() {
    std::vector<int> numbers = {1, 2};
    for (const auto& [n, path] : SavedComMappings()) numbers.push_back(n);
    for (int n = 1; n <= MaxComNumber; ++n)
        if (std::getenv(("VMTR_COM" + std::to_string(n)).c_str())) numbers.push_back(n);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

// A device by its path, with the COM names that lead to it.
std::string PortHeading(const SerialPortInfo& port) {
    std::string head = Printable(port.path);
    for (const std::string& com : port.comNames) head += "  " + com;
    return head;
}

std::string PortState(const SerialPortInfo& port) {
    std::string state = "    ";
    if (!port.driver.empty()) state += "driver " + port.driver + "; ";
    state += port.holderPid ? "in use by " + port.holderName + " (pid " + std::to_string(port.holderPid) + ")"
                            : "not in use";
    return state + "; " + AccessText(port);
}

void PrintComNames(std::ostream& out, size_t devices) {
    out << "COM names (VMTR_COMn, else the settings file, else /dev/ttyS<n-1>):\n";
    for (int number : ComNumbersInUse()) out << ComLine(number) << "\n";
    out << devices << " serial device" << (devices == 1 ? "" : "s")
        << " found; vmtr-cli ports --set COMn PATH keeps a COM name in " << PortSettingsPath() << "\n";
}
#else
// Windows names its ports itself: a port by its COM name and what Windows
// calls the device.
std::string PortHeading(const SerialPortInfo& port) {
    std::string head = port.comNames.empty() ? port.path : port.comNames.front();
    if (!port.friendlyName.empty()) head += "  " + port.friendlyName;
    return head;
}

std::string PortState(const SerialPortInfo& port) { return "    driver " + (port.driver.empty() ? "unknown" : port.driver); }

void PrintComNames(std::ostream& out, size_t ports) { out << ports << " COM port" << (ports == 1 ? "" : "s") << " found\n"; }
#endif

Json PortJson(const SerialPortInfo& port) {
    Json object = {{"type", "port"},
                   {"path", port.path},
                   {"by_id", TextOrNull(port.byId)},
                   {"com_names", port.comNames},
                   {"driver", TextOrNull(port.driver)},
                   {"friendly_name", TextOrNull(port.friendlyName)},
                   {"vendor_id", TextOrNull(port.vendorId)},
                   {"product_id", TextOrNull(port.productId)},
                   {"manufacturer", TextOrNull(port.manufacturer)},
                   {"product", TextOrNull(port.product)},
                   {"serial_number", TextOrNull(port.serial)}};
#ifdef _WIN32
    object["in_use_by"] = nullptr;
    object["accessible"] = nullptr;
#else
    object["in_use_by"] =
        port.holderPid ? Json{{"pid", port.holderPid}, {"program", port.holderName}} : Json(nullptr);
    object["accessible"] = port.accessible;
#endif
    return object;
}

#ifndef _WIN32
Json ComJson(int number) {
    const ComMapping mapping = ComPortMapping(number);
    std::error_code error;
    return {{"type", "com"},
            {"name", ComName(number)},
            {"path", mapping.path},
            {"source", mapping.source == ComMapping::Environment    ? "environment"
                       : mapping.source == ComMapping::SettingsFile ? "settings file"
                                                                    : "default"},
            {"present", LooksLikeNetworkAddress(mapping.path) || fs::exists(mapping.path, error)}};
}
#endif

int ListPorts(std::ostream& out, JsonOutput* json) {
    const std::vector<SerialPortInfo> ports = ListSerialPorts();
    for (const SerialPortInfo& port : ports) {
        out << PortHeading(port) << "\n";
        if (!port.byId.empty()) out << "    stable name: " << Printable(port.byId) << "\n";
        if (!port.vendorId.empty()) {
            std::string usb = "    USB " + port.vendorId + ":" + port.productId;
            for (const std::string* text : {&port.manufacturer, &port.product})
                if (!text->empty()) usb += "  " + *text;
            if (!port.serial.empty()) usb += "  serial " + port.serial;
            out << usb << "\n";
        }
        out << PortState(port) << "\n";
    }
    if (ports.empty()) out << "No serial devices found.\n";
    out << "The configurator's port choice:";
    for (const PortChoice& choice : PortChoices(ports)) out << "  " << choice.item;
    out << "\n";
    PrintComNames(out, ports.size());
    if (json) {
        for (const SerialPortInfo& port : ports) json->Write(PortJson(port));
#ifndef _WIN32
        for (int number : ComNumbersInUse()) json->Write(ComJson(number));
#endif
    }
    return 0;
}

#ifndef _WIN32
int ComNumberOf(const std::string& com) {
    const auto number = ComNumber(com);
    if (!number) throw UsageError("not a COM name: " + com + " (COM1 to COM99)");
    return *number;
}

void NoteEnvironment(std::ostream& out, const std::string& name) {
    if (const char* env = std::getenv(("VMTR_" + name).c_str()); env && *env)
        out << "note: VMTR_" << name << "=" << env << " is set and comes first while it is\n";
}

int SetPort(std::ostream& out, const std::string& com, const std::string& given, const TlsSettings& tls) {
    const int number = ComNumberOf(com);
    if (!CanKeepPortPath(given))
        throw UsageError("a device path to keep holds no control character and no blank at either end");
    const bool network = LooksLikeNetworkAddress(given);
    if (network) {
        PortAddress address;
        try {
            address = NetworkAddress(given);
        } catch (const std::invalid_argument& e) {
            throw UsageError(e.what());
        }
        if (!address.tls && tls != TlsSettings{})
            throw UsageError("the --tls-* options are for rfc2217+tls:// and socket+tls:// addresses; " + given +
                             " is in the clear");
    } else if (tls != TlsSettings{}) {
        throw UsageError("the --tls-* options are for rfc2217+tls:// and socket+tls:// addresses, not a device path");
    } else if (given.find('/') == std::string::npos) {
        throw UsageError("not a device path: " + given +
                         " (e.g. /dev/ttyUSB0, /dev/serial/by-id/... or rfc2217://HOST:PORT)");
    }
    // Relative paths would mean something else in every other folder.
    const std::string path = network ? given : fs::absolute(given).lexically_normal().string();
    const std::string name = ComName(number);
    std::error_code error;
    if (!network && !fs::exists(path, error)) out << "note: " << path << " does not exist now\n";
    if (const std::string byId = network ? "" : StableName(path); !byId.empty() && byId != path)
        out << "note: " << path << " can change with the order adapters are plugged in; " << byId
            << " stays: vmtr-cli ports --set " << name << " " << byId << "\n";
    // The COM name's settings are what this gives: TLS settings it had
    // before and gives no more go.
    SaveComSettings(number, {path,
                             {{"tls-ca", tls.caFile},
                              {"tls-fingerprint", tls.fingerprint},
                              {"tls-cert", tls.certFile},
                              {"tls-key", tls.keyFile}}});
    NoteEnvironment(out, name);
    out << name << " is now " << path << " (kept in " << PortSettingsPath() << ")\n";
    return 0;
}

int UnsetPort(std::ostream& out, const std::string& com) {
    const int number = ComNumberOf(com);
    const std::string name = ComName(number);
    if (RemoveComMapping(number))
        out << name << " is no longer kept in " << PortSettingsPath() << "; it is " << Printable(ComPortPath(number))
            << " now\n";
    else
        out << name << " was not kept in " << PortSettingsPath() << "; nothing changed\n";
    NoteEnvironment(out, name);
    return 0;
}
#endif

}  // namespace

#ifndef _WIN32
namespace {

// A change of the COM names: its lines for a person, and with --json the
// last of them as the result's message, the notes before it apart.
int Changed(const Invocation& run, const std::function<int(std::ostream&)>& change) {
    std::ostringstream said;
    const int status = change(said);
    run.text << said.str();
    if (run.json) {
        std::vector<std::string> lines;
        std::istringstream read(said.str());
        for (std::string line; std::getline(read, line);) lines.push_back(line);
        Json object = ResultJson(run.command, "ok", lines.empty() ? "" : lines.back(), status);
        if (lines.size() > 1) object["notes"] = std::vector<std::string>(lines.begin(), lines.end() - 1);
        run.json->Write(object);
    }
    return status;
}

}  // namespace
#endif

int Ports(const Invocation& run) {
    const std::vector<std::string> set = run.line.Values("set"), unset = run.line.Values("unset");
    const auto& operands = run.operands;
    const bool tlsGiven = TlsOptionsOf(run.line) != TlsSettings{};
    if (set.empty() && unset.empty()) {
        if (!operands.empty()) throw UsageError("extra operand " + operands.front());
        if (tlsGiven) throw UsageError("the --tls-* options go with ports --set COMn ADDRESS");
        return ListPorts(run.text, run.json);
    }
#ifdef _WIN32
    throw UsageError("option --" + std::string(set.empty() ? "unset" : "set") +
                     " is for Linux: on Windows the COM names are Windows' own (Device Manager)");
#else
    if (!set.empty() && !unset.empty()) throw UsageError("options --set and --unset exclude each other");
    if (set.size() > 1 || unset.size() > 1)
        throw UsageError("option --" + std::string(set.empty() ? "unset" : "set") + " is given more than once");
    if (!unset.empty()) {
        if (!operands.empty()) throw UsageError("extra operand " + operands.front());
        if (tlsGiven) throw UsageError("the --tls-* options go with ports --set COMn ADDRESS");
        return Changed(run, [&](std::ostream& out) { return UnsetPort(out, unset.front()); });
    }
    if (operands.empty()) throw UsageError("missing operand: vmtr-cli ports --set COMn PATH");
    if (operands.size() > 1) throw UsageError("extra operand " + operands[1]);
    const TlsSettings tls = TlsOptionsOf(run.line);
    return Changed(run, [&](std::ostream& out) { return SetPort(out, set.front(), operands.front(), tls); });
#endif
}

}  // namespace vmtr::commands
