// vmtr-cli: the configuration core and the device from the command line.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "cfgfile/config.h"
#include "device_runs.h"
#include "image/compare.h"
#include "image/image.h"
#include "model/params.h"
#include "options.h"
#include "platform.h"
#include "serial/ports.h"
#include "text/cp1251.h"
#ifndef _WIN32
#include "serial/port_settings.h"
#endif

using namespace vmtr;
namespace fs = std::filesystem;

namespace {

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
    "  program CFG          program the device with CFG; --verify reads it back and compares\n"
    "  read CFG             read the device's settings into CFG (a name without an\n"
    "                       extension gets .cfg)\n"
    "  verify FILE          read the device and compare it with FILE; exit status 1 when\n"
    "                       they differ, with the differing settings and byte offsets\n"
#ifdef _WIN32
    "  ports                list this computer's COM ports\n"
    "Options:\n"
    "  --port P     the device: a COM number or COMn (default COM1). Given\n"
#else
    "  ports                list this machine's serial devices and what COM1, COM2 mean\n"
    "  ports --set COMn PATH  make COMn mean PATH, for vmtr-cli and the configurator\n"
    "Options:\n"
    "  --port P     the device: a COM number, COMn or a device path (default COM1). Given\n"
#endif
    "               several times, the command runs on every device at once (read then\n"
    "               saves CFG as NAME-PORT.cfg for each)\n"
    "  --verify     with program: read the device back and compare\n"
    "  --trace      print every frame sent and received, in hex with times, to stderr\n"
    "  --help, --version\n"
    "Exit status: 0 done, 1 error or difference, 2 wrong usage.\n";

constexpr OptionInfo kOptions[] = {
    {"help", false, 'h'}, {"version", false}, {"port", true},
    {"trace", false},     {"verify", false},  {"set", true},
};

using Clock = std::chrono::steady_clock;

std::string Seconds(Clock::time_point since) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", std::chrono::duration<double>(Clock::now() - since).count());
    return text;
}


// Runs `work`; a failure it raises names `path` in front of its text.
template <class Work>
decltype(auto) Named(const std::string& path, Work&& work) {
    try {
        return work();
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& e) {
        throw Failure(path + ": " + std::string(e.what()));
    }
}

T_Data ReadImage(const std::string& path) {
    return Named(path, [&] { return ReadImageFile(path); });
}

// A file can hold texts that no window choice stands for; the window would
// refuse to program them, and so does this tool.
void RequireChoices(const ParamTable& params) {
    auto check = [&](int position, const std::string& value, const std::string& where) {
        if (ChoiceIndex(params[position], value) < 0)
            throw std::runtime_error("Value \"" + MessageText(value) + "\" of " + MessageText(where) + " is none of its choices");
    };
    for (int position : StreamParams) check(position, params[position].Values.Get(0), params[position].Name);
    for (int channel = 0; channel < KitCount; ++channel)
        check(P_Kits, params[P_Kits].Values.Get(channel),
              params[P_Kits].Name + " 0x" + ByteToHex(static_cast<uint8_t>(channel)));
}

// The settings a .cfg file gives.
ParamTable LoadNamed(const std::string& path) {
    return Named(path, [&] {
        ParamTable params = StartParams();
        LoadConfig(path, params);
        return params;
    });
}

// The same, checked as the device needs them.
ParamTable LoadForDevice(const std::string& path) {
    ParamTable params = LoadNamed(path);
    Named(path, [&] { RequireChoices(params); });
    return params;
}

T_Data Encoded(const ParamTable& params, const std::string& path) {
    return Named(path, [&] {
        T_Data image;
        ParamsToImage(params, image);
        return image;
    });
}

// The image a file stands for: a .cfg file encoded, or an image file.
T_Data ImageOfFile(const std::string& path) {
    return HasConfigExtension(path) ? Encoded(LoadForDevice(path), path) : ReadImage(path);
}

