// vmtr-cli: the configuration core from the command line.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "cfgfile/config.h"
#include "image/image.h"
#include "model/params.h"
#include "serial/comport.h"
#include "serial/transfer.h"
#include "utf8.h"

using namespace vmtr;

namespace {

constexpr char kUsage[] =
    "Usage:\n"
    "  vmtr-cli encode CFG IMAGE   apply CFG to the start-up settings, write the 512-byte device image\n"
    "  vmtr-cli decode IMAGE CFG   decode a 512-byte device image, write it as a .cfg file\n"
    "  vmtr-cli show CFG|IMAGE     print a configuration (a name ending in .cfg is read as a\n"
    "                              configuration file, any other as a device image)\n"
    "  vmtr-cli program CFG [--port N]   program the device on COM<N> (default 1) with CFG\n"
    "  vmtr-cli read CFG [--port N]      read the device's settings into CFG\n"
    "Exit status: 0 done, 1 error (message on stderr), 2 wrong usage.\n";

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool EndsWithCfg(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".cfg";
}

T_Data ReadImageFile(const std::string& path) {
    const std::string bytes = ReadFileUpTo(path, ImageSize);
    if (bytes.size() != static_cast<size_t>(ImageSize))
        throw std::runtime_error(Cp1251FromUtf8(path) + ": a device image is 512 bytes, this file has " +
                                 (bytes.size() > ImageSize ? "more" : std::to_string(bytes.size())));
    T_Data image;
    std::copy(bytes.begin(), bytes.end(), image.Buf.begin());
    return image;
}

ParamTable ReadConfiguration(const std::string& path) {
    ParamTable params = StartParams();
    if (EndsWithCfg(path)) {
        LoadConfig(path, params);
    } else {
        T_Data image = ReadImageFile(path);
        ImageToParams(image, params);
    }
    return params;
}

// A file can hold texts that no window choice stands for; the window would
// refuse to program them, and so does this tool.
void RequireChoices(const ParamTable& params) {
    auto check = [&](int position, const std::string& value, const std::string& where) {
        if (ChoiceIndex(params[position], value) < 0)
            throw std::runtime_error("Value \"" + value + "\" of " + where + " is none of its choices");
    };
    for (int position : StreamParams) check(position, params[position].Values.Get(0), params[position].Name);
    for (int channel = 0; channel < KitCount; ++channel)
        check(P_Kits, params[P_Kits].Values.Get(channel),
              params[P_Kits].Name + " 0x" + ByteToHex(static_cast<uint8_t>(channel)));
}

void Encode(const std::string& cfgPath, const std::string& imagePath) {
    ParamTable params = StartParams();
    LoadConfig(cfgPath, params);
    RequireChoices(params);
    T_Data image;
    ParamsToImage(params, image);
    ReplaceWholeFile(imagePath, std::string(image.Buf.begin(), image.Buf.end()));
}

void Decode(const std::string& imagePath, const std::string& cfgPath) {
    T_Data image = ReadImageFile(imagePath);
    ParamTable params = StartParams();
    ImageToParams(image, params);
    SaveConfig(cfgPath, params);
}

std::string Shown(const T_Param& param, const std::string& value) {
    std::string text = Utf8FromCp1251(value);
    if (ChoiceIndex(param, value) < 0) text += "  (none of the choices)";
    return text;
}

void Show(const std::string& path) {
    const ParamTable params = ReadConfiguration(path);
    std::string out = "Stream\n";
    for (int position : {P_Sync, P_Atten, P_Code, P_Signal, P_Loop, P_Quartz}) {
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
}

// The transfer runs without a window: the table holds the settings, and
// progress goes to stderr.
class CliHost : public TransferHost {
public:
    explicit CliHost(TComPort& port) : port_(port) {}
    TComPort* OpenPort() override { return &port_; }
    void FormToParams() override {}  // Params already holds the file's settings
    void ParamsToForm() override {}
    void SetProgress(int bytes) override {
        if (::isatty(2)) std::fprintf(stderr, "\r%3d %%", bytes * 100 / ImageSize);
    }
    void ShowNoAnswer() override { unansweredAt = run.ReadPos; }
    int unansweredAt = -1;  // offset of the request that got no answer
    ParamTable params = StartParams();
    T_Data image;
    TTransfer run{params, image};

private:
    TComPort& port_;
};

// Ticks every 110 ms, serving the port's hand-overs in between, while
// `running` holds.
void RunTransfer(JobQueue& mainThread, CliHost& host, const std::function<bool()>& running) {
    using Clock = std::chrono::steady_clock;
    while (running()) {
        // The next tick is due a whole interval after this one began, however
        // late this one was: a late tick is never made up by a shorter gap.
        const auto next = Clock::now() + std::chrono::milliseconds(StepInterval);
        host.run.Tick(host);
        mainThread.RunUntilTime(next);
    }
    if (::isatty(2)) std::fprintf(stderr, "\n");
}

void RunDevice(bool programming, const std::string& cfgPath, int portNumber) {
    JobQueue mainThread;
    TComPort port(portNumber, 9600, mainThread);
    CliHost host(port);
    if (programming) {
        LoadConfig(cfgPath, host.params);
        RequireChoices(host.params);
    }
    port.FOnRead = [&](TReadThread& sender, const std::vector<uint8_t>& data) { host.run.Collect(sender, data); };
    if (programming) {
        host.run.StartProgramming();
        RunTransfer(mainThread, host, [&] { return host.run.ProgPos >= 0; });
        port.Drain();
        return;
    }
    host.run.StartReading();
    RunTransfer(mainThread, host, [&] { return host.run.ReadPos >= 0; });
    if (host.unansweredAt >= 0)
        throw std::runtime_error("No answer from the device on " + port.Name() + " at offset " +
                                 std::to_string(host.unansweredAt));
    SaveConfig(cfgPath, host.params);
}

int PortNumber(const std::vector<std::string>& args) {
    if (args.size() == 2) return 1;
    if (args.size() == 4 && args[2] == "--port" && (args[3] == "1" || args[3] == "2")) return std::stoi(args[3]);
    throw UsageError("wrong usage");
}

int Run(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (args.size() == 3 && args[0] == "encode") {
        Encode(args[1], args[2]);
    } else if (args.size() == 3 && args[0] == "decode") {
        Decode(args[1], args[2]);
    } else if (args.size() == 2 && args[0] == "show") {
        Show(args[1]);
    } else if (args.size() >= 2 && (args[0] == "program" || args[0] == "read")) {
        RunDevice(args[0] == "program", args[1], PortNumber(args));
    } else {
        throw UsageError("wrong usage");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError&) {
        std::cerr << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "vmtr-cli: " << Utf8FromCp1251(e.what()) << "\n";
        return 1;
    }
}
