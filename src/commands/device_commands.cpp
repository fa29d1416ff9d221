// The commands on devices: program, read, verify, and diff against one.
#include <algorithm>
#include <cstdlib>
#include <array>
#include <filesystem>
#include <map>
#include <ostream>

#include "app/form.h"
#include "commands/commands.h"
#include "journal/kept_files.h"
#include "journal/sha256.h"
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
    throw NamedFileError(file, " is not an image the configurator writes: at offset " + std::to_string(at) +
                                   " it holds " + ByteToHex(image.bytes[at]) + ", where the configurator would write " +
                                   ByteToHex(RewrittenImage(image).bytes[at]) +
                                   " for the settings it decodes to; vmtr-cli program --raw " + file +
                                   " sends it as it stands");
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
    const std::string extension = ExtensionOf(cfg);
    return cfg.substr(0, cfg.size() - extension.size()) + "-" + PortTag(port) + extension;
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

// What a reading is saved as: a .cfg file's text, or the image itself.
std::string SavedBytes(const std::string& output, const DeviceImage& image) {
    if (IsImageName(output)) return std::string(image.bytes.begin(), image.bytes.end());
    ParamTable params = StartParams();
    DeviceImage copy = image;
    ImageToParams(copy, params);
    return ConfigText(params);
}

// A backup's name: BACKUPS/PORT-20261101T123456Z.img in UTC, in characters
// that both systems take in a file name, `taken` times "-N" when the
// names before were taken.
std::string BackupName(const std::string& folder, const std::string& port, int taken) {
    std::string tag = PortTag(port);
    std::replace_if(
        tag.begin(), tag.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos; },
        '_');
    std::string stamp = UtcTimeNow();  // 2026-11-01T12:34:56.789Z
    stamp = stamp.substr(0, 4) + stamp.substr(5, 2) + stamp.substr(8, 5) + stamp.substr(14, 2) + stamp.substr(17, 2) + "Z";
    const char separator =
#ifdef _WIN32
        '\\';
#else
        '/';
#endif
    std::string name = folder;
    if (!name.empty() && name.back() != '/' && name.back() != separator) name += separator;
    return name + tag + "-" + stamp + (taken > 0 ? "-" + std::to_string(taken + 1) : "") + ".img";
}

