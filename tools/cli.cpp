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

#include "app/form.h"
#include "cfgfile/config.h"
#include "device_runs.h"
#include "image/compare.h"
#include "image/image.h"
#include "model/params.h"
#include "options.h"
#include "platform.h"
#include "serial/ports.h"
#include "protocol/frames.h"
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
    {"help", false, 'h'}, {"version", false},   {"port", true}, {"trace", false},
    {"verify", false},    {"no-verify", false}, {"raw", false}, {"set", true},
};

using Clock = std::chrono::steady_clock;

std::string Seconds(Clock::duration took) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", std::chrono::duration<double>(took).count());
    return text;
}

std::string Seconds(Clock::time_point since) { return Seconds(Clock::now() - since); }


// Runs `work`; a failure it raises names `path` in front of its text,
// unless it names its file already.
template <class Work>
decltype(auto) Named(const std::string& path, Work&& work) {
    try {
        return work();
    } catch (const Failure&) {
        throw;
    } catch (const NamedFileError&) {
        throw;
    } catch (const std::exception& e) {
        throw Failure(path + ": " + std::string(e.what()));
    }
}

DeviceImage ReadImage(const std::string& path) {
    return Named(path, [&] { return ReadImageFile(path); });
}

// The settings a .cfg file gives: a complete file, applied to the start-up
// settings.
ParamTable LoadNamed(const std::string& path) {
    return Named(path, [&] { return LoadCompleteConfig(path); });
}

DeviceImage Encoded(const ParamTable& params, const std::string& path) {
    return Named(path, [&] {
        DeviceImage image;
        ParamsToImage(params, image);
        return image;
    });
}

// The image a file stands for: a .cfg file encoded, or an image file.
DeviceImage ImageOfFile(const std::string& path) {
    return HasConfigExtension(path) ? Encoded(LoadNamed(path), path) : ReadImage(path);
}

ParamTable ReadConfiguration(const std::string& path) {
    if (HasConfigExtension(path)) return LoadNamed(path);
    DeviceImage image = ReadImage(path);
    ParamTable params = StartParams();
    ImageToParams(image, params);
    return params;
}

// Raises when `path` cannot be saved: checked before a read touches the
// line, so that seven seconds of reading are not lost to a wrong name.
void CheckWritable(const std::string& path) {
    Named(path, [&] { CheckReplaceable(path); });
}

// Keeps what was read where it can (a new file of the temporary folder,
// else the home folder), as the configuration or image the operator asked
// for; returns its path, or "" when neither takes it.
std::string SaveCopy(const DeviceImage& image, bool asImage) {
    if (asImage) return SaveRescueCopy(std::string(image.bytes.begin(), image.bytes.end()), ".img");
    ParamTable params = StartParams();
    DeviceImage copy = image;
    ImageToParams(copy, params);
    return SaveRescueCopy(ConfigText(params), ConfigExtension);
}

// Where `image` is not one the configurator writes, told by its offsets;
// empty when it is: decoding it and encoding again gives it back.
std::vector<ByteRange> NotAsWritten(const DeviceImage& image) { return DifferingBytes(image, RewrittenImage(image)); }

// "at offset 0 it holds 2F, where the configurator would write FF": the
// first of them.
std::string FirstNotAsWritten(const DeviceImage& image, const std::vector<ByteRange>& differ) {
    const auto at = static_cast<size_t>(differ.front().first);
    return "at offset " + std::to_string(at) + " it holds " + ByteToHex(image.bytes[at]) +
           ", where the configurator would write " + ByteToHex(RewrittenImage(image).bytes[at]);
}

// ------------------------------------------------------------ the commands

struct Command {
    const char* name;
    const char* operands;  // as the usage shows them
    std::vector<FileUse> files;  // what each operand, a file, is for
    // Option names without their dashes. Run refuses a given option that is not listed here.
    std::vector<std::string> options;
    // Receives the operands without the command's own name. Run has already matched their number
    // to `count`, which is why handlers index them unchecked; ports is the exception and counts
    // its own.
    int (*run)(const CommandLine& line, const std::vector<std::string>& operands);
};

// A name that no file command takes: empty, or a folder's (a name ending in
// "/" is one even where no folder has it yet).
void RequireFileName(const std::string& name) {
    if (name.empty()) throw UsageError("empty file name");
    // Passing an error code keeps is_directory from throwing. It answers false for a name that
    // does not exist, so a new output file is let through.
    std::error_code error;
    if (name.ends_with('/') || fs::is_directory(FilePath(name), error))
        throw UsageError(name + " is a folder; a file name is needed");
}

