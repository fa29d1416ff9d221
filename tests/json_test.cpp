// vmtr-cli for programs: --json (one object a line on stdout, all text on
// stderr), the exit statuses, read -, program --if-different and --backup,
// and the journal with history. Run in the process, on simulated devices.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "cfgfile/config.h"
#include "commands/cli.h"
#include "journal/json_lines.h"
#include "journal/sha256.h"
#include "protocol/frames.h"
#include "sim/simulator.h"
#include "cli_fixture.h"
#include "test_files.h"
#include "test_stops.h"

using namespace vmtr;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Ran : CliRun {
    std::vector<Json> lines;  // stdout, a JSON object a line
};

std::string Bytes(const DeviceImage& image) { return std::string(image.bytes.begin(), image.bytes.end()); }

DeviceImage ImageOfSettings(const ParamTable& params) {
    DeviceImage image;
    ParamsToImage(params, image);
    return image;
}

ParamTable Site() {
    ParamTable t = StartParams();
    t[SensitivityParam].values.Put(0, t[SensitivityParam].choices.Get(1));
    for (int ch = 1; ch < KitCount; ++ch) t[KitsParam].values.Put(ch, t[KitsParam].choices.Get(ch % 4));
    t[ExtraParam].values.Add("1 0 2 3");
    return t;
}

ParamTable Other() {
    ParamTable t = Site();
    t[CodeParam].values.Put(0, t[CodeParam].choices.Get(1));  // AMI
    return t;
}

class Json_ : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        SaveConfig(In("site.cfg"), Site());
        SaveConfig(In("other.cfg"), Other());
    }

    // vmtr-cli with `arguments`; with --json every line of stdout must be
    // one JSON object.
    Ran Run(const std::vector<std::string>& arguments) {
        Ran r{RunCommand(arguments), {}};
        if (std::find(arguments.begin(), arguments.end(), "--json") == arguments.end()) return r;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            Json parsed = Json::parse(line, nullptr, false);
            EXPECT_TRUE(parsed.is_object()) << "not a JSON object: " << line;
            r.lines.push_back(parsed);
        }
        EXPECT_TRUE(r.out.empty() || r.out.ends_with("\n")) << r.out;
        return r;
    }

    std::vector<Json> Journal() const {
        std::vector<Json> records;
        std::istringstream lines(Contents(JournalFile()));
        for (std::string line; std::getline(lines, line);) records.push_back(Json::parse(line));
        return records;
    }
};

}  // namespace

