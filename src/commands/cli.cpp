// vmtr-cli's usage, its options and the command table: each command is
// told its operands once they are checked as files.
#include "commands/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "commands/commands.h"
#include "os/fileio.h"

namespace vmtr {

namespace {

namespace fs = std::filesystem;
using namespace commands;

// The text is chosen when compiling: Windows and the other systems each get their own ports and
// --port part, so a change to either usually has to be made in both. It must end in exactly one
// newline, because RunCli cuts one character off its end when it puts the text into a JSON object.
constexpr char kUsage[] =
    "Usage: vmtr-cli COMMAND OPERANDS [OPTIONS]\n"
    "Files:\n"
    "  encode CFG IMAGE     apply CFG to the start-up settings, write the 512-byte device image\n"
    "  decode IMAGE CFG     decode a 512-byte device image, write it as a .cfg file\n"
    "  show FILE            print a configuration: a name ending in .cfg is read as a\n"
    "                       configuration file, any other as a device image\n"
    "  diff A B             compare two configurations, each a .cfg file, an image file or\n"
    "                       `device` (read from --port); exit status 1 when they differ\n"
    "The device (one run takes about 7 s):\n"
    "  program FILE         program the device with FILE, a .cfg file or an image the\n"
    "                       configurator writes, then read it back and compare; --raw\n"
    "                       sends any 512-byte image as it stands\n"
    "  read FILE            read the device into FILE: a .cfg file (a name without an\n"
    "                       extension gets .cfg), or with any other extension an image\n"
    "                       of its 512 bytes, a full backup. Two readings must agree.\n"
    "                       read - writes the .cfg file to standard output\n"
    "  verify FILE          read the device and compare it with FILE; exit status 1 when\n"
    "                       they differ, with the differing settings and byte offsets\n"
    "  history              the journal of every run on a device, newest last; --port P\n"
    "                       only P's, -n N the last N\n"
#ifdef _WIN32
    "  ports                list this computer's COM ports\n"
    "Options:\n"
    "  --port P     the device: a COM number or COMn (default COM1), or a serial\n"
    "               server's port: rfc2217://HOST:PORT or socket://HOST:PORT, over\n"
    "               TLS rfc2217+tls://HOST:PORT or socket+tls://HOST:PORT. Given\n"
    "               several times, the command runs on every device at once (read\n"
    "               then saves CFG as NAME-PORT.cfg for each)\n"
#else
    "  ports                list this machine's serial devices and what COM1, COM2 mean\n"
    "  ports --set COMn PATH  make COMn mean PATH (a device path or a network address),\n"
    "                       for vmtr-cli and the configurator; with --tls-* options a\n"
    "                       TLS address's settings are kept with it\n"
    "  ports --unset COMn   forget what --set kept for COMn\n"
    "Options:\n"
    "  --port P     the device: a COM number, COMn or a device path (default COM1), or\n"
    "               a serial server's port: rfc2217://HOST:PORT (RFC 2217) or\n"
    "               socket://HOST:PORT (raw TCP), over TLS rfc2217+tls://HOST:PORT or\n"
    "               socket+tls://HOST:PORT. Given several times, the command runs on\n"
    "               every device at once (read saves CFG as NAME-PORT.cfg for each)\n"
#endif
    "  --no-verify  with program: only send the packets (the device acknowledges\n"
    "               nothing, so nothing then tells that it took them)\n"
    "  --raw        with program: send an image as it stands, whatever wrote it\n"
    "  --verify     with program: read the device back and compare (as it does anyway)\n"
    "  --if-different  with program: read the device first, and send nothing when it\n"
    "               holds FILE already\n"
    "  --backup DIR with program: read the device first and save what it holds as\n"
    "               DIR/PORT-DATE.img; nothing is programmed when that fails\n"
    "  --connect-timeout S  how long opening a serial server's port may take: the\n"
    "               name's lookup, the connection, TLS and the server's answers (3 s)\n"
    "  --tls-ca FILE     with rfc2217+tls:// and socket+tls://: trust the server's\n"
    "               certificate when this CA (PEM) signed it, else the system's trust\n"
    "               store decides; its name or IP address must be the host's\n"
    "  --tls-fingerprint F  take the server's certificate on its SHA-256 fingerprint\n"
    "               alone (SHA256:AB:CD:... or as openssl prints it): no name or expiry\n"
    "               is checked, for a server with a certificate of its own making\n"
    "  --tls-cert FILE, --tls-key FILE  a client certificate and its key (PEM; on\n"
    "               Windows also a .pfx file alone) for a server that asks for one\n"
    "  --trace      print every frame sent and received, in hex with times, to stderr\n"
    "  --json       results as JSON, one object a line, on stdout (all text on stderr)\n"
    "  --help, --version\n"
#ifdef _WIN32
    "Every run on a device is recorded in %LOCALAPPDATA%\\vmtr\\journal.jsonl, unless\n"
    "VMTR_JOURNAL=off.\n"
#else
    "Every run on a device is recorded in $XDG_STATE_HOME/vmtr/journal.jsonl (else\n"
    "~/.local/state/vmtr/journal.jsonl), unless VMTR_JOURNAL=off.\n"
#endif
    "Exit status: 0 done, 1 the device or file differs, 2 wrong usage, 3 a device or\n"
    "line failed (no answer, lost, refused, interrupted), 4 a file could not be read\n"
    "or written; with several ports, the highest that applies.\n";

// ParseCommandLine reads the command line by this table, and CommandNamed uses it to tell which
// words are followed by a value. A name here is only known, not yet allowed: Dispatch refuses it
// unless the command lists it too, so a new option needs an entry in both places. The exceptions
// are help and version, which RunCli answers before Dispatch is reached.
constexpr OptionInfo kOptions[] = {
    {"help", false, 'h'}, {"version", false}, {"port", true},         {"trace", false},  {"verify", false},
    {"no-verify", false}, {"raw", false},     {"set", true},          {"unset", true},   {"json", false},
    {"backup", true},     {"lines", true, 'n'}, {"if-different", false}, {"connect-timeout", true},
    {"tls-ca", true},     {"tls-fingerprint", true}, {"tls-cert", true}, {"tls-key", true},
};

// One row of the command table. Dispatch demands exactly as many operands as `files` has entries,
// except for ports and history, whose operands it passes on uncounted.
struct Command {
    const char* name;
    const char* operands;        // as the usage shows them
    std::vector<FileUse> files;  // what each operand, a file, is for
    // Long names without dashes, as kOptions spells them; an option missing here is a usage error
    // for the command.
    std::vector<std::string> options;
    // What it returns becomes the program's exit status; failures arrive as exceptions that RunCli
    // turns into one.
    int (*run)(const Invocation& run);
};

// Has to stay above kCommands: objects in one source file are initialised from top to bottom, and
// the table copies this list while it is being built.
const std::vector<std::string> kDeviceOptions = {"port",   "trace",           "json",     "connect-timeout",
                                                 "tls-ca", "tls-fingerprint", "tls-cert", "tls-key"};
constexpr FileUse kIn = FileUse::Read, kOut = FileUse::WriteOrDiscard;

// Takes the list by value, so the command's own options are extended in a copy and kDeviceOptions
// stays as it is. The program command ends up with its 5 options and these 8, 13 in all.
std::vector<std::string> WithDeviceOptions(std::vector<std::string> own) {
    own.insert(own.end(), kDeviceOptions.begin(), kDeviceOptions.end());
    return own;
}

// Dispatch takes the first row whose name equals the first operand exactly, letter case included.
// The empty file lists of ports and history do not mean that they take no operands, only that
// Dispatch does not check them as files.
const Command kCommands[] = {
    {"encode", "CFG IMAGE", {kIn, kOut}, {"json"}, Encode},
    {"decode", "IMAGE CFG", {kIn, kOut}, {"json"}, Decode},
    {"show", "FILE", {kIn}, {"json"}, Show},
    {"diff", "A B", {kIn, kIn}, kDeviceOptions, Diff},
    {"program", "FILE", {kIn}, WithDeviceOptions({"verify", "no-verify", "raw", "if-different", "backup"}), Program},
    {"read", "FILE", {kOut}, kDeviceOptions, Read},
    {"verify", "FILE", {kIn}, kDeviceOptions, Verify},
    {"ports", "", {}, {"set", "unset", "json", "tls-ca", "tls-fingerprint", "tls-cert", "tls-key"}, Ports},
    {"history", "", {}, {"port", "lines", "json"}, History},
};

// A name that no file command takes: empty, or a folder's (a name ending in
// "/" is one even where no folder has it yet).
void RequireFileName(const std::string& name) {
    if (name.empty()) throw UsageError("empty file name");
    // With an error code, is_directory answers false instead of throwing, so a name that does not
    // exist yet passes here and is left to the command that opens it.
    std::error_code error;
    if (name.ends_with('/') || fs::is_directory(FilePath(name), error))
        throw UsageError(name + " is a folder; a file name is needed");
}

// The command the line names, its options and operands checked.
int Dispatch(const CommandLine& line, CliContext& context, JsonOutput* json, Journal& journal) {
    // Must come first: front() and begin() + 1 below need at least one operand, the command's name
    // itself.
    if (line.operands.empty()) throw UsageError("missing command");
    const std::string& name = line.operands.front();
    const Command* command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                          [&](const Command& c) { return name == c.name; });
    if (command == std::end(kCommands)) throw UsageError("unknown command " + name);
    const std::vector<std::string> operands(line.operands.begin() + 1, line.operands.end());
    // Checked before any operand, so a wrong option is reported even when operands are missing
    // too. For example, `encode --port 3` is refused, since encode's row lists json alone.
    for (const auto& [option, value] : line.options)
        if (std::find(command->options.begin(), command->options.end(), option) == command->options.end())
            throw UsageError("option --" + option + " does not apply to " + name);
    if (name != "ports" && name != "history") {
        const size_t count = command->files.size();
        if (operands.size() < count) throw UsageError("missing operand: vmtr-cli " + name + " " + command->operands);
        // operands[count] is the first one too many: `show a b` has a count of 1 and the message
        // names b.
        if (operands.size() > count) throw UsageError("extra operand " + operands[count]);
        for (size_t k = 0; k < count; ++k) {
            // These two words stand for something other than a file, each for one command only.
            // With any other command `device` and `-` go through the checks below as file names.
            if (name == "diff" && operands[k] == DeviceOperand) continue;
            if (name == "read" && operands[k] == StandardOutputOperand) continue;
            // Before anything asks the system about the name: on Windows
            // that may open the device, and wait on it.
            RefuseDeviceName(operands[k], command->files[k]);
            RequireFileName(operands[k]);
        }
    }
    // Standard output holds a file's bytes or JSON Lines as they are: on
    // Windows no "\n" may become "\r\n".
    if ((json || (name == "read" && operands.size() == 1 && operands[0] == StandardOutputOperand)) && context.rawOutput)
        context.rawOutput();
    // With JSON on, standard output belongs to the objects alone, so the command's readable text
    // is sent to the error stream instead.
    return command->run({line, operands, context, json ? context.err : context.out, json, journal, name});
}

// Whether the arguments ask for JSON: known before they are read, so that
// a command line that cannot be read is told in JSON too.
bool AsksForJson(const std::vector<std::string>& arguments) {
    for (const std::string& word : arguments) {
        // Words after `--` are operands, so a `--json` there asks for nothing.
        if (word == "--") return false;
        if (word == "--json") return true;
    }
    return false;
}

// The command a command line names, as far as it can be told before it is
// read: the first word that is no option and no option's value.
std::string CommandNamed(const std::vector<std::string>& arguments) {
    // Example: in `--port 3 read x.cfg`, --port takes a value, so 3 is skipped and read is the
    // answer. Without the skip, 3 would be taken for the command and the result would be empty.
    for (size_t k = 0; k < arguments.size(); ++k) {
        const std::string& word = arguments[k];
        if (word == "--") return k + 1 < arguments.size() ? arguments[k + 1] : "";
        if (!word.starts_with('-') || word == "-") {
            // A mistyped command yields an empty name, so the JSON object does not present it as a
            // command.
            const bool known = std::any_of(std::begin(kCommands), std::end(kCommands),
                                           [&](const Command& c) { return word == c.name; });
            return known ? word : "";
        }
        const size_t name = word.find_first_not_of('-');
        if (name == std::string::npos) continue;  // dashes alone
        const std::string option = word.substr(name);
        // A short option counts only as a dash and its one letter: `-n 5` skips the 5, while `-n5`
        // matches nothing here and skips nothing, its value being in the same word.
        const bool takesValue = std::any_of(std::begin(kOptions), std::end(kOptions), [&](const OptionInfo& o) {
            return o.takesValue && (option == o.name || (word.size() == 2 && word[1] == o.shortName));
        });
        // `--port=3` carries its value itself, so the next word must not be skipped.
        if (takesValue && word.find('=') == std::string::npos) ++k;
    }
    return "";
}

}  // namespace

