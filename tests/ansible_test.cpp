// The Ansible collection in ansible/ansible_collections/vmtr/configurator,
// run by Debian's ansible-core as an operator runs it: its example
// playbooks over an inventory of three simulated devices behind Debian's
// ser2net on 127.0.0.1 (two over RFC 2217, one over raw TCP), the modules
// calling the vmtr-cli of this build. Each case is one playbook run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ansible_helpers.h"
#include "run_command.h"
#include "ser2net_helpers.h"
#include "sim/simulator.h"

namespace fs = std::filesystem;
using ansible_run::PlaybookRun;
using ansible_run::Quoted;
using ansible_run::ReadAll;
using nlohmann::json;
using vmtr::DeviceSimulator;
using vmtr::SimBehaviour;

namespace {

const std::string kCollections = VMTR_SOURCE "/ansible";
const std::string kPlaybooks = kCollections + "/ansible_collections/vmtr/configurator/playbooks";
const std::string kExamples = VMTR_SOURCE "/examples";

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Ansible is part of what CI must test: there a missing ansible-core fails
// the test; elsewhere it is skipped with a word on how to install it.
#define REQUIRE_ANSIBLE()                                                                                  \
    do {                                                                                                   \
        if (!fs::exists("/usr/bin/ansible-playbook")) {                                                    \
            const char* ci = std::getenv("CI");                                                            \
            if (ci && std::string(ci) == "true") FAIL() << "ansible-core is not installed (scripts/install-deps)"; \
            GTEST_SKIP() << "ansible-core is not installed: run bash scripts/install-deps";                \
        }                                                                                                  \
    } while (false)

// A simulated device that counts the programming packets it receives, as
// its trace shows them.
struct Device {
    explicit Device(SimBehaviour behaviour = {}) : sim(behaviour) {
        sim.SetTrace([this](const std::string& line) {
            if (line.find("program") == std::string::npos) return;
            std::lock_guard lock(mutex);
            ++programmingPackets;
        });
    }
    int ProgrammingPackets() {
        std::lock_guard lock(mutex);
        return programmingPackets;
    }
    DeviceSimulator sim;
    std::mutex mutex;
    int programmingPackets = 0;
};

// Three devices, dev-a (site.cfg) and dev-b (other.cfg) over RFC 2217,
// dev-c (an image of other.cfg with site.cfg's coding) over raw TCP, each
// a host of the inventory, in a folder of the test's own that is also
// Ansible's home.
class Fleet {
public:
    static constexpr const char* kHosts[] = {"dev-a", "dev-b", "dev-c"};