// Every outcome has its status, the same with and without --json, and
// with --json one object that says it: wrong usage, files that cannot be
// read or written, a device that is not there, a difference.
TEST_F(Json_, EachOutcomeHasItsStatusAndOneObject) {
    WriteFile(In("short.img"), std::string(511, '\xFF'));
    WriteFile(In("blank.img"), std::string(512, '\xFF'));
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string command, result, message;
    };
    const Case cases[] = {
        {{}, 2, "", "failed", "missing command"},
        {{"program", In("site.cfg"), "--prot", "2"}, 2, "program", "failed", "unknown option --prot"},
        {{"show", In("nope.cfg")}, 4, "show", "failed", In("nope.cfg") + ": File not found"},
        {{"verify", In("short.img")}, 4, "verify", "failed",
         In("short.img") + ": a device image is 512 bytes, this file has 511"},
        {{"program", In("blank.img"), "--port", "/nonexistent/tty"}, 4, "program", "failed",
         In("blank.img") + " is not an image the configurator writes: at offset 16 it holds FF, where the configurator "
                           "would write 83 for the settings it decodes to; vmtr-cli program --raw " +
             In("blank.img") + " sends it as it stands"},
        {{"program", In("site.cfg"), "--backup", In("nowhere"), "--port", "/nonexistent/tty"}, 4, "program", "failed",
         In("nowhere") + ": no such folder for the backups"},
        {{"encode", In("site.cfg"), "/nonexistent/out.img"}, 4, "encode", "failed",
         "/nonexistent/out.img: Invalid filename"},
        {{"diff", In("site.cfg"), In("other.cfg")}, 1, "diff", "differs",
         In("site.cfg") + " and " + In("other.cfg") + " differ"},
        {{"diff", In("site.cfg"), In("site.cfg")}, 0, "diff", "ok",
         In("site.cfg") + " and " + In("site.cfg") + " are the same"},
    };
    for (const Case& c : cases) {
        const Ran text = Run(c.arguments);
        std::vector<std::string> withJson = c.arguments;
        withJson.push_back("--json");
        const Ran json = Run(withJson);
        const std::string what = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(text.status, c.status) << what << text.err;
        EXPECT_EQ(json.status, c.status) << what << json.err;
        EXPECT_EQ(json.err, text.err + (c.result == "failed" ? "" : text.out)) << what << ": the text goes to stderr";
        ASSERT_EQ(json.lines.size(), 1u) << what << json.out;
        const Json& object = json.lines[0];
        EXPECT_EQ(object["type"], "result") << what;
        EXPECT_EQ(object["command"], c.command.empty() ? Json(nullptr) : Json(c.command)) << what;
        EXPECT_EQ(object["result"], c.result) << what;
        EXPECT_EQ(object["message"], c.message) << what;
        EXPECT_EQ(object["exit_status"], c.status) << what;
    }
    // read - and --json both want stdout.
    const Ran both = Run({"--port", "/nonexistent/tty", "read", "-", "--json"});
    EXPECT_EQ(both.status, 2);
    ASSERT_EQ(both.lines.size(), 1u);
    EXPECT_EQ(both.lines[0]["command"], "read");
    EXPECT_EQ(both.lines[0]["message"],
              "read - writes the configuration to standard output, where --json writes JSON: give a file");
    // A device that is not there: that port's object, and a record.
    const Ran r = Run({"verify", In("site.cfg"), "--port", "/nonexistent/tty", "--json"});
    EXPECT_EQ(r.status, 3);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0]["type"], "device");
    EXPECT_EQ(r.lines[0]["result"], "failed");
    EXPECT_EQ(r.lines[0]["message"], "Error opening port /nonexistent/tty: /nonexistent/tty does not exist");
    EXPECT_EQ(r.lines[0]["file_sha256"], Sha256Hex(Contents(In("site.cfg"))));
    // Only the runs on devices are recorded: usage errors and files touch none.
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["command"], "verify");
    EXPECT_EQ(journal[0]["result"], "failed");
}

