// vmtr-cli's usage, its options and the command table: each command is
// told its operands once they are checked as files.
#include "commands/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "commands/commands.h"
#include "os/fileio.h"

namespace vmtr {

namespace {

namespace fs = std::filesystem;
using namespace commands;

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
    "                       of its 512 bytes, a full backup. Two readings must agree\n"
    "  verify FILE          read the device and compare it with FILE; exit status 1 when\n"
    "                       they differ, with the differing settings and byte offsets\n"
#ifdef _WIN32
    "  ports                list this computer's COM ports\n"
    "Options:\n"
    "  --port P     the device: a COM number or COMn (default COM1), or a serial\n"
    "               server's port: rfc2217://HOST:PORT or socket://HOST:PORT. Given\n"
#else
    "  ports                list this machine's serial devices and what COM1, COM2 mean\n"
    "  ports --set COMn PATH  make COMn mean PATH (a device path or a network address),\n"
    "                       for vmtr-cli and the configurator\n"
    "  ports --unset COMn   forget what --set kept for COMn\n"
    "Options:\n"
    "  --port P     the device: a COM number, COMn or a device path (default COM1), or\n"
    "               a serial server's port: rfc2217://HOST:PORT (RFC 2217) or\n"
    "               socket://HOST:PORT (raw TCP). Given\n"
#endif
    "               several times, the command runs on every device at once (read then\n"
    "               saves CFG as NAME-PORT.cfg for each)\n"
    "  --no-verify  with program: only send the packets (the device acknowledges\n"
    "               nothing, so nothing then tells that it took them)\n"
    "  --raw        with program: send an image as it stands, whatever wrote it\n"
    "  --verify     with program: read the device back and compare (as it does anyway)\n"
    "  --trace      print every frame sent and received, in hex with times, to stderr\n"
    "  --help, --version\n"
    "Exit status: 0 done, 1 error or difference, 2 wrong usage.\n";

constexpr OptionInfo kOptions[] = {
    {"help", false, 'h'}, {"version", false},   {"port", true}, {"trace", false}, {"verify", false},
    {"no-verify", false}, {"raw", false},       {"set", true},  {"unset", true},
};

struct Command {
    const char* name;
    const char* operands;        // as the usage shows them
    std::vector<FileUse> files;  // what each operand, a file, is for
    std::vector<std::string> options;
    int (*run)(const Invocation& run);
};

const std::vector<std::string> kDeviceOptions = {"port", "trace"};
constexpr FileUse kIn = FileUse::Read, kOut = FileUse::WriteOrDiscard;

const Command kCommands[] = {
    {"encode", "CFG IMAGE", {kIn, kOut}, {}, Encode},
    {"decode", "IMAGE CFG", {kIn, kOut}, {}, Decode},
    {"show", "FILE", {kIn}, {}, Show},
    {"diff", "A B", {kIn, kIn}, kDeviceOptions, Diff},
    {"program", "FILE", {kIn}, {"port", "trace", "verify", "no-verify", "raw"}, Program},
    {"read", "FILE", {kOut}, kDeviceOptions, Read},
    {"verify", "FILE", {kIn}, kDeviceOptions, Verify},
    {"ports", "", {}, {"set", "unset"}, Ports},
};

// A name that no file command takes: empty, or a folder's (a name ending in
// "/" is one even where no folder has it yet).
void RequireFileName(const std::string& name) {
    if (name.empty()) throw UsageError("empty file name");
    std::error_code error;
    if (name.ends_with('/') || fs::is_directory(FilePath(name), error))
        throw UsageError(name + " is a folder; a file name is needed");
}

// The command the line names, its options and operands checked.
int Dispatch(const CommandLine& line, CliContext& context) {
    if (line.operands.empty()) throw UsageError("missing command");
    const std::string& name = line.operands.front();
    const Command* command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                          [&](const Command& c) { return name == c.name; });
    if (command == std::end(kCommands)) throw UsageError("unknown command " + name);
    const std::vector<std::string> operands(line.operands.begin() + 1, line.operands.end());
    for (const auto& [option, value] : line.options)
        if (std::find(command->options.begin(), command->options.end(), option) == command->options.end())
            throw UsageError("option --" + option + " does not apply to " + name);
    if (name != "ports") {
        const size_t count = command->files.size();
        if (operands.size() < count) throw UsageError("missing operand: vmtr-cli " + name + " " + command->operands);
        if (operands.size() > count) throw UsageError("extra operand " + operands[count]);
        for (size_t k = 0; k < count; ++k) {
            if (name == "diff" && operands[k] == DeviceOperand) continue;
            // Before anything asks the system about the name: on Windows
            // that may open the device, and wait on it.
            RefuseDeviceName(operands[k], command->files[k]);
            RequireFileName(operands[k]);
        }
    }
    return command->run({line, operands, context});
}

}  // namespace

int RunCli(const std::vector<std::string>& arguments, CliContext& context) {
    try {
        std::vector<std::string> words = {"vmtr-cli"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const CommandLine line = ParseCommandLine(static_cast<int>(words.size()), argv.data(), kOptions);
        if (AnswerHelpOrVersion(line, "vmtr-cli", kUsage, context.out)) return 0;
        return Dispatch(line, context);
    } catch (const UsageError& e) {
        context.err << "vmtr-cli: " << e.what() << "\nTry 'vmtr-cli --help'.\n";
        return 2;
    } catch (const std::exception& e) {
        context.err << "vmtr-cli: " << e.what() << "\n";
        return 1;
    }
}

int StatusOnceWritten(int status, CliContext& context) {
    errno = 0;  // then the first write that fails tells why
    context.out.flush();
    const bool failed = (&context.out == &std::cout && (std::fflush(stdout) != 0 || std::ferror(stdout))) || !context.out;
    if (!failed) return status;
    context.err << "vmtr-cli: standard output: " << InOutErrorText(errno ? errno : EIO) << "\n";
    return 1;
}

}  // namespace vmtr