    // `stopped`: the device (0 to 2) that is switched off: it answers nothing.
    explicit Fleet(int stopped = -1) {
        char pattern[] = "/tmp/vmtr-ansible-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        fs::copy_file(kExamples + "/site.cfg", folder_ + "/a.cfg");
        fs::copy_file(kExamples + "/other.cfg", folder_ + "/b.cfg");
        std::string coded = ReadAll(kExamples + "/other.cfg");
        ReplaceCoding(coded, "AMI", "HDB3");
        WriteAll(folder_ + "/c-source.cfg", coded);
        Cli("encode " + folder_ + "/c-source.cfg " + folder_ + "/c.img");
        configs_ = {folder_ + "/a.cfg", folder_ + "/b.cfg", folder_ + "/c.img"};
        for (int k = 0; k < 3; ++k) devices_.push_back(std::make_unique<Device>(SimBehaviour{.silent = k == stopped}));
        server_ = std::make_unique<Ser2net>(std::vector<Ser2net::Port>{
            {devices_[0]->sim.Path(), true}, {devices_[1]->sim.Path(), true}, {devices_[2]->sim.Path(), false}});
        std::ofstream inventory(folder_ + "/inventory.yml");
        inventory << "vmtr_devices:\n  vars:\n    ansible_connection: local\n    vmtr_cli: " << VMTR_CLI
                  << "\n  hosts:\n";
        for (int k = 0; k < 3; ++k) {
            inventory << "    " << kHosts[k] << ":\n      vmtr_port: " << server_->Address(k)
                      << "\n      vmtr_config: " << configs_[k] << "\n";
            // dev-a keeps what it held before it is programmed, in a folder
            // that the module makes.
            if (k == 0) inventory << "      vmtr_backup: " << BackupFolder() << "\n";
        }
    }
    ~Fleet() {
        server_.reset();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // `playbook` of the collection, with ansible-playbook's `options`.
    PlaybookRun Play(const std::string& playbook, const std::string& options = "") const {
        return ansible_run::RunPlaybook(folder_, kCollections, kPlaybooks + "/" + playbook, options);
    }

    // The image each device is to hold: what vmtr-cli encodes its file to.
    std::string ImageOf(int k) const {
        if (configs_[k].ends_with(".img")) return ReadAll(configs_[k]);
        const std::string image = folder_ + "/expected-" + std::to_string(k) + ".img";
        Cli("encode " + configs_[k] + " " + image);
        return ReadAll(image);
    }
    // Every device holds what its file programs.
    void Preload() {
        for (int k = 0; k < 3; ++k) devices_[k]->sim.SetMemory(MemoryOf(ImageOf(k)));
    }
    std::string Holds(int k) const {
        const DeviceSimulator::Memory memory = devices_[k]->sim.GetMemory();
        return {memory.begin(), memory.end()};
    }
    Device& DeviceAt(int k) { return *devices_[k]; }
    std::string Address(int k) const { return server_->Address(static_cast<size_t>(k)); }
    const std::string& Config(int k) const { return configs_[k]; }
    const std::string& Folder() const { return folder_; }
    std::string BackupFolder() const { return folder_ + "/backups"; }
    // The backups saved there.
    std::vector<fs::path> Backups() const {
        std::vector<fs::path> saved;
        std::error_code none;
        for (const auto& entry : fs::directory_iterator(BackupFolder(), none)) saved.push_back(entry.path());
        return saved;
    }

    // The .cfg text's coding section set to `to` (it was `from`).
    static void ReplaceCoding(std::string& cfg, const std::string& from, const std::string& to) {
        const std::string value = "\r\n" + from + "\r\n";
        const size_t at = cfg.find(value);
        ASSERT_NE(at, std::string::npos);
        cfg.replace(at, value.size(), "\r\n" + to + "\r\n");
    }

    static std::string Cli(const std::string& arguments) {
        const CommandResult r = RunCommand(std::string(VMTR_CLI) + " " + arguments);
        EXPECT_EQ(r.status, 0) << arguments << ": " << r.out;
        return r.out;
    }

private:
    static DeviceSimulator::Memory MemoryOf(const std::string& image) {
        DeviceSimulator::Memory memory{};
        EXPECT_EQ(image.size(), memory.size());
        std::copy_n(image.begin(), std::min(image.size(), memory.size()), memory.begin());
        return memory;
    }

    std::string folder_;
    std::vector<std::string> configs_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::unique_ptr<Ser2net> server_;
};

// The result of `task` on `host`, which the run must have.
json ResultOf(const PlaybookRun& run, const std::string& task, const std::string& host) {
    json result = run.Result(task, host);
    if (result.is_object()) return result;
    ADD_FAILURE() << "no result of task '" << task << "' on " << host << "\n" << run;
    return json::object();
}

const std::string kProgramTask = "Program the device with its configuration";

TEST(Ansible, TheFirstRunProgramsEveryDevice) {
    REQUIRE_ANSIBLE();
    Fleet fleet;
    const PlaybookRun run = fleet.Play("program.yml");
    ASSERT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.Total("changed"), 3) << run;
    for (int k = 0; k < 3; ++k) {
        const json result = ResultOf(run, kProgramTask, Fleet::kHosts[k]);
        EXPECT_EQ(result.value("result", ""), "ok") << result;
        EXPECT_EQ(fleet.Holds(k), fleet.ImageOf(k)) << Fleet::kHosts[k];
        EXPECT_EQ(fleet.DeviceAt(k).ProgrammingPackets(), 64) << Fleet::kHosts[k];
        EXPECT_EQ(result.contains("backup_file"), k == 0) << result;
    }
    // What the blank device held, kept before it was written.
    const std::vector<fs::path> backups = fleet.Backups();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(ResultOf(run, kProgramTask, "dev-a").value("backup_file", ""), backups[0].string());
    EXPECT_EQ(ReadAll(backups[0]), std::string(512, '\xFF'));
}

TEST(Ansible, AgainChangesNothingAndSendsNothing) {
    REQUIRE_ANSIBLE();
    Fleet fleet;
    fleet.Preload();
    const PlaybookRun run = fleet.Play("program.yml");
    ASSERT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.Total("changed"), 0) << run;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(ResultOf(run, kProgramTask, Fleet::kHosts[k]).value("result", ""), "unchanged");
        EXPECT_EQ(fleet.DeviceAt(k).ProgrammingPackets(), 0) << Fleet::kHosts[k];
        EXPECT_GT(fleet.DeviceAt(k).sim.Requests(), 0) << Fleet::kHosts[k] << " was not read";
    }
    EXPECT_TRUE(fleet.Backups().empty()) << "a backup of a device that nothing was written to";
}