// show --json: the settings by the .cfg sections' names, the window's
// texts as values, the kits by channel, the records as the hex of their
// bytes; a file name that is no UTF-8 escaped as the text shows it.
TEST_F(Json_, ShowGivesTheSettingsAsTheWindowNamesThem) {
    ParamTable master = Site();
    master[SyncParam].values.Put(0, master[SyncParam].choices.Get(1));  // the table's "видущий"
    const std::string image = In("mast\xE9r.img");
    WriteFile(image, Bytes(ImageOfSettings(master)));
    const Ran r = Run({"show", image, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u);
    const Json& shown = r.lines[0];
    EXPECT_EQ(shown["file"], In("mast\\xe9r.img"));
    EXPECT_EQ(shown["file_sha256"], Sha256Hex(Contents(image)));
    EXPECT_EQ(shown["image_sha256"], Sha256Hex(Contents(image)));
    const Json& settings = shown["settings"];
    EXPECT_EQ(settings["Синхронизация"], "ведущий");
    EXPECT_EQ(settings["Чувствительность"], "-43 дБ");
    EXPECT_EQ(settings["Кодировка"], "HDB3");
    EXPECT_EQ(settings["Сигнализация"], "прямая");
    EXPECT_EQ(settings["Заворот"], "нет");
    EXPECT_EQ(settings["Кварц"], "16.384");
    ASSERT_EQ(settings["Комплекты"].size(), 32u);
    EXPECT_EQ(settings["Комплекты"]["00"], "нет");
    EXPECT_EQ(settings["Комплекты"]["0A"], "ВК");
    EXPECT_EQ(settings["Комплекты"]["1F"], "ДКИ");
    EXPECT_EQ(settings["Дополнительно"], Json::array({"01 00 02 03"}));
    // A .cfg file: its texts from cp1251, the image it encodes to.
    const Ran cfg = Run({"show", In("site.cfg"), "--json"});
    ASSERT_EQ(cfg.lines.size(), 1u);
    EXPECT_EQ(cfg.lines[0]["settings"]["Синхронизация"], "ведомый");
    EXPECT_EQ(cfg.lines[0]["image_sha256"], Sha256Hex(Bytes(ImageOfSettings(Site()))));
}

// Two devices programmed with --json: an object each as it is done and a
// summary; each run a record; the records told back by history.
TEST_F(Json_, ProgrammingTellsEachDeviceAndRecordsIt) {
    DeviceSimulator a, b;
    Ran r = Run({"program", In("site.cfg"), "--port", a.Path(), "--port", b.Path(), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 3u) << r.out;
    const std::string sent = Sha256Hex(Bytes(ImageOfSettings(Site())));
    std::set<std::string> ports;
    for (const Json& device : {r.lines[0], r.lines[1]}) {
        EXPECT_EQ(device["type"], "device");
        EXPECT_EQ(device["command"], "program");
        EXPECT_EQ(device["result"], "ok");
        EXPECT_EQ(device["device"], fs::canonical(device["port"].get<std::string>()).string());
        EXPECT_EQ(device["image_sha256"], sent);
        EXPECT_EQ(device["file"], In("site.cfg"));
        EXPECT_EQ(device["file_sha256"], Sha256Hex(Contents(In("site.cfg"))));
        EXPECT_GT(device["programmed_s"].get<double>(), 6.5);
        EXPECT_GT(device["verified_s"].get<double>(), 6.5);
        EXPECT_TRUE(device["message"].get<std::string>().starts_with(device["port"].get<std::string>() + ": programmed "));
        EXPECT_EQ(r.err.find(device["message"].get<std::string>() + "\n") == std::string::npos, false) << r.err;
        ports.insert(device["port"].get<std::string>());
    }
    EXPECT_EQ(ports, (std::set<std::string>{a.Path(), b.Path()}));
    const Json& summary = r.lines[2];
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["result"], "ok");
    EXPECT_EQ(summary["devices"], 2);
    EXPECT_EQ(summary["ok"], 2);
    EXPECT_EQ(summary["failed"], 0);
    EXPECT_EQ(summary["exit_status"], 0);
    EXPECT_TRUE(summary["message"].get<std::string>().starts_with("all 2 devices programmed and verified in "));

    // A device that differs: the settings and offsets; status 1.
    r = Run({"verify", In("other.cfg"), "--port", a.Path(), "--json"});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.lines.size(), 1u);
    const Json differs = r.lines[0];  // kept past the runs below
    EXPECT_EQ(differs["result"], "differs");
    EXPECT_EQ(differs["message"], a.Path() + ": the device differs from " + In("other.cfg"));
    EXPECT_EQ(differs["differences"],
              Json::parse(R"([{"setting":"Кодировка","file":"AMI","device":"HDB3"}])"));
    EXPECT_EQ(differs["offsets"], Json::array({1}));
    EXPECT_EQ(differs["image_sha256"], sent);

    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[2]["command"], "verify");
    EXPECT_EQ(journal[2]["result"], "differs");
    EXPECT_EQ(journal[2]["port"], a.Path());
    EXPECT_EQ(journal[2]["program"], "vmtr-cli");
    EXPECT_EQ(journal[2]["image_sha256"], sent);
    // history: every record, or one port's, newest last.
    r = Run({"history", "--json"});
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[2]["type"], "record");
    EXPECT_EQ(r.lines[2]["message"], differs["message"]);
    r = Run({"history", "--port", a.Path(), "-n", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.out.find(" vmtr-cli verify  " + a.Path() + "  differs  " + differs["message"].get<std::string>()),
              std::string::npos)
        << r.out;
    r = Run({"history", "--port", b.Path()});
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
}