ParamTable ReadConfiguration(const std::string& path) {
    if (HasConfigExtension(path)) return LoadNamed(path);
    T_Data image = ReadImage(path);
    ParamTable params = StartParams();
    ImageToParams(image, params);
    return params;
}

// Raises when `path` cannot be saved: checked before a read touches the
// line, so that seven seconds of reading are not lost to a wrong name.
void CheckWritable(const std::string& path) {
    Named(path, [&] { CheckReplaceable(path); });
}

// ------------------------------------------------------------ the commands

struct Command {
    const char* name;
    const char* operands;  // as the usage shows them
    size_t count;          // how many operands
    std::vector<std::string> options;
    int (*run)(const CommandLine& line, const std::vector<std::string>& operands);
};

int Encode(const CommandLine&, const std::vector<std::string>& operands) {
    const std::string &cfg = operands[0], &imagePath = operands[1];
    const T_Data image = Encoded(LoadForDevice(cfg), cfg);
    Named(imagePath, [&] { ReplaceWholeFile(imagePath, std::string(image.Buf.begin(), image.Buf.end())); });
    std::cout << "wrote " << imagePath << ": the 512-byte image of " << cfg << "\n";
    return 0;
}

int Decode(const CommandLine&, const std::vector<std::string>& operands) {
    const std::string& imagePath = operands[0];
    const std::string cfg = WithConfigExtension(operands[1]);
    T_Data image = ReadImage(imagePath);
    ParamTable params = StartParams();
    ImageToParams(image, params);
    Named(cfg, [&] { SaveConfig(cfg, params); });
    std::cout << "wrote " << cfg << ": the settings of " << imagePath << "\n";
    return 0;
}

std::string Shown(const T_Param& param, const std::string& value) {
    std::string text = Utf8FromCp1251(value);
    if (ChoiceIndex(param, value) < 0) text += "  (none of the choices)";
    return text;
}

int Show(const CommandLine&, const std::vector<std::string>& operands) {
    const ParamTable params = ReadConfiguration(operands[0]);
    std::string out = "Stream\n";
    for (int position : StreamDisplayOrder) {
        std::string name = Utf8FromCp1251(params[position].Name);
        out += "  " + name + ": " + Shown(params[position], params[position].Values.Get(0)) + "\n";
    }
    out += "Channels\n";
    const T_Param& kits = params[P_Kits];
    for (int group = 0; group < GroupCount; ++group) {
        out += "  \xD0\x90\xD0\x9B" + std::to_string(group) + ":";  // АЛn
        for (int k = 0; k < ChannelsPerGroup; ++k) {
            int channel = group * ChannelsPerGroup + k;
            out += " " + ByteToHex(static_cast<uint8_t>(channel)) + "=" + Shown(kits, kits.Values.Get(channel));
        }
        out += "\n";
    }
    const StringList& extra = params[P_Extra].Values;
    out += "Extra records: " + std::to_string(extra.Count()) + "\n";
    for (const std::string& line : extra.Items()) out += "  " + Utf8FromCp1251(line) + "\n";
    std::cout << out;
    return 0;
}

// The devices named by --port, COM1 when none is.
std::vector<PortAddress> PortsOf(const CommandLine& line) {
    std::vector<std::string> names = line.Values("port");
    if (names.empty()) names = {"1"};
    std::vector<PortAddress> ports;
    std::map<std::string, std::string> seen;  // device -> the name that chose it
    for (const std::string& given : names) {
        PortAddress port;
        try {
            port = ResolvePort(given);
        } catch (const std::invalid_argument& e) {
            throw UsageError(e.what());
        }
        std::error_code error;
        fs::path device = fs::canonical(port.path, error);
        const std::string key = error ? port.path : device.string();
        if (const auto earlier = seen.find(key); earlier != seen.end())
            throw UsageError("--port " + earlier->second + " and --port " + given + " are the same device " + key);
        seen.emplace(key, given);
        ports.push_back(std::move(port));
    }
    return ports;
}