TEST(Ansible, CheckModeShowsTheChangedSettingAndSendsNothing) {
    REQUIRE_ANSIBLE();
    Fleet fleet;
    fleet.Preload();
    const std::string held = fleet.Holds(0);
    std::string cfg = ReadAll(fleet.Config(0));
    Fleet::ReplaceCoding(cfg, "HDB3", "AMI");
    WriteAll(fleet.Config(0), cfg);

    const PlaybookRun run = fleet.Play("program.yml", "--check --diff");
    ASSERT_EQ(run.status, 0) << run;
    EXPECT_EQ(run.Total("changed"), 1) << run;
    EXPECT_EQ(run.Stat("dev-a", "changed"), 1) << run;
    const json changed = ResultOf(run, kProgramTask, "dev-a");
    EXPECT_EQ(changed.value("result", ""), "differs") << changed;
    const json expected = {{"setting", "Кодировка"}, {"file", "AMI"}, {"device", "HDB3"}};
    EXPECT_EQ(changed.value("differences", json::array()), json::array({expected})) << changed;
    // The diff as --diff shows it: the device's .cfg text and the file's,
    // the coding told apart.
    const size_t diff = run.out.find("--- before: " + fleet.Address(0) + " (the device)\n+++ after: " + fleet.Config(0));
    ASSERT_NE(diff, std::string::npos) << run;
    EXPECT_NE(run.out.find(" /Кодировка < HDB3 | AMI | >\r\n-HDB3\r\n+AMI\r\n", diff), std::string::npos) << run;
    for (const char* host : {"dev-b", "dev-c"})
        EXPECT_EQ(ResultOf(run, kProgramTask, host).value("result", ""), "unchanged") << host;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(fleet.DeviceAt(k).ProgrammingPackets(), 0) << Fleet::kHosts[k];
    EXPECT_EQ(fleet.Holds(0), held);
}

TEST(Ansible, ADeviceThatIsOffFailsItsHostAlone) {
    REQUIRE_ANSIBLE();
    Fleet fleet(/*stopped=*/1);
    fleet.Preload();
    const PlaybookRun run = fleet.Play("program.yml");
    EXPECT_EQ(run.status, 2) << run;  // a host failed
    EXPECT_EQ(run.Stat("dev-b", "failed"), 1) << run;
    const json failed = ResultOf(run, kProgramTask, "dev-b");
    EXPECT_EQ(run.Outcome(kProgramTask, "dev-b"), "fatal") << run;
    EXPECT_NE(failed.value("msg", "").find("No answer from the device"), std::string::npos) << failed;
    EXPECT_EQ(failed.value("rc", 0), 3) << failed;
    for (const char* host : {"dev-a", "dev-c"}) {
        EXPECT_EQ(run.Stat(host, "failed"), 0) << run;
        EXPECT_EQ(run.Stat(host, "ok"), 1) << run;
    }
    EXPECT_EQ(fleet.DeviceAt(1).ProgrammingPackets(), 0);
}