// Refuses an output that is the input itself: writing it would destroy
// what is being read.
void RequireOtherFile(const std::string& input, const std::string& output) {
    // The comparison is of the files, not of their spellings, so "a.img" and "./a.img" are caught,
    // and so is a link to the input. An output that does not exist yet compares as different and
    // passes.
    std::error_code noFile;
    if (fs::equivalent(FilePath(input), FilePath(output), noFile))
        throw UsageError(output + " is the same file as " + input + "; the output needs another name");
}

int Encode(const CommandLine&, const std::vector<std::string>& operands) {
    const std::string &cfg = operands[0], &imagePath = operands[1];
    RequireOtherFile(cfg, imagePath);
    const DeviceImage image = Encoded(LoadNamed(cfg), cfg);
    Named(imagePath, [&] { ReplaceWholeFile(imagePath, std::string(image.bytes.begin(), image.bytes.end())); });
    std::cout << "wrote " << imagePath << ": the 512-byte image of " << cfg << "\n";
    // Extra records that do not read back as written (one that begins with
    // FF, or looks like a kit block) give an image that decodes otherwise.
    if (const auto differ = NotAsWritten(image); !differ.empty())
        std::cerr << "vmtr-cli: warning: " << imagePath
                  << " is not an image the configurator writes for the settings it decodes to (offsets "
                  << OffsetsText(differ) << "): the extra records of " << cfg
                  << " do not read back as written; vmtr-cli program " << imagePath
                  << " refuses it, and program --raw sends it as it stands\n";
    return 0;
}

int Decode(const CommandLine&, const std::vector<std::string>& operands) {
    const std::string& imagePath = operands[0];
    const std::string cfg = WithConfigExtension(operands[1]);
    RefuseDeviceName(cfg, FileUse::WriteOrDiscard);  // NUL becomes NUL.cfg
    RequireOtherFile(imagePath, cfg);
    DeviceImage image = ReadImage(imagePath);
    ParamTable params = StartParams();
    ImageToParams(image, params);
    Named(cfg, [&] { SaveConfig(cfg, params); });
    std::cout << "wrote " << cfg << ": the settings of " << imagePath << "\n";
    return 0;
}

std::string Shown(const Parameter& param, const std::string& value) {
    std::string text = Utf8FromCp1251(value);
    if (ChoiceIndex(param, value) < 0) text += "  (none of the choices)";
    return text;
}

int Show(const CommandLine&, const std::vector<std::string>& operands) {
    const ParamTable params = ReadConfiguration(operands[0]);
    std::string out = "Stream\n";
    for (int position : StreamDisplayOrder) {
        std::string name = Utf8FromCp1251(params[position].name);
        out += "  " + name + ": " + Shown(params[position], params[position].values.Get(0)) + "\n";
    }
    out += "Channels\n";
    const Parameter& kits = params[KitsParam];
    for (int group = 0; group < GroupCount; ++group) {
        out += "  \xD0\x90\xD0\x9B" + std::to_string(group) + ":";  // АЛn
        for (int k = 0; k < ChannelsPerGroup; ++k) {
            int channel = group * ChannelsPerGroup + k;
            out += " " + ByteToHex(static_cast<uint8_t>(channel)) + "=" + Shown(kits, kits.values.Get(channel));
        }
        out += "\n";
    }
    const StringList& extra = params[ExtraParam].values;
    out += "Extra records: " + std::to_string(extra.Count()) + "\n";
    for (const std::string& line : extra.Items()) out += "  " + Utf8FromCp1251(line) + "\n";
    std::cout << out;
    return 0;
}

