// The commands on devices: program, read, verify, and diff against one.
#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <ostream>

#include "app/form.h"
#include "commands/commands.h"
#include "os/console.h"
#include "os/fileio.h"
#include "protocol/frames.h"
#include "text/cp1251.h"

namespace vmtr::commands {

namespace fs = std::filesystem;

namespace {

PortResult Done(std::string line) {
    PortResult result;
    result.outcome = PortResult::Outcome::Ok;
    result.lines = {std::move(line)};
    return result;
}

// A comparison's result for one port: `same` when the images are equal,
// else `differ` and the differences between A and B.
PortResult Compared(const Comparison& comparison, std::string same, const std::string& differ, const std::string& nameA,
                    const std::string& nameB) {
    if (comparison.Equal()) return Done(std::move(same));
    PortResult result;
    result.outcome = PortResult::Outcome::Differs;
    result.lines = DifferenceLines(differ, comparison, nameA, nameB);
    result.comparison = comparison;
    return result;
}

double SecondsOf(Clock::duration took) { return std::chrono::duration<double>(took).count(); }

// Where `image` is not one the configurator writes, told by its offsets;
// empty when it is: decoding it and encoding again gives it back.
std::vector<ByteRange> NotAsWritten(const DeviceImage& image) { return DifferingBytes(image, RewrittenImage(image)); }

// An image that `program` sends without --raw: one the configurator
// writes. Any other 512 bytes (a text saved under another name, a reading
// whose answers lagged) would set the device up as nothing else does.
void RequireWrittenImage(const std::string& file, const DeviceImage& image) {
    const auto differ = NotAsWritten(image);
    if (differ.empty()) return;
    // "at offset 0 it holds 2F, where the configurator would write FF": the
    // first of them.
    const auto at = static_cast<size_t>(differ.front().first);
    throw RunFailure(file + " is not an image the configurator writes: at offset " + std::to_string(at) + " it holds " +
                     ByteToHex(image.bytes[at]) + ", where the configurator would write " +
                     ByteToHex(RewrittenImage(image).bytes[at]) + " for the settings it decodes to; vmtr-cli program --raw " +
                     file + " sends it as it stands");
}

// Raises when `path` cannot be saved: checked before a read touches the
// line, so that seven seconds of reading are not lost to a wrong name.
void CheckWritable(const std::string& path) {
    OnFile(path, [&] { CheckReplaceable(path); });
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
        lines.push_back(Utf8FromCp1251(param.name + ": " + BoxItems(BoxOfParam(bit.param))[static_cast<size_t>(held)].Bytes()));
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
DeviceImage ReadOrSayNothingSaved(PortSession& session, const std::string& output) {
    auto stopped = [&](const std::string& why) {
        return RunFailure(session.Name() + ": reading stopped: " + output + " was not saved (" + why + ")");
    };
    try {
        return session.ReadConfirmed();
    } catch (const Interrupted& e) {
        throw stopped(e.what());
    } catch (const std::exception& e) {
        if (!session.LineFailed()) throw;  // a device that does not answer says so itself
        throw stopped(e.what());
    }
}

}  // namespace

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

std::vector<PortResult> RunOnDevices(const Invocation& run, Console& console, const std::vector<PortAddress>& ports,
                                     const std::function<PortResult(PortSession&)>& work) {
    PortRunsSetup setup{console, run.line.Has("trace"), run.context.watchStops, [] { EndInterrupted("vmtr-cli"); }};
    return RunOnPorts(ports, setup, work, [&](const PortResult& result) {
        if (!result.lines.empty()) console.Out(result.lines);
        if (!result.error.empty()) console.Err("vmtr-cli: " + result.error);
    });
}

int Finish(Console& console, const std::vector<PortResult>& results, const std::string& done, Clock::time_point began,
           const std::string& after) {
    const auto failed = std::count_if(results.begin(), results.end(), [](const PortResult& r) { return !r.Ok(); });
    if (results.size() > 1) {
        if (failed == 0)
            console.Out("all " + std::to_string(results.size()) + " devices " + done + " in " + Seconds(began) + after);
        else
            console.Err("vmtr-cli: " + std::to_string(failed) + " of " + std::to_string(results.size()) +
                        " devices failed");
    }
    return failed == 0 ? 0 : 1;
}

int Program(const Invocation& run) {
    const auto ports = PortsOf(run.line);
    const std::string& file = run.operands[0];
    const bool raw = run.line.Has("raw");
    if (raw && HasConfigExtension(file))
        throw UsageError("option --raw sends an image as it stands; " + file + " is a configuration file");
    if (run.line.Has("verify") && run.line.Has("no-verify"))
        throw UsageError("options --verify and --no-verify exclude each other");
    // A .cfg file is encoded, an image sent as it stands; what the device
    // cannot take fails here, before the line is touched.
    const DeviceImage sent = ImageOfFile(file);
    if (!raw && !HasConfigExtension(file)) RequireWrittenImage(file, sent);
    // The device acknowledges nothing: only reading it back tells that it
    // took the packets.
    const bool verify = !run.line.Has("no-verify");
    const std::string packets = std::to_string(PacketCount) + " packets";
    Console console(run.context.out, run.context.err, run.context.errIsTerminal);
    const auto began = Clock::now();
    const auto results = RunOnDevices(run, console, ports, [&](PortSession& session) {
        const auto programmed = session.Program(sent);  // first packet to last
        if (!verify) {
            PortResult result = Done(session.Name() + ": sent " + packets + " of " + file + " in " + Seconds(programmed) +
                                     "; not verified: the device does not acknowledge");
            result.image = sent;
            result.programmedSeconds = SecondsOf(programmed);
            return result;
        }
        const auto reading = Clock::now();
        const DeviceImage held = session.ReadToCompare(sent, "verifying");
        PortResult result = Compared(CompareImages(sent, held),
                                     session.Name() + ": programmed " + file + " in " + Seconds(programmed) +
                                         " and verified it in " + Seconds(reading),
                                     session.Name() + ": the device does not hold what was sent:", file, "the device");
        result.image = sent;
        result.programmedSeconds = SecondsOf(programmed);
        result.verifiedSeconds = SecondsOf(Clock::now() - reading);
        return result;
    });
    if (!verify)
        return Finish(console, results, "were sent " + packets, began, "; not verified: the devices do not acknowledge");
    return Finish(console, results, "programmed and verified", began);
}

int Read(const Invocation& run) {
    const auto ports = PortsOf(run.line);
    const std::string cfg = WithConfigExtension(run.operands[0]);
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
    Console console(run.context.out, run.context.err, run.context.errIsTerminal);
    const auto began = Clock::now();
    const auto results = RunOnDevices(run, console, ports, [&](PortSession& session) {
        const auto start = Clock::now();
        const std::string& output = outputs.at(session.Name());
        const DeviceImage image = ReadOrSayNothingSaved(session, output);
        const std::string asImage = output.substr(0, output.size() - ExtensionOf(output).size()) + ".img";
        const auto differ = NotAsWritten(image);
        const std::string notWritten = session.Name() +
                                       ": the device holds an image the configurator does not write "
                                       "(its bytes at offsets " +
                                       OffsetsText(differ) + " differ from what it writes for the settings they decode to)";
        // A .cfg file keeps settings, and these settings would program
        // other bytes.
        if (!differ.empty() && !IsImageName(output)) {
            const std::string copy = SaveCopy(image, true);
            throw RunFailure(notWritten + ": " + output + " would not reproduce it and is not saved; read the device " +
                             "into an image (vmtr-cli read " + asImage + "), which vmtr-cli program --raw puts back" +
                             (copy.empty() ? "" : "; what was read is saved in " + copy));
        }
        try {
            SaveReading(output, image);
        } catch (const std::exception& e) {
            // What was read is not lost: it goes where it can.
            const std::string copy = SaveCopy(image, IsImageName(output));
            throw RunFailure(output + ": " + std::string(e.what()) +
                             (copy.empty() ? "; no copy of what was read could be saved either"
                                           : "; what was read is saved in " + copy));
        }
        PortResult done = Done(session.Name() + ": read the device into " + output + " in " + Seconds(start));
        done.image = image;
        done.readSeconds = SecondsOf(Clock::now() - start);
        if (!differ.empty()) {
            done.error = "warning: " + notWritten + "; vmtr-cli program --raw " + output + " puts it back";
        } else if (const auto lost = NotKeptInConfig(image); !lost.empty() && !IsImageName(output)) {
            done.error = "warning: " + output + " cannot keep all the device holds; loading it back would change:";
            for (const std::string& what : lost) done.error += "\n  " + what;
            done.error += "\nvmtr-cli: to keep everything, read the device into an image: vmtr-cli read " + asImage;
        }
        return done;
    });
    return Finish(console, results, "read", began);
}

int Verify(const Invocation& run) {
    const auto ports = PortsOf(run.line);
    const std::string& file = run.operands[0];
    const DeviceImage expected = ImageOfFile(file);
    Console console(run.context.out, run.context.err, run.context.errIsTerminal);
    const auto began = Clock::now();
    const auto results = RunOnDevices(run, console, ports, [&](PortSession& session) {
        const auto start = Clock::now();
        const DeviceImage held = session.ReadToCompare(expected, "verifying");
        PortResult result = Compared(CompareImages(expected, held),
                                     session.Name() + ": the device holds " + file + " (read in " + Seconds(start) + ")",
                                     session.Name() + ": the device differs from " + file + ":", file, "the device");
        result.image = held;
        result.readSeconds = SecondsOf(Clock::now() - start);
        return result;
    });
    return Finish(console, results, "verified", began);
}

int Diff(const Invocation& run) {
    const std::string &a = run.operands[0], &b = run.operands[1];
    if (a == DeviceOperand && b == DeviceOperand) throw UsageError("only one of A and B can be device");
    if (a != DeviceOperand && b != DeviceOperand) {
        for (const char* option : {"port", "trace"})
            if (run.line.Has(option))
                throw UsageError("option --" + std::string(option) + " applies only when A or B is device");
        const DeviceImage imageA = ImageOfFile(a);  // A's failure first
        const DeviceImage imageB = ImageOfFile(b);
        const Comparison comparison = CompareImages(imageA, imageB);
        if (comparison.Equal()) {
            run.context.out << a << " and " << b << " are the same\n";
            return 0;
        }
        for (const std::string& text : DifferenceLines(a + " and " + b + " differ:", comparison, a, b))
            run.context.out << text << "\n";
        return 1;
    }
    const auto ports = PortsOf(run.line);
    const bool deviceFirst = a == DeviceOperand;
    const std::string& file = deviceFirst ? b : a;
    const DeviceImage fileImage = ImageOfFile(file);
    Console console(run.context.out, run.context.err, run.context.errIsTerminal);
    const auto began = Clock::now();
    const auto results = RunOnDevices(run, console, ports, [&](PortSession& session) {
        const DeviceImage device = session.ReadToCompare(fileImage, "reading");
        const Comparison comparison = deviceFirst ? CompareImages(device, fileImage) : CompareImages(fileImage, device);
        const std::string nameA = deviceFirst ? "the device" : file, nameB = deviceFirst ? file : "the device";
        PortResult result = Compared(comparison, session.Name() + ": " + file + " and the device are the same",
                                     session.Name() + ": " + nameA + " and " + nameB + " differ:", nameA, nameB);
        result.image = device;
        return result;
    });
    return Finish(console, results, "compared", began);
}

}  // namespace vmtr::commands