TEST(Ansible, DeviceInfoGathersEveryDevice) {
    REQUIRE_ANSIBLE();
    Fleet fleet;
    fleet.Preload();
    const std::string saved = fleet.Folder() + "/saved";
    const PlaybookRun run = fleet.Play("gather.yml", "-e vmtr_saved=" + Quoted(saved));
    ASSERT_EQ(run.status, 0) << run;
    const char* codings[] = {"HDB3", "AMI", "HDB3"};
    for (int k = 0; k < 3; ++k) {
        const json info = ResultOf(run, "Read the device", Fleet::kHosts[k]);
        EXPECT_FALSE(info.value("changed", true)) << info;
        // The settings as show gives them of the file the device was set up from.
        const CommandResult show = RunShell(std::string(VMTR_CLI) + " show --json " + fleet.Config(k) + " 2>/dev/null");
        ASSERT_EQ(show.status, 0) << show.out;
        const json shown = json::parse(show.out);
        EXPECT_EQ(info.at("settings"), shown.at("settings")) << Fleet::kHosts[k];
        EXPECT_EQ(info.at("settings").at("Кодировка"), codings[k]);
        const std::string cfg = info.value("cfg", "");
        EXPECT_NE(cfg.find(std::string("/Кодировка < HDB3 | AMI | >\r\n") + codings[k] + "\r\n"), std::string::npos)
            << cfg;
        const json kept = json::parse(ReadAll(saved + "/" + Fleet::kHosts[k] + ".json"), nullptr, false);
        EXPECT_EQ(kept.value("settings", json()), shown.at("settings")) << Fleet::kHosts[k];
        EXPECT_EQ(fleet.DeviceAt(k).ProgrammingPackets(), 0);
    }
}

// ansible-doc shows each module's documentation: its options and what it returns.
TEST(Ansible, DocumentationOfEachModule) {
    REQUIRE_ANSIBLE();
    const std::string env = "HOME=" + Quoted(fs::temp_directory_path().string() + "/vmtr-ansible-doc-" +
                                             std::to_string(::getpid())) +
                            " ANSIBLE_COLLECTIONS_PATH=" + Quoted(kCollections) + " ANSIBLE_NOCOLOR=1";
    const struct {
        const char* module;
        std::vector<std::string> shown;
    } cases[] = {
        {"vmtr.configurator.device",
         {"= port", "= config", "- backup", "- cli", "default: vmtr-cli", "RETURN VALUES:", "- backup_file",
          "- differences", "In check mode the device is read and compared with the configuration and nothing is sent",
          "In diff mode the device's settings and the configuration's are returned as `.cfg' text"}},
        {"vmtr.configurator.device_info",
         {"= port", "- cli", "RETURN VALUES:", "- settings", "- cfg", "as `vmtr-cli show --json' gives them"}},
    };
    for (const auto& c : cases) {
        const CommandResult r = RunCommand("env " + env + " ansible-doc " + c.module);
        ASSERT_EQ(r.status, 0) << r.out;
        // Its text as one line: ansible-doc wraps it to the terminal's width.
        std::string flowing;
        for (char ch : r.out)
            if (!std::isspace(static_cast<unsigned char>(ch)) || (!flowing.empty() && flowing.back() != ' '))
                flowing += std::isspace(static_cast<unsigned char>(ch)) ? ' ' : ch;
        for (const std::string& text : c.shown)
            EXPECT_NE(flowing.find(text), std::string::npos) << c.module << ": " << text << "\n" << r.out;
    }
    const CommandResult listed = RunCommand("env " + env + " ansible-doc -l vmtr.configurator");
    EXPECT_NE(listed.out.find("vmtr.configurator.device "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("vmtr.configurator.device_info "), std::string::npos) << listed.out;
    std::error_code ignored;
    fs::remove_all(fs::temp_directory_path() / ("vmtr-ansible-doc-" + std::to_string(::getpid())), ignored);
}

}  // namespace
