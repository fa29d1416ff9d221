// The journal: one record a line (JSON Lines) of every programming, reading
// and verification of a device, by vmtr-cli and the windows alike, only
// ever appended to. $XDG_STATE_HOME/vmtr/journal.jsonl (else
// ~/.local/state/vmtr/) on Linux, %LOCALAPPDATA%\vmtr\journal.jsonl on
// Windows; VMTR_JOURNAL=off turns it off.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "journal/json_lines.h"

namespace vmtr {

// One run on one device. Texts are UTF-8; a field left empty is left out of
// the record.
struct JournalRecord {
    std::string time;        // UTC, ISO 8601: "2026-11-01T12:34:56.789Z"; Append sets it when empty
    std::string user, host;  // Append sets them when empty
    std::string program, version;  // "vmtr-cli", "2.0"
    std::string command;           // "program", "read", "verify", "diff"
    std::string port;              // as the user gave it
    std::string device;            // what it led to: a device path, a network address
    std::string byId, serialNumber;  // a USB adapter's stable name and serial number
    std::string file, fileSha256;    // the file read (or written), and the SHA-256 of its bytes
    std::string imageSha256;         // of the image sent or read
    std::string result;              // "ok", "unchanged", "differs", "failed"
    std::string message;             // the sentence that told the result
    std::string backup;              // the backup file made before programming
};

// The record as the journal keeps it, and back (fields that are missing or
// no text are empty).
Json RecordJson(const JournalRecord& record);
JournalRecord RecordOf(const Json& line);

// The journal's file for this user; "" when VMTR_JOURNAL=off.
std::string JournalPath();

// Now, as a record's time.
std::string UtcTimeNow();

// Appends `record` (time, user and host filled in where empty) to the
// journal at `path` as one line, in one write, its folder made when
// missing. Never raises: returns why it could not ("the journal
// /home/op/.local/state/vmtr/journal.jsonl cannot be written: File access
// denied"), or "" once written. An empty `path` (the journal is off) takes
// nothing and fails nothing.
std::string AppendToJournal(const JournalRecord& record, const std::string& path = JournalPath());

// A program's journal for all its runs: appends from any thread, and tells
// a failure to write it once.
class Journal {
public:
    explicit Journal(std::string path = JournalPath()) : path_(std::move(path)) {}
    // Appends `record`. Returns what to tell the user the first time the
    // journal cannot be written, and "" otherwise: written, off, or told
    // already. The run goes on either way.
    std::string Append(const JournalRecord& record);
    // The last record could not be written.
    bool Failed() const;

private:
    mutable std::mutex mutex_;
    const std::string path_;
    bool failed_ = false, told_ = false;
};

// Calls `record` with each record of the journal at `path`, oldest first.
// Returns how many lines were no record (one cut short by a full disk); a
// journal that is not there has none. Raises FileError when it cannot be
// read.
size_t ReadJournal(const std::string& path, const std::function<void(const Json&)>& record);

}  // namespace vmtr