// --if-different: a device that holds the file already is sent nothing; one
// that does not is programmed, and with --backup what it held is kept
// first, under a name that never replaces a file.
TEST_F(Json_, ProgramsOnlyWhatDiffersAndKeepsABackupFirst) {
    DeviceSimulator device;
    device.SetMemory(ImageOfSettings(Site()).bytes);
    const std::string backups = In("backups");
    fs::create_directories(backups);
    Ran r = Run({"program", "--if-different", "--backup", backups, In("site.cfg"), "--port", device.Path(), "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(device.Packets(), 0) << "sent to a device that held it";
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0]["result"], "unchanged");
    EXPECT_EQ(r.lines[0]["message"], device.Path() + " already holds " + In("site.cfg"));
    EXPECT_EQ(r.lines[0].find("backup"), r.lines[0].end());
    EXPECT_TRUE(fs::is_empty(backups));

    // Every name the backup could take in the next minute is taken already.
    const std::string tag = fs::path(device.Path()).filename().string();
    std::set<std::string> taken;
    for (int s = 0; s < 60; ++s) {
        const auto when = std::chrono::system_clock::now() + std::chrono::seconds(s);
        const std::time_t t = std::chrono::system_clock::to_time_t(when);
        std::tm utc{};
        gmtime_r(&t, &utc);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
        const std::string name = backups + "/" + tag + "-" + stamp + ".img";
        WriteFile(name, "someone else's");
        taken.insert(name);
    }
    r = Run({"program", "--if-different", "--backup", backups, In("other.cfg"), "--port", device.Path(), "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u);
    const Json& done = r.lines[0];
    EXPECT_EQ(done["result"], "ok");
    const std::string backup = done["backup"];
    EXPECT_TRUE(backup.ends_with("-2.img")) << backup;
    EXPECT_EQ(taken.count(backup.substr(0, backup.size() - 6) + ".img"), 1u) << backup;
    EXPECT_EQ(Contents(backup), Bytes(ImageOfSettings(Site()))) << "the backup is what the device held";
    for (const std::string& name : taken) EXPECT_EQ(Contents(name), "someone else's") << name;
    EXPECT_NE(done["message"].get<std::string>().find("; what it held is saved in " + backup), std::string::npos);
    EXPECT_GT(done["read_s"].get<double>(), 13.0) << "two readings";
    EXPECT_EQ(device.GetMemory(), ImageOfSettings(Other()).bytes);
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0]["result"], "unchanged");
    EXPECT_EQ(journal[1]["backup"], backup);
}

// A device whose reading before writing fails is not programmed.
TEST_F(Json_, NothingIsProgrammedWithoutTheBackup) {
    SimBehaviour silent;
    silent.silent = true;
    DeviceSimulator device(silent);
    const Ran r = Run({"program", "--backup", folder, In("site.cfg"), "--port", device.Path(), "--json"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(device.Packets(), 0);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0]["message"],
              "No answer from the device on " + device.Path() + " at offset 0; nothing was programmed");
}

// read - writes what read FILE.cfg saves, byte for byte, and nothing else;
// two readings of one device give the same bytes.
TEST_F(Json_, ReadToStandardOutputGivesTheFileItWouldSave) {
    DeviceSimulator device;
    device.SetMemory(ImageOfSettings(Site()).bytes);
    ASSERT_EQ(Run({"read", In("saved.cfg"), "--port", device.Path()}).status, 0);
    const Ran first = Run({"read", "-", "--port", device.Path()});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, Contents(In("saved.cfg")));
    EXPECT_NE(first.err.find(device.Path() + ": read the device into standard output in "), std::string::npos);
    const Ran second = Run({"read", "-", "--port", device.Path()});
    EXPECT_EQ(second.out, first.out);
    const Ran two = Run({"read", "-", "--port", device.Path(), "--port", "/nonexistent/tty"});
    EXPECT_EQ(two.status, 2);
    EXPECT_EQ(two.out, "");
    const auto journal = Journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[0]["file_sha256"], Sha256Hex(Contents(In("saved.cfg"))));
    EXPECT_EQ(journal[1]["file"], "-");
    EXPECT_EQ(journal[1]["file_sha256"], Sha256Hex(first.out));
}

