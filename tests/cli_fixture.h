// vmtr-cli's commands run in the process, as its main runs them, each test
// in a folder of its own: the COM settings and the journal are the test's,
// never the user's.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "commands/cli.h"
#include "test_files.h"
#include "test_stops.h"

// One run of vmtr-cli: its exit status and what it wrote where.
struct CliRun {
    int status;
    std::string out, err;
};

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = TempPath(std::string("vmtr-") + test->test_suite_name(), test->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
        ::unsetenv("VMTR_JOURNAL");
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string In(const std::string& name) const { return folder + "/" + name; }
    std::string JournalFile() const { return folder + "/state/vmtr/journal.jsonl"; }

    CliRun RunCommand(const std::vector<std::string>& arguments) {
        std::ostringstream out, err;
        vmtr::CliContext context{out, err, false, stops.Factory()};
        const int status = vmtr::RunCli(arguments, context);
        return {status, out.str(), err.str()};
    }

    std::string folder;
    Stops stops;
};
