/*
 * Keeps the journal of device runs: finds its place, writes records to it and reads them back. A
 * Journal settles its path once; its Append hands the record to AppendToJournal, which fills in
 * time, user and host, turns it into one JSON line and returns a failure as text instead of
 * raising it. ReadJournal passes the parsed lines to a callback, and RecordOf can make a
 * JournalRecord of them. One field table serves both directions, so a new field needs its entry
 * there.
 */
#include "journal/journal.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "journal/kept_files.h"
#include "journal/who.h"
#include "os/clock.h"
#include "os/fileio.h"

namespace vmtr {

namespace fs = std::filesystem;

namespace {

// The record's fields by their names in the file, in the order they are
// written.
const std::pair<const char*, std::string JournalRecord::*> kFields[] = {
    {"time", &JournalRecord::time},
    {"user", &JournalRecord::user},
    {"host", &JournalRecord::host},
    {"program", &JournalRecord::program},
    {"version", &JournalRecord::version},
    {"command", &JournalRecord::command},
    {"port", &JournalRecord::port},
    {"device", &JournalRecord::device},
    {"by_id", &JournalRecord::byId},
    {"serial_number", &JournalRecord::serialNumber},
    {"file", &JournalRecord::file},
    {"file_sha256", &JournalRecord::fileSha256},
    {"image_sha256", &JournalRecord::imageSha256},
    {"result", &JournalRecord::result},
    {"message", &JournalRecord::message},
    {"backup", &JournalRecord::backup},
};

// An unset variable reads as an empty one, since a std::string cannot be made from a null pointer.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

Json RecordJson(const JournalRecord& record) {
    Json line = Json::object();
    for (const auto& [name, field] : kFields)
        if (!(record.*field).empty()) line[name] = record.*field;
    return line;
}

JournalRecord RecordOf(const Json& line) {
    JournalRecord record;
    if (!line.is_object()) return record;
    // Names outside the table are ignored, and a value of another type, such as a number, leaves
    // its field empty.
    for (const auto& [name, field] : kFields)
        if (const auto value = line.find(name); value != line.end() && value->is_string())
            record.*field = value->get<std::string>();
    return record;
}

std::string JournalPath() {
    if (Environment("VMTR_JOURNAL") == "off") return "";
#ifdef _WIN32
    const std::string folder = LocalAppDataFolder();
    // Without this test an empty folder would give "\vmtr\journal.jsonl", at the root of the
    // current drive.
    return folder.empty() ? "" : folder + "\\vmtr\\journal.jsonl";
#else
    // A relative XDG_STATE_HOME counts as none, as the XDG rules say.
    std::string state = Environment("XDG_STATE_HOME");
    // An unset variable is empty and fails this test too, so it also leads to the home folder.
    if (!state.starts_with('/')) {
        const std::string home = HomeFolder();
        if (home.empty()) return "";
        state = home + "/.local/state";
    }
    return state + "/vmtr/journal.jsonl";
#endif
}

std::string UtcTimeNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Taken from the same `now` as the seconds, so that both parts tell one moment; 7 ms is
    // written as ".007".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm utc = UtcTime(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
    return text;
}

std::string AppendToJournal(const JournalRecord& given, const std::string& path) {
    if (path.empty()) return "";
    JournalRecord record = given;
    if (record.time.empty()) record.time = UtcTimeNow();
    if (record.user.empty()) record.user = UserName();
    if (record.host.empty()) record.host = HostName();
    try {
        std::error_code ignored;  // a folder that cannot be made fails the append, which says why
        fs::create_directories(FilePath(path).parent_path(), ignored);
        // The line goes over whole, its "\n" included, so that programs appending at once do not
        // mix their records.
        AppendWhole(path, JsonLine(RecordJson(record)));
        return "";
    } catch (const std::exception& e) {
        return "the journal " + path + " cannot be written: " + e.what();
    }
}

// An empty path has two causes: the journal is turned off, which is no failure, or no folder was
// found, which Append reports.
Journal::Journal() : path_(JournalPath()), unplaced_(path_.empty() && Environment("VMTR_JOURNAL") != "off") {}

std::string Journal::Append(const JournalRecord& record) {
    const std::string failure =
        unplaced_ ? "the journal has no folder: the system names none (XDG_STATE_HOME, a home folder)"
                  : AppendToJournal(record, path_);
    // The lock covers only the two flags; the file is written before it is taken, so a slow disk
    // does not block Failed. `failed_` follows the latest result, while `told_` is never reset: a
    // failure after a recovery is not told again.
    std::lock_guard lock(mutex_);
    failed_ = !failure.empty();
    if (!failed_ || told_) return "";
    told_ = true;
    return failure + "; the runs go on unrecorded";
}

bool Journal::Failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

size_t ReadJournal(const std::string& path, const std::function<void(const Json&)>& record) {
    std::error_code error;
    if (!fs::exists(FilePath(path), error)) return 0;
    std::ifstream in(FilePath(path), std::ios::binary);
    if (!in) throw FileFailure(path, "cannot be opened");
    size_t unreadable = 0;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // With exceptions off, a broken line gives a discarded value, so one bad line does not end
        // the reading. Valid JSON that is no object, such as 42, counts as unreadable too.
        Json parsed = Json::parse(line, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) {
            ++unreadable;
            continue;
        }
        record(parsed);
    }
    // getline stops the same way at the end and on a read error; by now the callback has had the
    // records before the error.
    if (in.bad()) throw FileFailure(path, "cannot be read");
    return unreadable;
}

}  // namespace vmtr
