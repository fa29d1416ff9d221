// The history command: the journal of runs on devices, as a person reads
// it or as JSON.
#include <deque>
#include <filesystem>
#include <ostream>

#include "commands/commands.h"
#include "os/fileio.h"
#include "text/cp1251.h"

namespace vmtr::commands {

namespace fs = std::filesystem;

namespace {

// The device a port name leads to now, "" for none.
std::string DeviceOf(const std::string& port) {
    try {
        const PortAddress address = ResolvePort(port);
        if (address.kind != PortKind::Local) return address.path;
        std::error_code error;
        const fs::path real = fs::canonical(FilePath(address.path), error);
        return error ? address.path : real.string();
    } catch (const std::exception&) {
        return "";
    }
}

// Whether a record is of the port the user asks for: named so then, or
// leading to the same device, by its path or stable name.
bool OfPort(const JournalRecord& record, const std::string& asked, const std::string& askedDevice) {
    if (record.port == asked || record.device == asked || (!record.byId.empty() && record.byId == asked)) return true;
    if (askedDevice.empty()) return false;
    return record.device == askedDevice || (!record.byId.empty() && DeviceOf(record.byId) == askedDevice) ||
           DeviceOf(record.port) == askedDevice;
}

// "2026-11-01 12:34:56Z  op@rack7  vmtr-cli program  COM1 (/dev/ttyUSB0, serial A1B2C3)  ok  MESSAGE".
std::string RecordLine(const JournalRecord& r) {
    std::string time = r.time;
    if (time.size() >= 19 && time[10] == 'T') time = time.substr(0, 10) + " " + time.substr(11, 8) + "Z";
    std::string device;
    if (!r.device.empty() && r.device != r.port) device = r.device;
    if (!r.serialNumber.empty()) device += (device.empty() ? "" : ", ") + ("serial " + r.serialNumber);
    std::string line = time + "  " + r.user + "@" + r.host + "  " + r.program + " " + r.command + "  " + r.port +
                       (device.empty() ? "" : " (" + device + ")") + "  " + r.result + "  " + r.message;
    if (!r.backup.empty() && r.message.find(r.backup) == std::string::npos) line += " (backup " + r.backup + ")";
    // What a record holds came from files and devices: no byte of it may
    // move the terminal.
    return Printable(line);
}

}  // namespace

int History(const Invocation& run) {
    if (!run.operands.empty()) throw UsageError("extra operand " + run.operands.front());
    const std::vector<std::string> ports = run.line.Values("port");
    if (ports.size() > 1) throw UsageError("option --port is given more than once with history");
    const std::vector<std::string> counts = run.line.Values("lines");
    const int last = counts.empty() ? -1 : NumberOption("lines", counts.back(), 1000000000);
    const std::string path = JournalPath();
    if (path.empty()) {
        run.context.err << "vmtr-cli: the journal is off (VMTR_JOURNAL=off)\n";
        if (run.json) run.json->Write(ResultJson(run.command, "ok", "the journal is off (VMTR_JOURNAL=off)", ExitDone));
        return ExitDone;
    }
    const std::string asked = ports.empty() ? "" : ports.front();
    const std::string askedDevice = asked.empty() ? "" : DeviceOf(asked);
    std::deque<Json> kept;
    const size_t unreadable = OnFile(path, [&] {
        return ReadJournal(path, [&](const Json& line) {
            if (!asked.empty() && !OfPort(RecordOf(line), asked, askedDevice)) return;
            kept.push_back(line);
            if (last >= 0 && kept.size() > static_cast<size_t>(last)) kept.pop_front();
        });
    });
    for (const Json& line : kept) {
        if (!run.json) {
            run.text << RecordLine(RecordOf(line)) << "\n";
            continue;
        }
        Json record = {{"type", "record"}};
        for (const auto& [key, value] : line.items())
            if (key != "type") record[key] = value;
        run.json->Write(record);
    }
    if (unreadable > 0)
        run.context.err << "vmtr-cli: warning: " << path << ": " << unreadable << " line"
                        << (unreadable == 1 ? " is" : "s are") << " no record and skipped\n";
    return ExitDone;
}

}  // namespace vmtr::commands