// The lines that tell a difference: a heading, then one indented line each.
std::vector<std::string> DifferenceLines(const std::string& heading, const Comparison& comparison,
                                         const std::string& nameA, const std::string& nameB) {
    std::vector<std::string> lines = {heading};
    for (const std::string& line : DescribeDifferences(comparison, Cp1251FromUtf8(nameA), Cp1251FromUtf8(nameB)))
        lines.push_back("  " + Utf8FromCp1251(line));
    return lines;
}

// After a command on several ports, one line for all of them.
int Finish(Console& console, int failed, size_t ports, const std::string& done, Clock::time_point began) {
    if (ports > 1) {
        if (failed == 0)
            console.Out("all " + std::to_string(ports) + " devices " + done + " in " + Seconds(began));
        else
            console.Err("vmtr-cli: " + std::to_string(failed) + " of " + std::to_string(ports) + " devices failed");
    }
    return failed == 0 ? 0 : 1;
}

// A comparison's outcome for one port: `same` when the images are equal,
// else `differ` and the differences between A and B.
PortOutcome Outcome(const Comparison& comparison, std::string same, const std::string& differ, const std::string& nameA,
                    const std::string& nameB) {
    if (comparison.Equal()) return PortOutcome::Done(std::move(same));
    return PortOutcome::Differs(DifferenceLines(differ, comparison, nameA, nameB));
}

int Program(const CommandLine& line, const std::vector<std::string>& operands) {
    const auto ports = PortsOf(line);
    const std::string& cfg = operands[0];
    const ParamTable params = LoadForDevice(cfg);
    Encoded(params, cfg);  // a table the device cannot take fails here, before the line is touched
    const bool verify = line.Has("verify");
    Console console;
    const auto began = Clock::now();
    const int failed = RunOnPorts(ports, console, line.Has("trace"), [&](PortRun& run) -> PortOutcome {
        const auto start = Clock::now();
        const T_Data sent = run.Program(params);
        if (!verify) return PortOutcome::Done(run.Name() + ": programmed " + cfg + " in " + Seconds(start));
        const T_Data held = run.Read("verifying").image;
        return Outcome(CompareImages(sent, held),
                       run.Name() + ": programmed and verified " + cfg + " in " + Seconds(start),
                       run.Name() + ": the device does not hold what was sent:", cfg, "the device");
    });
    return Finish(console, failed, ports.size(), verify ? "programmed and verified" : "programmed", began);
}

// Where a read from `port` is saved when several devices are read at once:
// out.cfg becomes out-COM1.cfg, out-ttyUSB0.cfg, ...
std::string PerPortName(const std::string& cfg, const std::string& port) {
    const std::string tag = port.substr(port.rfind('/') + 1);
    const size_t dot = cfg.rfind('.');
    return cfg.substr(0, dot) + "-" + tag + cfg.substr(dot);
}

int Read(const CommandLine& line, const std::vector<std::string>& operands) {
    const auto ports = PortsOf(line);
    const std::string cfg = WithConfigExtension(operands[0]);
    std::map<std::string, std::string> outputs;  // port name -> file
    std::map<std::string, std::string> readers;  // file -> port name
    for (const PortAddress& port : ports) {
        const std::string output = ports.size() == 1 ? cfg : PerPortName(cfg, port.name);
        // /dev/pts/3 and /tmp/x/3 both give out-3.cfg: one read would be lost.
        if (const auto [earlier, added] = readers.emplace(output, port.name); !added)
            throw UsageError(earlier->second + " and " + port.name + " would both be saved as " + output);
        outputs[port.name] = output;
    }
    for (const PortAddress& port : ports) CheckWritable(outputs.at(port.name));
    Console console;
    const auto began = Clock::now();
    const int failed = RunOnPorts(ports, console, line.Has("trace"), [&](PortRun& run) -> PortOutcome {
        const auto start = Clock::now();
        const PortRun::ReadResult result = run.Read();
        const std::string& output = outputs.at(run.Name());
        try {
            SaveConfig(output, result.params);
        } catch (const std::exception& e) {
            // What was read is not lost: it goes where it can.
            const std::string copy = SaveRescueCopy(ConfigText(result.params));
            throw Failure(output + ": " + std::string(e.what()) +
                          (copy.empty() ? "; no copy of what was read could be saved either"
                                        : "; what was read is saved in " + copy));
        }
        return PortOutcome::Done(run.Name() + ": read the device into " + output + " in " + Seconds(start));
    });
    return Finish(console, failed, ports.size(), "read", began);
}

