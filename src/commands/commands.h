// vmtr-cli's commands as its dispatcher (cli.cpp) runs them, and what they
// share: the files they read and write, the ports they are given, the
// results they tell (text, JSON, the journal).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cfgfile/config.h"
#include "commands/cli.h"
#include "commands/console.h"
#include "image/compare.h"
#include "image/image.h"
#include "journal/journal.h"
#include "journal/json_lines.h"
#include "model/params.h"
#include "operations/port_identity.h"
#include "operations/port_runs.h"
#include "options/options.h"
#include "serial/names/port_address.h"

namespace vmtr::commands {

using Clock = std::chrono::steady_clock;

// The exit statuses; with several ports, the highest that applies.
enum ExitStatus : int {
    ExitDone = 0,     // done, or nothing to do
    ExitDiffers = 1,  // the device or file differs
    ExitUsage = 2,    // wrong usage
    ExitDevice = 3,   // a device or line failed (no answer, lost, refused, interrupted)
    ExitFile = 4,     // a file could not be read or written
};

// --json's output: one object a line on stdout, whole, from any thread.
class JsonOutput {
public:
    explicit JsonOutput(std::ostream& out) : out_(out) {}
    void Write(const Json& object);
    bool Wrote() const;

private:
    mutable std::mutex mutex_;
    std::ostream& out_;
    bool wrote_ = false;
};

// One command's run: its options, its operands and where it writes.
struct Invocation {
    const CommandLine& line;
    const std::vector<std::string>& operands;
    CliContext& context;
    std::ostream& text;  // what a person reads: stdout, or stderr with --json
    JsonOutput* json;    // with --json; else none
    Journal& journal;
    const std::string& command;  // its name
};

// The commands: each returns the exit status, and raises UsageError for
// wrong usage and any failure it cannot go on from.
int Encode(const Invocation& run);
int Decode(const Invocation& run);
int Show(const Invocation& run);
int Diff(const Invocation& run);
int Program(const Invocation& run);
int Read(const Invocation& run);
int Verify(const Invocation& run);
int Ports(const Invocation& run);
int History(const Invocation& run);
// diff of two files (diff runs it when neither is `device`).
int DiffFiles(const Invocation& run);

// `diff`'s operand that stands for the device on --port.
inline constexpr char DeviceOperand[] = "device";
// `read`'s operand that stands for standard output.
inline constexpr char StandardOutputOperand[] = "-";

// "6.94 s".
std::string Seconds(Clock::duration took);
std::string Seconds(Clock::time_point since);
double SecondsOf(Clock::duration took);

// A file a command reads, its bytes read once: what it stands for and its
// SHA-256 come from the same bytes.
struct InputFile {
    std::string path, bytes;
    std::string Sha256() const;
};
// Reads the file at `path` (at most what a .cfg file or an image holds, and
// one byte more). Failures name the file.
InputFile ReadInput(const std::string& path);
// The image a file stands for: a .cfg file (complete, applied to the
// start-up settings) encoded, or an image file as it stands. Failures name
// the file.
DeviceImage ImageOf(const InputFile& file);
// The settings a file gives: a .cfg file applied to the start-up settings,
// or an image decoded into them.
ParamTable SettingsOf(const InputFile& file);

// The lines that tell a difference: a heading, then one indented line each.
std::vector<std::string> DifferenceLines(const std::string& heading, const Comparison& comparison,
                                         const std::string& nameA, const std::string& nameB);

// The devices named by --port, COM1 when none is; UsageError for a name
// that is no port and for two names of one device. `given` gets the names
// as the user gave them, in the same order.
std::vector<PortAddress> PortsOf(const CommandLine& line, std::vector<std::string>* given = nullptr);
// The --tls-* options given (empty fields where none), checked.
TlsSettings TlsOptionsOf(const CommandLine& line);
// --connect-timeout S, else the opening's own time.
std::chrono::milliseconds ConnectTimeoutOf(const CommandLine& line);

// What a port is called in the names of files made for it: out-COM1.cfg,
// out-ttyUSB0.cfg, out-10.1.2.3_2001.cfg.
std::string PortTag(const std::string& port);

// The JSON texts of the results (results.cpp).
// The window's item text for a value of `param` (a channel's kit when
// `channel` >= 0), UTF-8: "ведущий" for the table's "видущий"; a value that
// is none of the choices as it is; null for none.
Json ItemJson(int param, int channel, const std::string& cp1251);
// The differences of `comparison` ("differences"), its sides called
// `sideA` and `sideB` ("file", "device"; "a", "b").
Json DifferencesJson(const Comparison& comparison, const char* sideA, const char* sideB);
// The differing byte offsets, one by one.
Json OffsetsJson(const std::vector<ByteRange>& ranges);
// `text`, or null for none.
Json TextOrNull(const std::string& text);
// A result object ("type": "result").
Json ResultJson(const std::string& command, const std::string& result, const std::string& message, int status);

// A command's run on the devices of --port: each port's result is told as
// soon as it comes (text, its JSON object, a journal record), then the
// summary.
class DeviceWork {
public:
    // The ports are checked here, before any file is read.
    explicit DeviceWork(const Invocation& run);
    // The file operand the command read (its bytes hashed).
    void SetFile(const InputFile& file);
    const std::vector<PortAddress>& Ports() const { return ports_; }
    // Where the text goes: for `read -` stderr, since stdout holds the file.
    void TextToErr();
    // What a difference's sides are called in JSON: "file" and "device"
    // unless told otherwise.
    void SetSides(const char* a, const char* b);

    // Runs `work` on every port at once; returns the results in the order
    // of the ports. On a request to stop, the summary is told and
    // Interrupted raised.
    std::vector<PortResult> Run(const std::function<PortResult(PortSession&)>& work);
    // After several ports, one line for them all: "all 2 devices `done` in
    // 7.05 s`after`", or how many failed. Returns the exit status.
    int Finish(const std::vector<PortResult>& results, const std::string& done, const std::string& after = "");

private:
    void Tell(const PortResult& result, size_t at);
    void Summarize(const std::vector<PortResult>& results, const std::string& message, int status);

    const Invocation& run_;
    std::vector<std::string> given_;
    const std::vector<PortAddress> ports_;
    std::vector<PortIdentity> identities_;
    std::string file_, fileSha256_;
    std::unique_ptr<Console> console_;
    const char *sideA_ = "file", *sideB_ = "device";
    std::vector<PortResult> told_;  // as they came
    Clock::time_point began_;
};

// The exit status a port's result gives.
int StatusOf(const PortResult& result);

}  // namespace vmtr::commands