// Saves what the device held in a new file of `folder`; returns its path.
// A name that is taken gets the next suffix: no file is ever replaced.
std::string SaveBackup(const std::string& folder, const std::string& port, const DeviceImage& held) {
    const std::string bytes(held.bytes.begin(), held.bytes.end());
    for (int taken = 0;; ++taken) {
        const std::string path = BackupName(folder, port, taken);
        try {
            WriteNewFile(path, bytes);
            return path;
        } catch (const FileError& e) {
            if (!NameTaken(e.errorCode) || taken == 999) throw FileFailure(path, e.what());
        }
    }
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

std::string PortTag(const std::string& port) {
    std::string tag = port.substr(port.rfind('/') + 1);
    // A network address's host and port, in characters every file system takes:
    // rfc2217://10.1.2.3:2001 gives out-10.1.2.3_2001.cfg.
    if (LooksLikeNetworkAddress(port))
        std::replace_if(tag.begin(), tag.end(), [](char c) { return c == ':' || c == '[' || c == ']'; }, '_');
    return tag;
}

TlsSettings TlsOptionsOf(const CommandLine& line) {
    TlsSettings tls;
    const std::pair<const char*, std::string*> options[] = {
        {"tls-ca", &tls.caFile}, {"tls-fingerprint", &tls.fingerprint}, {"tls-cert", &tls.certFile}, {"tls-key", &tls.keyFile}};
    for (const auto& [option, field] : options) {
        const std::vector<std::string> values = line.Values(option);
        if (values.size() > 1) throw UsageError("option --" + std::string(option) + " is given more than once");
        if (values.empty()) continue;
        if (values.front().empty()) throw UsageError("option --" + std::string(option) + " needs a value");
        *field = values.front();
    }
    if (!tls.fingerprint.empty()) {
        try {
            (void)ParseFingerprint(tls.fingerprint);
        } catch (const std::invalid_argument& e) {
            throw UsageError(e.what());
        }
    }
    return tls;
}

std::chrono::milliseconds ConnectTimeoutOf(const CommandLine& line) {
    const std::vector<std::string> values = line.Values("connect-timeout");
    if (values.empty()) return DefaultConnectTimeout;
    if (values.size() > 1) throw UsageError("option --connect-timeout is given more than once");
    char* end = nullptr;
    const double seconds = std::strtod(values.front().c_str(), &end);
    if (values.front().empty() || *end || !(seconds > 0) || seconds > 600)
        throw UsageError("option --connect-timeout needs a number of seconds, more than 0 and at most 600, not \"" +
                         values.front() + "\"");
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
}

std::vector<PortAddress> PortsOf(const CommandLine& line, std::vector<std::string>* given) {
    std::vector<std::string> names = line.Values("port");
    if (given) *given = names.empty() ? std::vector<std::string>{"COM1"} : names;
    if (names.empty()) names = {"1"};
    std::vector<PortAddress> ports;
    std::map<std::string, std::string> seen;  // device -> the name that chose it
    for (const std::string& name : names) {
        PortAddress port;
        try {
            port = ResolvePort(name);
        } catch (const std::invalid_argument& e) {
            throw UsageError(e.what());
        }
        std::error_code error;
        fs::path device = fs::canonical(port.path, error);
        const std::string key = error ? port.path : device.string();
        if (const auto earlier = seen.find(key); earlier != seen.end())
            throw UsageError("--port " + earlier->second + " and --port " + name + " are the same device " + key);
        seen.emplace(key, name);
        ports.push_back(std::move(port));
    }
    // The TLS options stand for every TLS address given, over what a COM
    // name's settings keep; for no other.
    const TlsSettings options = TlsOptionsOf(line);
    if (options == TlsSettings{}) return ports;
    bool anyTls = false;
    for (PortAddress& port : ports) {
        if (!port.tls) continue;
        anyTls = true;
        for (const auto& [from, to] : {std::pair{&options.caFile, &port.tls->caFile},
                                       std::pair{&options.fingerprint, &port.tls->fingerprint},
                                       std::pair{&options.certFile, &port.tls->certFile},
                                       std::pair{&options.keyFile, &port.tls->keyFile}})
            if (!from->empty()) *to = *from;
    }
    if (!anyTls)
        throw UsageError("the --tls-* options are for rfc2217+tls:// and socket+tls:// addresses, and no --port names one");
    return ports;
}


int Program(const Invocation& run) {
    DeviceWork work(run);
    const std::string& file = run.operands[0];
    const bool raw = run.line.Has("raw");
    if (raw && HasConfigExtension(file))
        throw UsageError("option --raw sends an image as it stands; " + file + " is a configuration file");
    if (run.line.Has("verify") && run.line.Has("no-verify"))
        throw UsageError("options --verify and --no-verify exclude each other");
    const std::vector<std::string> backups = run.line.Values("backup");
    if (backups.size() > 1) throw UsageError("option --backup is given more than once");
    const std::string backup = backups.empty() ? "" : backups.front();
    if (!backups.empty() && backup.empty()) throw UsageError("option --backup needs a folder");
    const bool ifDifferent = run.line.Has("if-different");
    // A .cfg file is encoded, an image sent as it stands; what the device
    // cannot take fails here, before the line is touched.
    const InputFile input = ReadInput(file);
    const DeviceImage sent = ImageOf(input);
    if (!raw && !HasConfigExtension(file)) RequireWrittenImage(file, sent);
    if (!backup.empty()) {
        std::error_code error;
        if (!fs::is_directory(FilePath(backup), error))
            throw NamedFileError(backup, fs::exists(FilePath(backup), error) ? " is not a folder; --backup takes one"
                                                                              : ": no such folder for the backups");
    }
    work.SetFile(input);
    // The device acknowledges nothing: only reading it back tells that it
    // took the packets.
    const bool verify = !run.line.Has("no-verify");
    const std::string packets = std::to_string(PacketCount) + " packets";
    const auto results = work.Run([&](PortSession& session) {
        PortResult result;
        result.image = sent;
        if (ifDifferent || !backup.empty()) {
            // What the device holds before anything is sent: two readings
            // that agree, or nothing is programmed.
            const auto start = Clock::now();
            DeviceImage held;
            try {
                held = session.ReadConfirmed();
            } catch (const Interrupted&) {
                throw;
            } catch (const std::exception& e) {
                throw RunFailure(std::string(e.what()) + "; nothing was programmed");
            }
            result.readSeconds = SecondsOf(Clock::now() - start);
            if (ifDifferent && held.bytes == sent.bytes) {
                result.outcome = PortResult::Outcome::Unchanged;
                result.lines = {session.Name() + " already holds " + file};
                return result;
            }
            if (!backup.empty()) {
                try {
                    result.backup = SaveBackup(backup, session.Name(), held);
                } catch (const std::exception& e) {
                    throw FileRunFailure(session.Name() + ": what the device holds cannot be saved: " + e.what() +
                                         "; nothing was programmed");
                }
            }
        }
        const std::string saved = result.backup.empty() ? "" : "; what it held is saved in " + result.backup;
        const auto programmed = session.Program(sent);  // first packet to last
        result.programmedSeconds = SecondsOf(programmed);
        if (!verify) {
            result.outcome = PortResult::Outcome::Ok;
            result.lines = {session.Name() + ": sent " + packets + " of " + file + " in " + Seconds(programmed) +
                            "; not verified: the device does not acknowledge" + saved};
            return result;
        }
        const auto reading = Clock::now();
        // Stopped while it reads back (a request to stop, the line lost):
        // every packet went out, and nothing tells what the device took.
        auto notVerified = [&](const std::string& why) {
            return RunFailure(session.Name() + ": all " + packets + " of " + file +
                              " went out; the device was not verified (" + why + ")" + saved);
        };
        DeviceImage held;
        try {
            held = session.ReadToCompare(sent, "verifying");
        } catch (const Interrupted& e) {
            throw notVerified(e.what());
        } catch (const std::exception& e) {
            if (!session.LineFailed()) throw;  // a device that does not answer says so itself
            throw notVerified(e.what());
        }
        result.verifiedSeconds = SecondsOf(Clock::now() - reading);
        const Comparison comparison = CompareImages(sent, held);
        if (comparison.Equal()) {
            result.outcome = PortResult::Outcome::Ok;
            result.lines = {session.Name() + ": programmed " + file + " in " + Seconds(programmed) +
                            " and verified it in " + Seconds(reading) + saved};
        } else {
            result.outcome = PortResult::Outcome::Differs;
            result.lines = DifferenceLines(session.Name() + ": the device does not hold what was sent:", comparison,
                                           file, "the device");
            result.comparison = comparison;
        }
        return result;
    });
    const auto unchanged = std::count_if(results.begin(), results.end(), [](const PortResult& r) {
        return r.outcome == PortResult::Outcome::Unchanged;
    });
    const std::string done = verify ? "programmed and verified" : "were sent " + packets;
    if (unchanged > 0)
        return work.Finish(results, "done", ": " + std::to_string(results.size() - unchanged) + " " + done + ", " +
                                                std::to_string(unchanged) + " already held " + file);
    if (!verify) return work.Finish(results, done, "; not verified: the devices do not acknowledge");
    return work.Finish(results, done);
}

int Read(const Invocation& run) {
    const bool toStdout = run.operands[0] == StandardOutputOperand;
    if (toStdout && run.json)
        throw UsageError("read - writes the configuration to standard output, where --json writes JSON: give a file");
    DeviceWork work(run);
    const auto& ports = work.Ports();
    if (toStdout && ports.size() > 1)
        throw UsageError("read - writes one configuration to standard output: give one --port, or a file");
    const std::string cfg = toStdout ? "" : WithConfigExtension(run.operands[0]);
    std::map<std::string, std::string> outputs;  // port name -> file
    std::map<std::string, std::string> readers;  // file -> port name
    for (const PortAddress& port : ports) {
        const std::string output = toStdout ? StandardOutputOperand : ports.size() == 1 ? cfg : PerPortName(cfg, port.name);
        // /dev/pts/3 and /tmp/x/3 both give out-3.cfg: one read would be lost.
        if (const auto [earlier, added] = readers.emplace(output, port.name); !added)
            throw UsageError(earlier->second + " and " + port.name + " would both be saved as " + output);
        outputs[port.name] = output;
    }
    if (toStdout) {
        work.TextToErr();  // stdout holds the file alone
    } else {
        for (const PortAddress& port : ports) {
            RefuseDeviceName(outputs.at(port.name), FileUse::WriteOrDiscard);  // NUL becomes NUL.cfg
            CheckWritable(outputs.at(port.name));
        }
    }
    const auto results = work.Run([&](PortSession& session) {
        const auto start = Clock::now();
        const std::string& output = outputs.at(session.Name());
        const std::string shown = toStdout ? "standard output" : output;
        const DeviceImage image = ReadOrSayNothingSaved(session, shown);
        const std::string asImage =
            (toStdout ? "device" : output.substr(0, output.size() - ExtensionOf(output).size())) + ".img";
        const auto differ = NotAsWritten(image);
        const std::string notWritten = session.Name() +
                                       ": the device holds an image the configurator does not write "
                                       "(its bytes at offsets " +
                                       OffsetsText(differ) + " differ from what it writes for the settings they decode to)";
        // A .cfg file keeps settings, and these settings would program
        // other bytes.
        if (!differ.empty() && !IsImageName(output)) {
            const std::string copy = SaveCopy(image, true);
            throw FileRunFailure(notWritten + ": " + shown + " would not reproduce it and is not saved; read the device " +
                                 "into an image (vmtr-cli read " + asImage + "), which vmtr-cli program --raw puts back" +
                                 (copy.empty() ? "" : "; what was read is saved in " + copy));
        }
        const std::string bytes = SavedBytes(output, image);
        if (toStdout) {
            run.context.out << bytes << std::flush;
        } else {
            try {
                OnFile(output, [&] { ReplaceWholeFile(output, bytes); });
            } catch (const std::exception& e) {
                // What was read is not lost: it goes where it can.
                const std::string copy = SaveCopy(image, IsImageName(output));
                throw FileRunFailure(std::string(e.what()) +
                                     (copy.empty() ? "; no copy of what was read could be saved either"
                                                   : "; what was read is saved in " + copy));
            }
        }
        PortResult done;
        done.outcome = PortResult::Outcome::Ok;
        done.lines = {session.Name() + ": read the device into " + shown + " in " + Seconds(start)};
        done.image = image;
        done.readSeconds = SecondsOf(Clock::now() - start);
        done.file = output;
        done.fileSha256 = Sha256Hex(bytes);
        if (!differ.empty()) {
            done.error = "warning: " + notWritten + "; vmtr-cli program --raw " + output + " puts it back";
        } else if (const auto lost = NotKeptInConfig(image); !lost.empty() && !IsImageName(output)) {
            done.error = "warning: " + shown + " cannot keep all the device holds; loading it back would change:";
            for (const std::string& what : lost) done.error += "\n  " + what;
            done.error += "\nvmtr-cli: to keep everything, read the device into an image: vmtr-cli read " + asImage;
        }
        return done;
    });
    return work.Finish(results, "read");
}

int Verify(const Invocation& run) {
    const std::string& file = run.operands[0];
    DeviceWork work(run);
    const InputFile input = ReadInput(file);
    const DeviceImage expected = ImageOf(input);
    work.SetFile(input);
    const auto results = work.Run([&](PortSession& session) {
        const auto start = Clock::now();
        const DeviceImage held = session.ReadToCompare(expected, "verifying");
        PortResult result = Compared(CompareImages(expected, held),
                                     session.Name() + ": the device holds " + file + " (read in " + Seconds(start) + ")",
                                     session.Name() + ": the device differs from " + file + ":", file, "the device");
        result.image = held;
        result.readSeconds = SecondsOf(Clock::now() - start);
        return result;
    });
    return work.Finish(results, "verified");
}

int Diff(const Invocation& run) {
    const std::string &a = run.operands[0], &b = run.operands[1];
    if (a == DeviceOperand && b == DeviceOperand) throw UsageError("only one of A and B can be device");
    if (a != DeviceOperand && b != DeviceOperand) return DiffFiles(run);
    const bool deviceFirst = a == DeviceOperand;
    const std::string& file = deviceFirst ? b : a;
    DeviceWork work(run);
    const InputFile input = ReadInput(file);
    const DeviceImage fileImage = ImageOf(input);
    work.SetFile(input);
    if (deviceFirst) work.SetSides("device", "file");
    const auto results = work.Run([&](PortSession& session) {
        const auto start = Clock::now();
        const DeviceImage device = session.ReadToCompare(fileImage, "reading");
        const Comparison comparison = deviceFirst ? CompareImages(device, fileImage) : CompareImages(fileImage, device);
        const std::string nameA = deviceFirst ? "the device" : file, nameB = deviceFirst ? file : "the device";
        PortResult result = Compared(comparison, session.Name() + ": " + file + " and the device are the same",
                                     session.Name() + ": " + nameA + " and " + nameB + " differ:", nameA, nameB);
        result.image = device;
        result.readSeconds = SecondsOf(Clock::now() - start);
        return result;
    });
    return work.Finish(results, "compared");
}

}  // namespace vmtr::commands