int Verify(const CommandLine& line, const std::vector<std::string>& operands) {
    const auto ports = PortsOf(line);
    const std::string& file = operands[0];
    const T_Data expected = ImageOfFile(file);
    Console console;
    const auto began = Clock::now();
    const int failed = RunOnPorts(ports, console, line.Has("trace"), [&](PortRun& run) -> PortOutcome {
        const auto start = Clock::now();
        const T_Data held = run.Read("verifying").image;
        return Outcome(CompareImages(expected, held),
                       run.Name() + ": the device holds " + file + " (read in " + Seconds(start) + ")",
                       run.Name() + ": the device differs from " + file + ":", file, "the device");
    });
    return Finish(console, failed, ports.size(), "verified", began);
}

constexpr char kDevice[] = "device";

int Diff(const CommandLine& line, const std::vector<std::string>& operands) {
    const std::string &a = operands[0], &b = operands[1];
    if (a == kDevice && b == kDevice) throw UsageError("only one of A and B can be device");
    if (a != kDevice && b != kDevice) {
        for (const char* option : {"port", "trace"})
            if (line.Has(option)) throw UsageError("option --" + std::string(option) + " applies only when A or B is device");
        const T_Data imageA = ImageOfFile(a);
        const T_Data imageB = ImageOfFile(b);
        const Comparison comparison = CompareImages(imageA, imageB);
        if (comparison.Equal()) {
            std::cout << a << " and " << b << " are the same\n";
            return 0;
        }
        for (const std::string& text : DifferenceLines(a + " and " + b + " differ:", comparison, a, b))
            std::cout << text << "\n";
        return 1;
    }
    const auto ports = PortsOf(line);
    const std::string& file = a == kDevice ? b : a;
    const T_Data fileImage = ImageOfFile(file);
    Console console;
    const auto began = Clock::now();
    const int failed = RunOnPorts(ports, console, line.Has("trace"), [&](PortRun& run) -> PortOutcome {
        const T_Data device = run.Read().image;
        const bool deviceFirst = a == kDevice;
        const Comparison comparison =
            deviceFirst ? CompareImages(device, fileImage) : CompareImages(fileImage, device);
        const std::string nameA = deviceFirst ? "the device" : file, nameB = deviceFirst ? file : "the device";
        return Outcome(comparison, run.Name() + ": " + file + " and the device are the same",
                       run.Name() + ": " + nameA + " and " + nameB + " differ:", nameA, nameB);
    });
    return Finish(console, failed, ports.size(), "compared", began);
}

// ---------------------------------------------------------------- ports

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
    const bool present = fs::exists(mapping.path, error);
    return "  " + name + " = " + mapping.path + "  (" + source + (present ? "" : "; no such device now") + ")";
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
    std::string head = port.path;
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

