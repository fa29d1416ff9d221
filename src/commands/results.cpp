// How vmtr-cli tells results: each port's as it comes, in text, as a JSON
// object and as a journal record, then the summary of several.
#include <algorithm>
#include <cmath>
#include <ostream>

#include "app/form.h"
#include "commands/commands.h"
#include "journal/sha256.h"
#include "text/cp1251.h"

namespace vmtr::commands {

namespace {

// Carries one command over its ports and reports what came of it. DeviceWork::Run identifies the
// ports, starts the runs and hands each finished PortResult to Tell, which prints it, appends it
// to the journal and, if JSON is wanted, writes an object. Finish then reduces the results to one
// exit status and, from two ports on, adds a closing line and the summary object. Tell and
// Summarize read the identities and the start time that Run sets, so Run must come first; SetFile,
// SetSides and TextToErr have to be called before Run to shape what Tell says.
const char* ResultName(PortResult::Outcome outcome) {
    switch (outcome) {
        case PortResult::Outcome::Ok: return "ok";
        case PortResult::Outcome::Unchanged: return "unchanged";
        case PortResult::Outcome::Differs: return "differs";
        case PortResult::Outcome::Failed: break;
    }
    return "failed";
}

// Seconds to the millisecond.
double Rounded(double seconds) { return std::round(seconds * 1000) / 1000; }


}  // namespace

Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// The object is reordered and turned into text before the lock is taken, so threads wait for each
// other only while writing. The flush hands each object on at once.
void JsonOutput::Write(const Json& given) {
    Json object = given;
    if (const auto status = object.find("exit_status"); status != object.end()) {
        // The value is copied because erasing invalidates the iterator. Erasing comes before
        // assigning since a key that is still there would keep its old place.
        const Json value = *status;  // last, after the result's own fields
        object.erase("exit_status");
        object["exit_status"] = value;
    }
    const std::string line = JsonLine(object);
    std::lock_guard lock(mutex_);
    out_ << line << std::flush;
    wrote_ = true;
}

bool JsonOutput::Wrote() const {
    std::lock_guard lock(mutex_);
    return wrote_;
}

// Gives null for an empty value, the text of the matching box item for a value that is one of the
// parameter's choices, and otherwise the value itself in UTF-8.
Json ItemJson(int param, int channel, const std::string& cp1251) {
    if (cp1251.empty()) return nullptr;
    static const ParamTable table = StartParams();
    // -1 stands for no box: the version and the extra records skip the lookup and go out as plain
    // text. A kit's box depends on its channel, not on the parameter alone.
    const int box = param == KitsParam ? box::Kit(channel)
                    : param == VersionParam || param == ExtraParam ? -1
                                                                   : BoxOfParam(param);
    // The index found among the parameter's choices is used directly on the box's items, so both
    // lists must keep the same order and length.
    if (box >= 0)
        if (const int item = ChoiceIndex(table[param], cp1251); item >= 0)
            return ToUtf8(BoxItems(box)[static_cast<size_t>(item)]);
    return Utf8FromCp1251(cp1251);
}

// sideA and sideB become the keys of the two values, so they must differ from each other and from
// "setting", "channel" and "record".
Json DifferencesJson(const Comparison& comparison, const char* sideA, const char* sideB) {
    static const ParamTable names = StartParams();
    Json differences = Json::array();
    for (const SettingDifference& d : comparison.settings) {
        Json difference = {{"setting", Utf8FromCp1251(names[d.param].name)}};
        // Only kit differences belong to a channel; the comparison gives the other settings -1
        // there.
        if (d.param == KitsParam) difference["channel"] = ByteToHex(static_cast<uint8_t>(d.channel));
        difference[sideA] = ItemJson(d.param, d.channel, d.a);
        difference[sideB] = ItemJson(d.param, d.channel, d.b);
        differences.push_back(difference);
    }
    for (const RecordDifference& d : comparison.records) {
        Json difference = {{"setting", Utf8FromCp1251(names[ExtraParam].name)}, {"record", d.index}};
        // An added record stands only on side B, so side A is null; for a missing one it is the
        // other way round.
        difference[sideA] = d.kind == RecordDifference::Kind::Added ? Json(nullptr) : TextOrNull(d.a);
        difference[sideB] = d.kind == RecordDifference::Kind::Missing ? Json(nullptr) : TextOrNull(d.b);
        differences.push_back(difference);
    }
    return differences;
}

// Ranges include both ends and are written out offset by offset: {3, 5} and {9, 9} give [3, 4, 5,
// 9].
Json OffsetsJson(const std::vector<ByteRange>& ranges) {
    Json offsets = Json::array();
    for (const ByteRange& range : ranges)
        for (int offset = range.first; offset <= range.last; ++offset) offsets.push_back(offset);
    return offsets;
}

Json ResultJson(const std::string& command, const std::string& result, const std::string& message, int status) {
    return {{"type", "result"},
            {"command", TextOrNull(command)},
            {"result", result},
            {"message", message},
            {"exit_status", status}};
}

// A port that was interrupted counts as a device failure even if fileFailed is set. Finish takes
// the largest status, so the numeric order of the Exit values decides which one wins.
int StatusOf(const PortResult& result) {
    switch (result.outcome) {
        case PortResult::Outcome::Ok:
        case PortResult::Outcome::Unchanged: return ExitDone;
        case PortResult::Outcome::Differs: return ExitDiffers;
        case PortResult::Outcome::Failed: break;
    }
    return result.fileFailed && !result.interrupted ? ExitFile : ExitDevice;
}

// PortsOf fills given_ while ports_ is being initialised, so given_ must be declared before ports_
// in the class. Both share one index, which Tell relies on.
DeviceWork::DeviceWork(const Invocation& run) : run_(run), ports_(PortsOf(run.line, &given_)) {
    console_ = std::make_unique<Console>(run.text, run.context.err, run.context.errIsTerminal);
}

// Hashed once here; Tell falls back on this pair for results that name no file of their own.
void DeviceWork::SetFile(const InputFile& file) { file_ = file.path, fileSha256_ = file.Sha256(); }

// Needed before Run, which hands the current console to the port runs.
void DeviceWork::TextToErr() {
    console_ = std::make_unique<Console>(run_.context.err, run_.context.err, run_.context.errIsTerminal);
}

// Only the pointers are kept, so the strings must outlive this object, as literals do.
void DeviceWork::SetSides(const char* a, const char* b) { sideA_ = a, sideB_ = b; }

std::vector<PortResult> DeviceWork::Run(const std::function<PortResult(PortSession&)>& work) {
    // Told before the runs begin: listing the machine's ports opens none.
    identities_ = IdentifyPorts(ports_);
    began_ = Clock::now();
    PortRunsSetup setup{*console_, run_.line.Has("trace"), run_.context.watchStops, [this] {
        // A second request: the runs have not ended on the first.
        if (run_.json) run_.json->Write(ResultJson(run_.command, "failed", "interrupted", ExitDevice));
        EndInterrupted("vmtr-cli", ExitDevice);
    }, ConnectTimeoutOf(run_.line)};
    try {
        return RunOnPorts(ports_, setup, work, [&](const PortResult& result) {
            // A result carries its port's name; the loop turns it into the index that ports_,
            // given_ and identities_ share.
            for (size_t at = 0; at < ports_.size(); ++at)
                if (ports_[at].name == result.port) Tell(result, at);
        });
    } catch (const Interrupted&) {
        // told_ holds just the ports told before the stop; Summarize counts the rest as failed.
        // The exception still goes on to the caller.
        if (ports_.size() > 1) Summarize(told_, "interrupted", ExitDevice);
        throw;
    }
}

void DeviceWork::Tell(const PortResult& result, size_t at) {
    // Kept before anything is printed, so that a summary after an interruption can count it.
    told_.push_back(result);
    if (!result.interrupted) {  // a request to stop is said once, for all
        if (!result.lines.empty()) console_->Out(result.lines);
        if (!result.error.empty()) console_->Err("vmtr-cli: " + result.error);
    }
    const PortIdentity& identity = identities_[at];
    const bool failed = result.outcome == PortResult::Outcome::Failed;
    // The journal and the JSON object take a single line: the error of a failed port or of one
    // without text, else the first line of its text.
    std::string message = failed || result.lines.empty() ? result.error : result.lines.front();
    // The colon leads to the lines of detail, which do not follow here.
    if (result.outcome == PortResult::Outcome::Differs && message.ends_with(':')) message.pop_back();
    std::string warning;
    // A port that did not fail may still carry a warning in error. The prefix is 9 characters
    // long, so "warning: no backup" leaves "no backup".
    if (!failed && result.error.starts_with("warning: ")) warning = result.error.substr(9);
    // The file and its hash are chosen by the same test, so the hash belongs to the file named
    // beside it.
    const std::string& file = result.file.empty() ? file_ : result.file;
    const std::string& fileSha256 = result.file.empty() ? fileSha256_ : result.fileSha256;
    const std::string imageSha256 = result.image ? Sha256Hex(result.image->bytes) : "";

    JournalRecord record;
    record.program = "vmtr-cli";
    record.version = VMTR_VERSION;
    record.command = run_.command;
    record.port = given_[at];
    record.device = identity.device;
    record.byId = identity.byId;
    record.serialNumber = identity.serialNumber;
    record.file = file;
    record.fileSha256 = fileSha256;
    record.imageSha256 = imageSha256;
    record.result = ResultName(result.outcome);
    record.message = message;
    record.backup = result.backup;
    // A journal that cannot be written gives a warning only; the port's outcome stays as it is.
    if (const std::string failure = run_.journal.Append(record); !failure.empty())
        console_->Err("vmtr-cli: warning: " + failure);

    if (!run_.json) return;
    Json object = {{"type", "device"}, {"command", run_.command}, {"port", given_[at]}, {"device", identity.device}};
    if (!identity.byId.empty()) object["by_id"] = identity.byId;
    if (!identity.serialNumber.empty()) object["serial_number"] = identity.serialNumber;
    object["result"] = record.result;
    object["message"] = message;
    if (!warning.empty()) object["warning"] = warning;
    if (!file.empty()) object["file"] = file;
    if (!fileSha256.empty()) object["file_sha256"] = fileSha256;
    if (!imageSha256.empty()) object["image_sha256"] = imageSha256;
    // A step that was not timed leaves its key out, rather than showing 0.
    if (result.readSeconds) object["read_s"] = Rounded(*result.readSeconds);
    if (result.programmedSeconds) object["programmed_s"] = Rounded(*result.programmedSeconds);
    if (result.verifiedSeconds) object["verified_s"] = Rounded(*result.verifiedSeconds);
    if (!result.backup.empty()) object["backup"] = result.backup;
    if (result.outcome == PortResult::Outcome::Differs && result.comparison) {
        object["differences"] = DifferencesJson(*result.comparison, sideA_, sideB_);
        object["offsets"] = OffsetsJson(result.comparison->bytes);
    }
    run_.json->Write(object);
}

// Counts against the number of ports, not of results: with 4 ports and 2 results, both ok, failed
// is 4 - 2 = 2.
void DeviceWork::Summarize(const std::vector<PortResult>& results, const std::string& message, int status) {
    if (!run_.json) return;
    auto count = [&](PortResult::Outcome outcome) {
        return std::count_if(results.begin(), results.end(), [&](const PortResult& r) { return r.outcome == outcome; });
    };
    const auto ok = count(PortResult::Outcome::Ok), unchanged = count(PortResult::Outcome::Unchanged),
               differs = count(PortResult::Outcome::Differs);
    // Ports a request to stop ended before they were told count as failed.
    const auto failed = static_cast<long>(ports_.size()) - ok - unchanged - differs;
    // The worst outcome names the whole: 3 ok and 1 differing give "differs". "unchanged" remains
    // when no port failed, differed or was ok.
    const char* result = failed > 0 ? "failed" : differs > 0 ? "differs" : ok > 0 ? "ok" : "unchanged";
    run_.json->Write({{"type", "summary"},
                      {"command", run_.command},
                      {"result", result},
                      {"message", message},
                      {"devices", ports_.size()},
                      {"ok", ok},
                      {"unchanged", unchanged},
                      {"differs", differs},
                      {"failed", failed},
                      {"seconds", Rounded(SecondsOf(Clock::now() - began_))},
                      {"exit_status", status}});
}

int DeviceWork::Finish(const std::vector<PortResult>& results, const std::string& done, const std::string& after) {
    int status = ExitDone;
    for (const PortResult& result : results) status = std::max(status, StatusOf(result));
    // A single port has been told in full by Tell, so it gets no closing line and no summary.
    if (results.size() < 2) return status;
    const auto failed = std::count_if(results.begin(), results.end(), [](const PortResult& r) { return !r.Ok(); });
    std::string message;
    if (failed == 0) {
        // `after` follows the time directly, so it must bring its own space or punctuation.
        message = "all " + std::to_string(results.size()) + " devices " + done + " in " + Seconds(began_) + after;
        console_->Out(message);
    } else {
        message = std::to_string(failed) + " of " + std::to_string(results.size()) + " devices failed";
        console_->Err("vmtr-cli: " + message);
    }
    Summarize(results, message, status);
    return status;
}

}  // namespace vmtr::commands
