// The commands on files: encode, decode, show, and diff of two files.
#include <filesystem>
#include <ostream>

#include "app/form.h"
#include "commands/commands.h"
#include "journal/sha256.h"
#include "os/fileio.h"
#include "text/cp1251.h"

namespace vmtr::commands {

namespace fs = std::filesystem;

namespace {

DeviceImage Encoded(const ParamTable& params, const std::string& path) {
    return OnFile(path, [&] {
        DeviceImage image;
        ParamsToImage(params, image);
        return image;
    });
}

std::string BytesOf(const DeviceImage& image) { return std::string(image.bytes.begin(), image.bytes.end()); }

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
    std::snprintf(text, sizeof text, "%.2f s", SecondsOf(took));
    return text;
}

std::string Seconds(Clock::time_point since) { return Seconds(Clock::now() - since); }

double SecondsOf(Clock::duration took) { return std::chrono::duration<double>(took).count(); }

std::string InputFile::Sha256() const { return Sha256Hex(bytes); }

InputFile ReadInput(const std::string& path) {
    const size_t limit = HasConfigExtension(path) ? MaxConfigBytes : ImageSize;
    return {path, OnFile(path, [&] { return ReadFileUpTo(path, limit); })};
}

DeviceImage ImageOf(const InputFile& file) {
    if (!HasConfigExtension(file.path)) return OnFile(file.path, [&] { return ImageOfFileBytes(file.bytes); });
    return Encoded(SettingsOf(file), file.path);
}

ParamTable SettingsOf(const InputFile& file) {
    return OnFile(file.path, [&] {
        if (HasConfigExtension(file.path)) return CompleteConfigOf(file.bytes, file.path);
        DeviceImage image = ImageOfFileBytes(file.bytes);
        ParamTable params = StartParams();
        ImageToParams(image, params);
        return params;
    });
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
    const InputFile input = ReadInput(cfg);
    const DeviceImage image = Encoded(SettingsOf(input), cfg);
    OnFile(imagePath, [&] { ReplaceWholeFile(imagePath, BytesOf(image)); });
    const std::string message = "wrote " + imagePath + ": the 512-byte image of " + cfg;
    run.text << message << "\n";
    // Extra records that do not read back as written (one that begins with
    // FF, or looks like a kit block) give an image that decodes otherwise.
    std::string warning;
    if (const auto differ = DifferingBytes(image, RewrittenImage(image)); !differ.empty()) {
        warning = imagePath + " is not an image the configurator writes for the settings it decodes to (offsets " +
                  OffsetsText(differ) + "): the extra records of " + cfg + " do not read back as written; vmtr-cli program " +
                  imagePath + " refuses it, and program --raw sends it as it stands";
        run.context.err << "vmtr-cli: warning: " << warning << "\n";
    }
    if (run.json) {
        Json object = ResultJson(run.command, "ok", message, ExitDone);
        object["file"] = cfg;
        object["file_sha256"] = input.Sha256();
        object["output"] = imagePath;
        object["image_sha256"] = Sha256Hex(image.bytes);
        if (!warning.empty()) object["warning"] = warning;
        run.json->Write(object);
    }
    return ExitDone;
}

int Decode(const Invocation& run) {
    const std::string& imagePath = run.operands[0];
    const std::string cfg = WithConfigExtension(run.operands[1]);
    RefuseDeviceName(cfg, FileUse::WriteOrDiscard);  // NUL becomes NUL.cfg
    RequireOtherFile(imagePath, cfg);
    // An image whatever its name.
    const InputFile input{imagePath, OnFile(imagePath, [&] { return ReadFileUpTo(imagePath, ImageSize); })};
    DeviceImage image = OnFile(imagePath, [&] { return ImageOfFileBytes(input.bytes); });
    ParamTable params = StartParams();
    ImageToParams(image, params);
    const std::string text = ConfigText(params);
    OnFile(cfg, [&] { ReplaceWholeFile(cfg, text); });
    const std::string message = "wrote " + cfg + ": the settings of " + imagePath;
    run.text << message << "\n";
    if (run.json) {
        Json object = ResultJson(run.command, "ok", message, ExitDone);
        object["file"] = imagePath;
        object["file_sha256"] = input.Sha256();
        object["image_sha256"] = input.Sha256();
        object["output"] = cfg;
        object["output_sha256"] = Sha256Hex(text);
        run.json->Write(object);
    }
    return ExitDone;
}

namespace {

// The settings as `show --json` gives them: keyed by the .cfg sections'
// names, the window's item texts as values, the kits by channel, the extra
// records as the hex text of their bytes.
Json SettingsJson(const ParamTable& params) {
    Json settings = Json::object();
    settings[Utf8FromCp1251(params[VersionParam].name)] = ItemJson(VersionParam, -1, params[VersionParam].values.Get(0));
    for (int position : StreamDisplayOrder)
        settings[Utf8FromCp1251(params[position].name)] = ItemJson(position, -1, params[position].values.Get(0));
    Json kits = Json::object();
    for (int channel = 0; channel < KitCount; ++channel)
        kits[ByteToHex(static_cast<uint8_t>(channel))] = ItemJson(KitsParam, channel, params[KitsParam].values.Get(channel));
    settings[Utf8FromCp1251(params[KitsParam].name)] = kits;
    Json records = Json::array();
    for (const std::string& line : params[ExtraParam].values.Items()) {
        std::string hex;
        for (char b : ExtraBytes(StringList{line})) hex += (hex.empty() ? "" : " ") + ByteToHex(static_cast<uint8_t>(b));
        if (!hex.empty()) records.push_back(hex);
    }
    settings[Utf8FromCp1251(params[ExtraParam].name)] = records;
    return settings;
}

}  // namespace

int Show(const Invocation& run) {
    const InputFile input = ReadInput(run.operands[0]);
    const ParamTable params = SettingsOf(input);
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
    run.text << out;
    if (run.json) {
        Json object = ResultJson(run.command, "ok", "the settings of " + input.path, ExitDone);
        object["file"] = input.path;
        object["file_sha256"] = input.Sha256();
        try {
            object["image_sha256"] = Sha256Hex(ImageOf(input).bytes);
        } catch (const std::exception&) {
            // A configuration that encodes to no image (its extra records
            // too long) is shown all the same.
        }
        object["settings"] = SettingsJson(params);
        run.json->Write(object);
    }
    return ExitDone;
}

int DiffFiles(const Invocation& run) {
    const std::string &a = run.operands[0], &b = run.operands[1];
    for (const char* option : {"port", "trace", "connect-timeout", "tls-ca", "tls-fingerprint", "tls-cert", "tls-key"})
        if (run.line.Has(option))
            throw UsageError("option --" + std::string(option) + " applies only when A or B is device");
    const InputFile fileA = ReadInput(a);  // A's failure first
    const DeviceImage imageA = ImageOf(fileA);
    const InputFile fileB = ReadInput(b);
    const DeviceImage imageB = ImageOf(fileB);
    const Comparison comparison = CompareImages(imageA, imageB);
    const bool same = comparison.Equal();
    const std::vector<std::string> lines =
        same ? std::vector<std::string>{a + " and " + b + " are the same"}
             : DifferenceLines(a + " and " + b + " differ:", comparison, a, b);
    for (const std::string& line : lines) run.text << line << "\n";
    const int status = same ? ExitDone : ExitDiffers;
    if (run.json) {
        std::string message = lines.front();
        if (!same) message.pop_back();  // the heading's colon
        Json object = ResultJson(run.command, same ? "ok" : "differs", message, status);
        object["a"] = a;
        object["b"] = b;
        object["a_sha256"] = fileA.Sha256();
        object["b_sha256"] = fileB.Sha256();
        if (!same) {
            object["differences"] = DifferencesJson(comparison, "a", "b");
            object["offsets"] = OffsetsJson(comparison.bytes);
        }
        run.json->Write(object);
    }
    return status;
}

}  // namespace vmtr::commands