// Several ports: the highest status that applies, and a summary that
// counts each outcome.
TEST_F(Json_, SeveralPortsGiveTheHighestStatus) {
    DeviceSimulator same, other;
    same.SetMemory(ImageOfSettings(Site()).bytes);
    other.SetMemory(ImageOfSettings(Other()).bytes);
    Ran r = Run({"verify", In("site.cfg"), "--port", same.Path(), "--port", other.Path(), "--json"});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[2]["result"], "differs");
    EXPECT_EQ(r.lines[2]["ok"], 1);
    EXPECT_EQ(r.lines[2]["differs"], 1);
    r = Run({"verify", In("site.cfg"), "--port", other.Path(), "--port", "/nonexistent/tty", "--json"});
    EXPECT_EQ(r.status, 3);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[2]["result"], "failed");
    EXPECT_EQ(r.lines[2]["failed"], 1);
    EXPECT_EQ(r.lines[2]["exit_status"], 3);
    // A reading that cannot be saved as asked is a file's failure: 4.
    DeviceSimulator blank;
    r = Run({"read", In("out.cfg"), "--port", blank.Path(), "--port", other.Path()});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_TRUE(fs::exists(In("out-" + fs::path(other.Path()).filename().string() + ".cfg")));
}

// A request to stop: each port's object says it, then the summary;
// status 3.
TEST_F(Json_, AStopIsToldForEachPort) {
    DeviceSimulator a, b;
    std::thread stopper([&] {
        while (a.Requests() < 3 || b.Requests() < 3) std::this_thread::sleep_for(5ms);
        stops.made.load()->Stop();
    });
    const Ran r = Run({"verify", In("site.cfg"), "--port", a.Path(), "--port", b.Path(), "--json"});
    stopper.join();
    EXPECT_EQ(r.status, 3);
    ASSERT_EQ(r.lines.size(), 3u) << r.out;
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(r.lines[k]["result"], "failed");
        EXPECT_TRUE(r.lines[k]["message"].get<std::string>().ends_with(": interrupted")) << r.lines[k];
    }
    EXPECT_EQ(r.lines[2]["type"], "summary");
    EXPECT_EQ(r.lines[2]["message"], "interrupted");
    EXPECT_EQ(Journal().size(), 2u);
}

// A journal that cannot be written is said once, for all ports, and
// changes nothing else.
TEST_F(Json_, AJournalThatCannotBeWrittenIsSaidOnce) {
    WriteFile(In("state"), "a file where the folder would be");
    DeviceSimulator a, b;
    WriteFile(In("blank.img"), std::string(512, '\xFF'));
    const Ran blank = Run({"verify", In("blank.img"), "--port", a.Path(), "--port", b.Path()});
    EXPECT_EQ(blank.status, 0) << blank.err;
    size_t said = 0;
    for (size_t at = blank.err.find("the journal"); at != std::string::npos; at = blank.err.find("the journal", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << blank.err;
    EXPECT_NE(blank.err.find("vmtr-cli: warning: the journal " + In("state") + "/vmtr/journal.jsonl cannot be written: "),
              std::string::npos)
        << blank.err;
    ::setenv("VMTR_JOURNAL", "off", 1);
    const Ran off = Run({"verify", In("blank.img"), "--port", a.Path()});
    ::unsetenv("VMTR_JOURNAL");
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.err.find("journal"), std::string::npos) << off.err;
}

// ports --json: an object per serial device and per COM name; keeping a
// COM name answers with one result.
TEST_F(Json_, PortsGiveAnObjectEach) {
    Ran r = Run({"ports", "--set", "COM3", "/dev/ttyUSB7", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0]["result"], "ok");
    EXPECT_EQ(r.lines[0]["message"], "COM3 is now /dev/ttyUSB7 (kept in " + folder + "/config/vmtr/ports.conf)");
    EXPECT_EQ(r.lines[0]["notes"], Json::array({"note: /dev/ttyUSB7 does not exist now"}));
    r = Run({"ports", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, Json> coms;
    for (const Json& line : r.lines) {
        ASSERT_TRUE(line["type"] == "port" || line["type"] == "com") << line;
        if (line["type"] == "com") coms[line["name"]] = line;
        if (line["type"] == "port") {
            EXPECT_TRUE(line["path"].is_string() && line.contains("serial_number")) << line;
        }
    }
    ASSERT_EQ(coms.size(), 3u) << r.out;
    EXPECT_EQ(coms["COM1"]["source"], "default");
    EXPECT_EQ(coms["COM3"]["path"], "/dev/ttyUSB7");
    EXPECT_EQ(coms["COM3"]["source"], "settings file");
    EXPECT_EQ(coms["COM3"]["present"], false);
}
