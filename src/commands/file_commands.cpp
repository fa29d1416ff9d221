// The commands on files: encode, decode, show, and diff of two files.
#include <filesystem>
#include <ostream>

#include "commands/commands.h"
#include "os/fileio.h"
#include "text/cp1251.h"

namespace vmtr::commands {

namespace fs = std::filesystem;

namespace {

DeviceImage ReadImage(const std::string& path) {
    return OnFile(path, [&] { return ReadImageFile(path); });
}

// The settings a .cfg file gives: a complete file, applied to the start-up
// settings.
ParamTable LoadComplete(const std::string& path) {
    return OnFile(path, [&] { return LoadCompleteConfig(path); });
}

DeviceImage Encoded(const ParamTable& params, const std::string& path) {
    return OnFile(path, [&] {
        DeviceImage image;
        ParamsToImage(params, image);
        return image;
    });
}

// Refuses an output that is the input itself: writing it would destroy
// what is being read.
void RequireOtherFile(const std::string& input, const std::string& output) {
    std::error_code noFile;
    if (fs::equivalent(FilePath(input), FilePath(output), noFile))
        throw UsageError(output + " is the same file as " + input + "; the output needs another name");
}

std::string Shown(const Parameter& param, const std::string& value) {
    std::string text = Utf8FromCp1251(value);
    if (ChoiceIndex(param, value) < 0) text += "  (none of the choices)";
    return text;
}

}  // namespace

std::string Seconds(Clock::duration took) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", std::chrono::duration<double>(took).count());
    return text;
}

std::string Seconds(Clock::time_point since) { return Seconds(Clock::now() - since); }

DeviceImage ImageOfFile(const std::string& path) {
    return HasConfigExtension(path) ? Encoded(LoadComplete(path), path) : ReadImage(path);
}

ParamTable ReadConfiguration(const std::string& path) {
    if (HasConfigExtension(path)) return LoadComplete(path);
    DeviceImage image = ReadImage(path);
    ParamTable params = StartParams();
    ImageToParams(image, params);
    return params;
}

std::vector<std::string> DifferenceLines(const std::string& heading, const Comparison& comparison,
                                         const std::string& nameA, const std::string& nameB) {
    std::vector<std::string> lines = {heading};
    for (const std::string& line : DescribeDifferences(comparison, Cp1251FromUtf8(nameA), Cp1251FromUtf8(nameB)))
        lines.push_back("  " + Utf8FromCp1251(line));
    return lines;
}

int Encode(const Invocation& run) {
    const std::string &cfg = run.operands[0], &imagePath = run.operands[1];
    RequireOtherFile(cfg, imagePath);
    const DeviceImage image = Encoded(LoadComplete(cfg), cfg);
    OnFile(imagePath, [&] { ReplaceWholeFile(imagePath, std::string(image.bytes.begin(), image.bytes.end())); });
    run.context.out << "wrote " << imagePath << ": the 512-byte image of " << cfg << "\n";
    // Extra records that do not read back as written (one that begins with
    // FF, or looks like a kit block) give an image that decodes otherwise.
    if (const auto differ = DifferingBytes(image, RewrittenImage(image)); !differ.empty())
        run.context.err << "vmtr-cli: warning: " << imagePath
                        << " is not an image the configurator writes for the settings it decodes to (offsets "
                        << OffsetsText(differ) << "): the extra records of " << cfg
                        << " do not read back as written; vmtr-cli program " << imagePath
                        << " refuses it, and program --raw sends it as it stands\n";
    return 0;
}

int Decode(const Invocation& run) {
    const std::string& imagePath = run.operands[0];
    const std::string cfg = WithConfigExtension(run.operands[1]);
    RefuseDeviceName(cfg, FileUse::WriteOrDiscard);  // NUL becomes NUL.cfg
    RequireOtherFile(imagePath, cfg);
    DeviceImage image = ReadImage(imagePath);
    ParamTable params = StartParams();
    ImageToParams(image, params);
    OnFile(cfg, [&] { SaveConfig(cfg, params); });
    run.context.out << "wrote " << cfg << ": the settings of " << imagePath << "\n";
    return 0;
}

int Show(const Invocation& run) {
    const ParamTable params = ReadConfiguration(run.operands[0]);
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
    run.context.out << out;
    return 0;
}

}  // namespace vmtr::commands
