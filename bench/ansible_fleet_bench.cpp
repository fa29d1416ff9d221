// The collection's example playbook (vmtr.configurator's program.yml) over
// N simulated devices behind Debian's ser2net over RFC 2217, with Ansible's
// forks at F, ansible-playbook and the vmtr-cli it starts pinned to two
// cores: the wall time of a first run (blank devices: each is read, then
// programmed and read back) and of a second (each device already holds its
// file: it is read, nothing is sent), against the floor of one programming
// run (64 x 110 ms) and against what the devices' own work takes.
//
//   ansible_fleet_bench [--devices N] [--forks F] [--cores LIST] [--rest-cores LIST]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ansible_helpers.h"
#include "cores.h"
#include "cfgfile/config.h"
#include "protocol/frames.h"
#include "ser2net_helpers.h"
#include "sim/simulator.h"

using namespace vmtr;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr double kFloorSeconds = 64 * StepInterval / 1000.0;

void Report(const char* what, int devices, int forks, double wall, const ansible_run::PlaybookRun& run) {
    // What vmtr-cli said each device's work took, as the module returns it.
    double work = 0, longest = 0;
    int counted = 0;
    for (int k = 0; k < devices; ++k) {
        const nlohmann::json result = run.Result("Program the device with its configuration", "dev" + std::to_string(k));
        if (!result.is_object()) continue;
        const double seconds = result.value("read_s", 0.0) + result.value("programmed_s", 0.0) +
                               result.value("verified_s", 0.0);
        work += seconds;
        longest = std::max(longest, seconds);
        ++counted;
    }
    const int waves = (devices + forks - 1) / forks;
    std::printf("%s: %7.1f s = %5.2f x the floor of %.2f s; changed %d, failed %d of %d (exit status %d)\n", what, wall,
                wall / kFloorSeconds, kFloorSeconds, run.Total("changed"), run.Total("failed"), devices, run.status);
    if (counted > 0)
        std::printf("        each device's work (vmtr-cli's reading, programming, reading back): mean %.2f s, longest "
                    "%.2f s; %d waves of %d are %.1f s of it: %.2f x that\n",
                    work / counted, longest, waves, forks, waves * work / counted, wall / (waves * work / counted));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int devices = 64, forks = 16;
    std::string cores = bench::LastCores(2), restCores;
    for (int k = 1; k + 1 < argc; k += 2) {
        const std::string option = argv[k], value = argv[k + 1];
        if (option == "--devices") devices = std::stoi(value);
        else if (option == "--forks") forks = std::stoi(value);
        else if (option == "--cores") cores = value;
        else if (option == "--rest-cores") restCores = value;
        else {
            std::fprintf(stderr, "usage: ansible_fleet_bench [--devices N] [--forks F] [--cores LIST] [--rest-cores LIST]\n");
            return 2;
        }
    }
    if (restCores.empty()) restCores = cores;
    if (!fs::exists("/usr/bin/ansible-playbook")) {
        std::printf("ansible-core is not installed (bash scripts/install-deps): not run\n");
        return 0;
    }
    bench::RaiseOpenFiles(devices);
    const bench::PinnedTo pinned(restCores);  // the devices and ser2net

    char pattern[] = "/tmp/vmtr-ansible-bench-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const std::string cfg = folder + "/site.cfg";
    ParamTable params = StartParams();
    params[CodeParam].values.Put(0, "AMI");
    SaveConfig(cfg, params);

    std::vector<std::unique_ptr<DeviceSimulator>> sims;
    std::vector<Ser2net::Port> served;
    for (int k = 0; k < devices; ++k) {
        sims.push_back(std::make_unique<DeviceSimulator>());
        served.push_back({sims.back()->Path(), true});
    }
    Ser2net server(served);
    {
        std::ofstream inventory(folder + "/inventory.yml");
        inventory << "vmtr_devices:\n  vars:\n    ansible_connection: local\n    vmtr_cli: " << VMTR_CLI
                  << "\n    vmtr_config: " << cfg << "\n  hosts:\n";
        for (int k = 0; k < devices; ++k)
            inventory << "    dev" << k << ":\n      vmtr_port: " << server.Address(static_cast<size_t>(k)) << "\n";
    }
    std::printf("ansible-playbook vmtr.configurator's program.yml over %d devices behind ser2net (RFC 2217), forks %d; "
                "ansible-playbook and vmtr-cli on cores %s, the devices and ser2net on %s\n",
                devices, forks, cores.c_str(), restCores.c_str());
    const std::string playbook =
        std::string(VMTR_SOURCE) + "/ansible/ansible_collections/vmtr/configurator/playbooks/program.yml";
    for (const char* what : {"first run (blank devices)", "second run (unchanged)"}) {
        const auto start = Clock::now();
        const ansible_run::PlaybookRun run = ansible_run::RunPlaybook(
            folder, std::string(VMTR_SOURCE) + "/ansible", playbook, "", forks, "taskset -c " + cores);
        Report(what, devices, forks, std::chrono::duration<double>(Clock::now() - start).count(), run);
        if (run.status != 0) std::printf("%s\n", run.out.substr(run.out.size() > 4000 ? run.out.size() - 4000 : 0).c_str());
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