// Parses, answers help or version, else dispatches. A standard exception from any of these steps
// ends here as a message on the error stream, an exit status and, if asked for, a JSON object.
int RunCli(const std::vector<std::string>& arguments, CliContext& context) {
    const bool asksForJson = AsksForJson(arguments);
    // Declared outside the try block so that the code after the handlers can still ask whether a
    // result was written.
    JsonOutput json(context.out);
    Journal journal;
    int status;
    std::string failure;
    try {
        std::vector<std::string> words = {"vmtr-cli"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers are taken only once `words` is complete: a later insertion could move the
        // strings and leave them dangling. The null added after them ends the array as main's argv
        // does, and the count passed on leaves it out.
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const CommandLine line = ParseCommandLine(static_cast<int>(words.size()), argv.data(), kOptions);
        if (asksForJson && (line.Has("help") || line.Has("version"))) {
            if (context.rawOutput) context.rawOutput();
            std::ostringstream text;
            AnswerHelpOrVersion(line, "vmtr-cli", kUsage, text);
            context.err << text.str();
            // The text without its final newline, which would otherwise stand escaped at the end
            // of the JSON string.
            Json answer = ResultJson("", "ok", text.str().substr(0, text.str().size() - 1), ExitDone);
            if (line.Has("version") && !line.Has("help")) answer["version"] = VMTR_VERSION;
            json.Write(answer);
            return ExitDone;
        }
        if (AnswerHelpOrVersion(line, "vmtr-cli", kUsage, context.out)) return ExitDone;
        return Dispatch(line, context, asksForJson ? &json : nullptr, journal);
    } catch (const UsageError& e) {
        // The first handler that matches takes the exception, so this one has to stay ahead of the
        // one for std::exception, or wrong usage could be reported as a failed device or file.
        context.err << "vmtr-cli: " << e.what() << "\nTry 'vmtr-cli --help'.\n";
        status = ExitUsage;
        failure = e.what();
    } catch (const std::exception& e) {
        context.err << "vmtr-cli: " << e.what() << "\n";
        // Whatever ConcernsAFile does not recognise counts as a device failure.
        status = ConcernsAFile(e) ? ExitFile : ExitDevice;
        failure = e.what();
    }
    // A failure before any result was told: the one object that says it.
    if (asksForJson && !json.Wrote()) json.Write(ResultJson(CommandNamed(arguments), "failed", failure, status));
    return status;
}

// Output is buffered, so a full disk or closed pipe may show only at the flush. Call it after the
// last write, or later output goes unchecked.
int StatusOnceWritten(int status, CliContext& context) {
    errno = 0;  // then the first write that fails tells why
    context.out.flush();
    // The C stream is asked only when `out` is std::cout; another stream is judged by its own
    // state. ferror also catches a write that failed before this flush.
    const bool failed = (&context.out == &std::cout && (std::fflush(stdout) != 0 || std::ferror(stdout))) || !context.out;
    if (!failed) return status;
    // errno is still 0 when the failure came before the reset above; EIO then stands in for the
    // unknown reason.
    context.err << "vmtr-cli: standard output: " << InOutErrorText(errno ? errno : EIO) << "\n";
    // The higher status wins: a diff that found differences (1) but could not print them ends with
    // 4.
    return std::max(status, static_cast<int>(ExitFile));
}

}  // namespace vmtr