void PrintComNames(size_t devices) {
    std::cout << "COM names (VMTR_COMn, else the settings file, else /dev/ttyS<n-1>):\n";
    for (int number : ComNumbersInUse()) std::cout << ComLine(number) << "\n";
    std::cout << devices << " serial device" << (devices == 1 ? "" : "s")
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

void PrintComNames(size_t ports) {
    std::cout << ports << " COM port" << (ports == 1 ? "" : "s") << " found\n";
}
#endif

int ListPorts() {
    const std::vector<SerialPortInfo> ports = ListSerialPorts();
    for (const SerialPortInfo& port : ports) {
        std::cout << PortHeading(port) << "\n";
        if (!port.byId.empty()) std::cout << "    stable name: " << port.byId << "\n";
        if (!port.vendorId.empty()) {
            std::string usb = "    USB " + port.vendorId + ":" + port.productId;
            for (const std::string* text : {&port.manufacturer, &port.product})
                if (!text->empty()) usb += "  " + *text;
            if (!port.serial.empty()) usb += "  serial " + port.serial;
            std::cout << usb << "\n";
        }
        std::cout << PortState(port) << "\n";
    }
    if (ports.empty()) std::cout << "No serial devices found.\n";
    PrintComNames(ports.size());
    return 0;
}

#ifndef _WIN32
int SetPort(const std::string& com, const std::string& given) {
    const auto number = ComNumber(com);
    if (!number) throw UsageError("not a COM name: " + com + " (COM1 to COM99)");
    if (given.find('/') == std::string::npos)
        throw UsageError("not a device path: " + given + " (e.g. /dev/ttyUSB0 or /dev/serial/by-id/...)");
    // Relative paths would mean something else in every other folder.
    const std::string path = fs::absolute(given).lexically_normal().string();
    const std::string name = ComName(*number);
    std::error_code error;
    if (!fs::exists(path, error)) std::cout << "note: " << path << " does not exist now\n";
    if (const std::string byId = StableName(path); !byId.empty() && byId != path)
        std::cout << "note: " << path << " can change with the order adapters are plugged in; " << byId
                  << " stays: vmtr-cli ports --set " << name << " " << byId << "\n";
    Named(PortSettingsPath(), [&] { SaveComMapping(*number, path); });
    if (const char* env = std::getenv(("VMTR_" + name).c_str()); env && *env)
        std::cout << "note: VMTR_" << name << "=" << env << " is set and comes first while it is\n";
    std::cout << name << " is now " << path << " (kept in " << PortSettingsPath() << ")\n";
    return 0;
}
#endif

int Ports(const CommandLine& line, const std::vector<std::string>& operands) {
    const std::vector<std::string> set = line.Values("set");
    if (set.empty()) {
        if (!operands.empty()) throw UsageError("extra operand " + operands.front());
        return ListPorts();
    }
#ifdef _WIN32
    throw UsageError("option --set is for Linux: on Windows the COM names are Windows' own (Device Manager)");
#else
    if (set.size() > 1) throw UsageError("option --set is given more than once");
    if (operands.empty()) throw UsageError("missing operand: vmtr-cli ports --set COMn PATH");
    if (operands.size() > 1) throw UsageError("extra operand " + operands[1]);
    return SetPort(set.front(), operands.front());
#endif
}

const std::vector<std::string> kDeviceOptions = {"port", "trace"};

const Command kCommands[] = {
    {"encode", "CFG IMAGE", 2, {}, Encode},
    {"decode", "IMAGE CFG", 2, {}, Decode},
    {"show", "FILE", 1, {}, Show},
    {"diff", "A B", 2, kDeviceOptions, Diff},
    {"program", "CFG", 1, {"port", "trace", "verify"}, Program},
    {"read", "CFG", 1, kDeviceOptions, Read},
    {"verify", "FILE", 1, kDeviceOptions, Verify},
    {"ports", "", 0, {"set"}, Ports},
};

int Run(int argc, char** argv) {
    const CommandLine line = ParseCommandLine(argc, argv, kOptions);
    if (AnswerHelpOrVersion(line, "vmtr-cli", kUsage)) return 0;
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
        if (operands.size() < command->count)
            throw UsageError("missing operand: vmtr-cli " + name + " " + command->operands);
        if (operands.size() > command->count) throw UsageError("extra operand " + operands[command->count]);
    }
    return command->run(line, operands);
}

}  // namespace

int main(int argc, char** argv) {
    PrepareConsole();
    Utf8Arguments(argc, argv);
    try {
        return Run(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "vmtr-cli: " << e.what() << "\nTry 'vmtr-cli --help'.\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "vmtr-cli: " << std::string(e.what()) << "\n";
        return 1;
    }
}