// The devices named by --port, COM1 when none is.
std::vector<PortAddress> PortsOf(const CommandLine& line) {
    std::vector<std::string> names = line.Values("port");
    // A bare number is a COM number, so this default takes the same path through ResolvePort as a
    // port the user names.
    if (names.empty()) names = {"1"};
    std::vector<PortAddress> ports;
    std::map<std::string, std::string> seen;  // device -> the name that chose it
    for (const std::string& given : names) {
        PortAddress port;
        try {
            // A port name that cannot be resolved is a mistake on the command line, so it is
            // turned into a UsageError and ends with status 2, not 1.
            port = ResolvePort(given);
        } catch (const std::invalid_argument& e) {
            throw UsageError(e.what());
        }
        std::error_code error;
        // canonical follows links, so a link under /dev/serial/by-id and the /dev/ttyUSB0 it leads
        // to give one key and are refused as a pair. Without this, two runs would work the same
        // line at once. When the path cannot be resolved, for instance because the device is
        // absent, the path itself is the key.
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
    // DescribeDifferences works in CP1251, so the names are converted on the way in and its lines
    // on the way out.
    for (const std::string& line : DescribeDifferences(comparison, Cp1251FromUtf8(nameA), Cp1251FromUtf8(nameB)))
        lines.push_back("  " + Utf8FromCp1251(line));
    return lines;
}

// After a command on several ports, one line for all of them: "all 2
// devices `done` in 7.05 s`after`".
int Finish(Console& console, int failed, size_t ports, const std::string& done, Clock::time_point began,
           const std::string& after = "") {
    if (ports > 1) {
        if (failed == 0)
            console.Out("all " + std::to_string(ports) + " devices " + done + " in " + Seconds(began) + after);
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

// An image that `program` sends without --raw: one the configurator
// writes. Any other 512 bytes (a text saved under another name, a reading
// whose answers lagged) would set the device up as nothing else does.
void RequireWrittenImage(const std::string& file, const DeviceImage& image) {
    const auto differ = NotAsWritten(image);
    if (differ.empty()) return;
    throw Failure(file + " is not an image the configurator writes: " + FirstNotAsWritten(image, differ) +
                  " for the settings it decodes to; vmtr-cli program --raw " + file + " sends it as it stands");
}

int Program(const CommandLine& line, const std::vector<std::string>& operands) {
    const auto ports = PortsOf(line);
    const std::string& file = operands[0];
    const bool raw = line.Has("raw");
    if (raw && HasConfigExtension(file))
        throw UsageError("option --raw sends an image as it stands; " + file + " is a configuration file");
    if (line.Has("verify") && line.Has("no-verify")) throw UsageError("options --verify and --no-verify exclude each other");
    // A .cfg file is encoded, an image sent as it stands; what the device
    // cannot take fails here, before the line is touched.
    const DeviceImage sent = ImageOfFile(file);
    if (!raw && !HasConfigExtension(file)) RequireWrittenImage(file, sent);
    // The device acknowledges nothing: only reading it back tells that it
    // took the packets.
    const bool verify = !line.Has("no-verify");
    const std::string packets = std::to_string(ImageSize / StepBytes) + " packets";
    Console console;
    const auto began = Clock::now();
    const int failed = RunOnPorts(ports, console, line.Has("trace"), [&](PortRun& run) -> PortOutcome {
        const std::string programmed = Seconds(run.Program(sent));  // first packet to last
        if (!verify)
            return PortOutcome::Done(run.Name() + ": sent " + packets + " of " + file + " in " + programmed +
                                     "; not verified: the device does not acknowledge");
        const auto reading = Clock::now();
        const DeviceImage held = run.ReadToCompare(sent, "verifying");
        return Outcome(CompareImages(sent, held),
                       run.Name() + ": programmed " + file + " in " + programmed + " and verified it in " +
                           Seconds(reading),
                       run.Name() + ": the device does not hold what was sent:", file, "the device");
    });
    if (!verify)
        return Finish(console, failed, ports.size(), "were sent " + packets, began,
                      "; not verified: the devices do not acknowledge");
    return Finish(console, failed, ports.size(), "programmed and verified", began);
}

// Where a read from `port` is saved when several devices are read at once:
// out.cfg becomes out-COM1.cfg, out-ttyUSB0.cfg, ..., and .hidden.cfg
// .hidden-COM1.cfg.
std::string PerPortName(const std::string& cfg, const std::string& port) {
    std::string tag = port.substr(port.rfind('/') + 1);
    // A network address's host and port, in characters every file system takes:
    // rfc2217://10.1.2.3:2001 gives out-10.1.2.3_2001.cfg.
    if (LooksLikeNetworkAddress(port))
        std::replace_if(tag.begin(), tag.end(), [](char c) { return c == ':' || c == '[' || c == ']'; }, '_');
    const std::string extension = ExtensionOf(cfg);
    return cfg.substr(0, cfg.size() - extension.size()) + "-" + tag + extension;
}

// A name that ends in .cfg, or has no extension, is a configuration file;
// any other is an image: the device's 512 bytes as they stand.
bool IsImageName(const std::string& path) { return !HasConfigExtension(path) && !ExtensionOf(path).empty(); }

// What a configuration file cannot keep of `image`, so that loading the
// file back would change it: the settings as the window labels them (the
// synchronisation, which the file has no section for), then the bytes the
// table does not describe, by offset. Empty when the file keeps it all.
std::vector<std::string> NotKeptInConfig(const DeviceImage& image) {
    ParamTable read = StartParams();
    DeviceImage copy = image;
    ImageToParams(copy, read);
    ParamTable loaded = StartParams();
    ApplyLineGroups(ReadLineGroups(ConfigText(read)), loaded, "");
    DeviceImage back;
    ParamsToImage(loaded, back);
    std::vector<std::string> lines;
    std::array<uint8_t, 2> described{};  // flag bits that a setting line tells
    for (const FlagBit& bit : FlagBits) {
        const Parameter& param = read[bit.param];
        const int held = ChoiceIndex(param, param.values.Get(0));
        if (held == ChoiceIndex(loaded[bit.param], loaded[bit.param].values.Get(0))) continue;
        described[static_cast<size_t>(bit.byte)] |= bit.mask;
        lines.push_back(Utf8FromCp1251(param.name + ": " + BoxItems(BoxOfParam(bit.param))[static_cast<size_t>(held)]));
    }
    DeviceImage unexplained = image;  // the flag bits told above count as kept
    for (size_t b = 0; b < described.size(); ++b)
        unexplained.bytes[b] = static_cast<uint8_t>((image.bytes[b] & ~described[b]) | (back.bytes[b] & described[b]));
    if (const auto bytes = DifferingBytes(unexplained, back); !bytes.empty())
        lines.push_back("the bytes at offsets " + OffsetsText(bytes));
    return lines;
}

// Saves what was read from a device: a .cfg file, or the image itself.
void SaveReading(const std::string& output, const DeviceImage& image) {
    if (IsImageName(output)) return ReplaceWholeFile(output, std::string(image.bytes.begin(), image.bytes.end()));
    ParamTable params = StartParams();
    DeviceImage copy = image;
    ImageToParams(copy, params);
    SaveConfig(output, params);
}

// A reading that stops (its line lost, a request to stop) saves nothing,
// and its port's line says so.
DeviceImage ReadOrSayNothingSaved(PortRun& run, const std::string& output) {
    auto stopped = [&](const std::string& why) {
        return Failure(run.Name() + ": reading stopped: " + output + " was not saved (" + why + ")");
    };
    try {
        return run.ReadConfirmed();
    } catch (const Interrupted& e) {
        throw stopped(e.what());
    } catch (const std::exception& e) {
        if (!run.LineFailed()) throw;  // a device that does not answer says so itself
        throw stopped(e.what());
    }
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
    for (const PortAddress& port : ports) {
        RefuseDeviceName(outputs.at(port.name), FileUse::WriteOrDiscard);  // NUL becomes NUL.cfg
        CheckWritable(outputs.at(port.name));
    }
    Console console;
    const auto began = Clock::now();
    const int failed = RunOnPorts(ports, console, line.Has("trace"), [&](PortRun& run) -> PortOutcome {
        const auto start = Clock::now();
        const std::string& output = outputs.at(run.Name());
        const DeviceImage image = ReadOrSayNothingSaved(run, output);
        const std::string asImage = output.substr(0, output.size() - ExtensionOf(output).size()) + ".img";
        const auto differ = NotAsWritten(image);
        const std::string notWritten = run.Name() + ": the device holds an image the configurator does not write "
                                       "(its bytes at offsets " + OffsetsText(differ) +
                                       " differ from what it writes for the settings they decode to)";
        // A .cfg file keeps settings, and these settings would program
        // other bytes.
        if (!differ.empty() && !IsImageName(output)) {
            const std::string copy = SaveCopy(image, true);
            throw Failure(notWritten + ": " + output + " would not reproduce it and is not saved; read the device " +
                          "into an image (vmtr-cli read " + asImage + "), which vmtr-cli program --raw puts back" +
                          (copy.empty() ? "" : "; what was read is saved in " + copy));
        }
        try {
            SaveReading(output, image);
        } catch (const std::exception& e) {
            // What was read is not lost: it goes where it can.
            const std::string copy = SaveCopy(image, IsImageName(output));
            throw Failure(output + ": " + std::string(e.what()) +
                          (copy.empty() ? "; no copy of what was read could be saved either"
                                        : "; what was read is saved in " + copy));
        }
        PortOutcome done = PortOutcome::Done(run.Name() + ": read the device into " + output + " in " + Seconds(start));
        if (!differ.empty()) {
            done.error = "warning: " + notWritten + "; vmtr-cli program --raw " + output + " puts it back";
        } else if (const auto lost = NotKeptInConfig(image); !lost.empty() && !IsImageName(output)) {
            done.error = "warning: " + output + " cannot keep all the device holds; loading it back would change:";
            for (const std::string& what : lost) done.error += "\n  " + what;
            done.error += "\nvmtr-cli: to keep everything, read the device into an image: vmtr-cli read " + asImage;
        }
        return done;
    });
    return Finish(console, failed, ports.size(), "read", began);
}

int Verify(const CommandLine& line, const std::vector<std::string>& operands) {
    const auto ports = PortsOf(line);
    const std::string& file = operands[0];
    const DeviceImage expected = ImageOfFile(file);
    Console console;
    const auto began = Clock::now();
    const int failed = RunOnPorts(ports, console, line.Has("trace"), [&](PortRun& run) -> PortOutcome {
        const auto start = Clock::now();
        const DeviceImage held = run.ReadToCompare(expected, "verifying");
        return Outcome(CompareImages(expected, held),
                       run.Name() + ": the device holds " + file + " (read in " + Seconds(start) + ")",
                       run.Name() + ": the device differs from " + file + ":", file, "the device");
    });
    return Finish(console, failed, ports.size(), "verified", began);
}

// A reserved operand of diff, matched exactly. A file that really has this name can be given as
// ./device.
constexpr char kDevice[] = "device";

int Diff(const CommandLine& line, const std::vector<std::string>& operands) {
    const std::string &a = operands[0], &b = operands[1];
    if (a == kDevice && b == kDevice) throw UsageError("only one of A and B can be device");
    if (a != kDevice && b != kDevice) {
        for (const char* option : {"port", "trace"})
            if (line.Has(option)) throw UsageError("option --" + std::string(option) + " applies only when A or B is device");
        const DeviceImage imageA = ImageOfFile(a);
        const DeviceImage imageB = ImageOfFile(b);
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
    const DeviceImage fileImage = ImageOfFile(file);
    Console console;
    const auto began = Clock::now();
    const int failed = RunOnPorts(ports, console, line.Has("trace"), [&](PortRun& run) -> PortOutcome {
        const DeviceImage device = run.ReadToCompare(fileImage, "reading");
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
    const bool present = LooksLikeNetworkAddress(mapping.path) || fs::exists(mapping.path, error);
    return "  " + name + " = " + Printable(mapping.path) + "  (" + source + (present ? "" : "; no such device now") + ")";
}

std::vector<int> ComNumbersInUse() {
    std::vector<int> numbers = {1, 2};
    for (const auto& [n, path] : SavedComMappings()) numbers.push_back(n);
    // A mapping in the environment can only be found by asking for its name, so each number up to
    // MaxComNumber is tried.
    for (int n = 1; n <= MaxComNumber; ++n)
        if (std::getenv(("VMTR_COM" + std::to_string(n)).c_str())) numbers.push_back(n);
    // unique drops only neighbouring duplicates, so the sort must come first: 1, 2 from the start,
    // 2 and 7 from the file and 1 from the environment become 1, 1, 2, 2, 7 and then 1, 2, 7.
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
    // A process id of 0 stands for no holder; the name and the id are printed only otherwise.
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
    // front() on an empty list is undefined, so a port without a COM name falls back to its path.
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
        if (!port.byId.empty()) std::cout << "    stable name: " << Printable(port.byId) << "\n";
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
    std::cout << "The configurator's port choice:";
    for (const PortChoice& choice : PortChoices(ports)) std::cout << "  " << choice.item;
    std::cout << "\n";
    PrintComNames(ports.size());
    return 0;
}

#ifndef _WIN32
int SetPort(const std::string& com, const std::string& given) {
    const auto number = ComNumber(com);
    if (!number) throw UsageError("not a COM name: " + com + " (COM1 to COM99)");
    if (!CanKeepPortPath(given))
        throw UsageError("a device path to keep holds no control character and no blank at either end");
    const bool network = LooksLikeNetworkAddress(given);
    if (network) {
        try {
            (void)NetworkAddress(given);
        } catch (const std::invalid_argument& e) {
            throw UsageError(e.what());
        }
    } else if (given.find('/') == std::string::npos) {
        throw UsageError("not a device path: " + given +
                         " (e.g. /dev/ttyUSB0, /dev/serial/by-id/... or rfc2217://HOST:PORT)");
    }
    // Relative paths would mean something else in every other folder.
    const std::string path = network ? given : fs::absolute(given).lexically_normal().string();
    const std::string name = ComName(*number);
    std::error_code error;
    if (!network && !fs::exists(path, error)) std::cout << "note: " << path << " does not exist now\n";
    if (const std::string byId = network ? "" : StableName(path); !byId.empty() && byId != path)
        std::cout << "note: " << path << " can change with the order adapters are plugged in; " << byId
                  << " stays: vmtr-cli ports --set " << name << " " << byId << "\n";
    SaveComMapping(*number, path);
    if (const char* env = std::getenv(("VMTR_" + name).c_str()); env && *env)
        std::cout << "note: VMTR_" << name << "=" << env << " is set and comes first while it is\n";
    std::cout << name << " is now " << path << " (kept in " << PortSettingsPath() << ")\n";
    return 0;
}
#endif

int Ports(const CommandLine& line, const std::vector<std::string>& operands) {
    // COMn is the option's value and PATH an ordinary operand: "ports --set COM3 /dev/ttyUSB0"
    // gives set = {"COM3"} and one operand. Without --set, an operand therefore has no meaning and
    // is refused.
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
constexpr FileUse kIn = FileUse::Read, kOut = FileUse::WriteOrDiscard;

const Command kCommands[] = {
    {"encode", "CFG IMAGE", {kIn, kOut}, {}, Encode},
    {"decode", "IMAGE CFG", {kIn, kOut}, {}, Decode},
    {"show", "FILE", {kIn}, {}, Show},
    {"diff", "A B", {kIn, kIn}, kDeviceOptions, Diff},
    {"program", "FILE", {kIn}, {"port", "trace", "verify", "no-verify", "raw"}, Program},
    {"read", "FILE", {kOut}, kDeviceOptions, Read},
    {"verify", "FILE", {kIn}, kDeviceOptions, Verify},
    {"ports", "", {}, {"set"}, Ports},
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
        const size_t count = command->files.size();
        if (operands.size() < count) throw UsageError("missing operand: vmtr-cli " + name + " " + command->operands);
        if (operands.size() > count) throw UsageError("extra operand " + operands[count]);
        for (size_t k = 0; k < count; ++k) {
            if (name == "diff" && operands[k] == kDevice) continue;
            // Before anything asks the system about the name: on Windows
            // that may open the device, and wait on it.
            RefuseDeviceName(operands[k], command->files[k]);
            RequireFileName(operands[k]);
        }
    }
    return command->run(line, operands);
}

// Results that did not reach stdout (a full disk, a closed descriptor) are
// an error: a caller must not take the exit status for the results.
void RequireResultsWritten() {
    errno = 0;  // then the first write that fails tells why
    std::cout.flush();
    // The flush comes first, to push out what is still buffered. ferror then reveals a write that
    // failed earlier, even when this last flush succeeds, and the state of cout covers failures in
    // the stream itself.
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout;
    // When the failing write came before errno was cleared, errno may still be 0; EIO then stands
    // in so that the message has an error to tell.
    if (failed) throw std::runtime_error("standard output: " + InOutErrorText(errno ? errno : EIO));
}

}  // namespace

int main(int argc, char** argv) {
    HoldClosedStandardDescriptors();
    PrepareConsole();
    // Comes before Run, so that options and file names are parsed from the converted arguments.
    Utf8Arguments(argc, argv);
    try {
        const int status = Run(argc, argv);
        // Called inside the try block and before the return, so that lost output turns a status of
        // 0 into 1 by way of the last handler.
        RequireResultsWritten();
        return status;
    } catch (const UsageError& e) {
        // This handler must stay ahead of the general one, as the first match wins; only it adds
        // the hint about --help and returns 2.
        std::cerr << "vmtr-cli: " << e.what() << "\nTry 'vmtr-cli --help'.\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "vmtr-cli: " << std::string(e.what()) << "\n";
        return 1;
    }
}
