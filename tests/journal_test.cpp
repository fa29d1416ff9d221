// The journal's layer: SHA-256 against the standard's examples and
// sha256sum, JSON Lines of any bytes, and the journal appended to by many
// at once, a failure told once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "journal/journal.h"
#include "journal/json_lines.h"
#include "journal/kept_files.h"
#include "journal/sha256.h"
#include "os/fileio.h"
#include "test_files.h"
#ifdef VMTR_CLI
#include "run_command.h"
#endif

using namespace vmtr;
namespace fs = std::filesystem;

namespace {

std::string HexOf(Sha256& sum) {
    std::string hex;
    for (uint8_t b : sum.Finish()) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

class JournalFiles : public ::testing::Test {
protected:
    void SetUp() override {
        folder = TempPath("vmtr-journal", ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    std::string In(const std::string& name) const { return (fs::path(folder) / name).string(); }

    // The journal's lines, parsed.
    std::vector<Json> Lines(const std::string& path) {
        std::vector<Json> lines;
        EXPECT_EQ(ReadJournal(path, [&](const Json& line) { lines.push_back(line); }), 0u);
        return lines;
    }
    std::string folder;
};

JournalRecord SomeRecord(const std::string& message) {
    JournalRecord record;
    record.program = "vmtr-cli";
    record.version = "2.0";
    record.command = "program";
    record.port = "COM1";
    record.device = "/dev/ttyUSB0";
    record.result = "ok";
    record.message = message;
    return record;
}

}  // namespace

// FIPS 180-4's examples (as NIST's example values give them), a message
// fed in pieces of every size the blocks can split at.
TEST(Sha256, GivesTheStandardsExampleDigests) {
    const std::pair<std::string, std::string> examples[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    };
    for (const auto& [message, digest] : examples) {
        EXPECT_EQ(Sha256Hex(message), digest) << message;
        for (size_t piece = 1; piece <= 70; ++piece) {
            Sha256 sum;
            for (size_t at = 0; at < message.size(); at += piece) sum.Update(std::string_view(message).substr(at, piece));
            ASSERT_EQ(HexOf(sum), digest) << message << " in pieces of " << piece;
        }
    }
    // One million 'a', in pieces of 997 bytes.
    Sha256 million;
    const std::string piece(997, 'a');
    size_t left = 1000000;
    for (; left >= piece.size(); left -= piece.size()) million.Update(piece);
    million.Update(std::string(left, 'a'));
    EXPECT_EQ(HexOf(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

#ifndef _WIN32
// Every length across the padding's edges (55, 56, 63, 64 bytes and their
// multiples), every byte value, as the system's sha256sum sums them.
TEST_F(JournalFiles, Sha256AgreesWithSha256sum) {
    std::vector<std::string> messages;
    for (size_t length = 0; length <= 300; ++length) {
        std::string bytes;
        for (size_t k = 0; k < length; ++k) bytes += static_cast<char>((k * 131 + length * 7) & 0xFF);
        WriteFile(In("m" + std::to_string(length)), bytes);
        messages.push_back(bytes);
    }
    FILE* pipe = ::popen(("cd '" + folder + "' && sha256sum m*").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::map<std::string, std::string> sums;  // file -> digest
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        sums[text.substr(66, text.find('\n') - 66)] = text.substr(0, 64);
    }
    ASSERT_EQ(::pclose(pipe), 0);
    ASSERT_EQ(sums.size(), messages.size());
    for (size_t length = 0; length < messages.size(); ++length)
        EXPECT_EQ(Sha256Hex(messages[length]), sums["m" + std::to_string(length)]) << length << " bytes";
}
#endif

// Any bytes become a line of UTF-8 JSON: a byte that begins no UTF-8
// character is written as the text output shows it, in keys too, instead of
// the JSON library's refusal; Cyrillic stays as it is, control characters
// are JSON's own escapes.
TEST(JsonLines, AnyBytesGiveOneLineOfUtf8) {
    const Json object = {{"file", "caf\xE9.cfg"}, {"setting", "Кодировка"}, {"lines", "a\nb\x1b"},
                         {"list", {"\xFF", 1}}, {"k\xC0", true}};
    EXPECT_EQ(JsonLine(object),
              "{\"file\":\"caf\\\\xe9.cfg\",\"setting\":\"Кодировка\",\"lines\":\"a\\nb\\u001b\","
              "\"list\":[\"\\\\xff\",1],\"k\\\\xc0\":true}\n");
    const Json back = Json::parse(JsonLine(object));
    EXPECT_EQ(back["file"], "caf\\xe9.cfg");
}

TEST_F(JournalFiles, ARecordIsOneLineOfItsFieldsWithTimeUserAndHost) {
    const std::string path = In("state/vmtr/journal.jsonl");  // its folders are made
    JournalRecord record = SomeRecord("COM1: programmed site.cfg in 6.94 s and verified it in 7.27 s");
    record.file = "site.cfg";
    record.fileSha256 = Sha256Hex("file");
    ASSERT_EQ(AppendToJournal(record, path), "");
    ASSERT_EQ(AppendToJournal(SomeRecord("second"), path), "");
    const std::string text = Contents(path);
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    const std::vector<Json> lines = Lines(path);
    ASSERT_EQ(lines.size(), 2u);
    const Json& first = lines[0];
    EXPECT_TRUE(std::regex_match(first["time"].get<std::string>(),
                                 std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3}Z")))
        << first["time"];
    EXPECT_FALSE(first["user"].get<std::string>().empty());
    EXPECT_FALSE(first["host"].get<std::string>().empty());
    const JournalRecord read = RecordOf(first);
    EXPECT_EQ(read.message, record.message);
    EXPECT_EQ(read.fileSha256, record.fileSha256);
    EXPECT_EQ(first.find("backup"), first.end()) << "an empty field is left out";
    EXPECT_EQ(lines[1]["message"], "second");
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

// A journal that cannot be written is told once, and only the first time;
// the journal off takes nothing and tells nothing.
TEST_F(JournalFiles, AJournalThatCannotBeWrittenIsToldOnce) {
    WriteFile(In("file"), "x");
    Journal journal(In("file") + "/vmtr/journal.jsonl");  // a folder that is a file
    const std::string told = journal.Append(SomeRecord("a"));
    EXPECT_EQ(told.rfind("the journal " + In("file") + "/vmtr/journal.jsonl cannot be written: ", 0), 0u) << told;
    EXPECT_TRUE(told.ends_with("; the runs go on unrecorded")) << told;
    EXPECT_TRUE(journal.Failed());
    EXPECT_EQ(journal.Append(SomeRecord("b")), "");
    EXPECT_TRUE(journal.Failed());
    Journal off("");
    EXPECT_EQ(off.Append(SomeRecord("c")), "");
    EXPECT_FALSE(off.Failed());
}

// Lines that are no record (one cut short) are skipped and counted; a
// journal that is not there has no records.
TEST_F(JournalFiles, ReadingSkipsLinesThatAreNoRecord) {
    const std::string path = In("journal.jsonl");
    EXPECT_EQ(ReadJournal(path, [](const Json&) { FAIL(); }), 0u);
    ASSERT_EQ(AppendToJournal(SomeRecord("one"), path), "");
    AppendWhole(path, "{\"time\":\"2026-11-01T1");  // a disk that filled up
    ASSERT_EQ(AppendToJournal(SomeRecord("two"), path), "");  // begins on the cut line
    AppendWhole(path, "\n[1,2]\n");
    ASSERT_EQ(AppendToJournal(SomeRecord("three"), path), "");
    std::vector<std::string> messages;
    EXPECT_EQ(ReadJournal(path, [&](const Json& line) { messages.push_back(line["message"]); }), 2u);
    EXPECT_EQ(messages, (std::vector<std::string>{"one", "three"}));
}

// A new file never takes a name that is there; a write that fails leaves
// no file.
TEST_F(JournalFiles, ANewFileNeverReplacesOne) {
    WriteFile(In("taken.img"), "old");
    try {
        WriteNewFile(In("taken.img"), "new");
        ADD_FAILURE() << "a file was replaced";
    } catch (const FileError& e) {
        EXPECT_TRUE(NameTaken(e.errorCode)) << e.what();
    }
    EXPECT_EQ(Contents(In("taken.img")), "old");
    WriteNewFile(In("new.img"), std::string(512, '\x5A'));
    EXPECT_EQ(Contents(In("new.img")), std::string(512, '\x5A'));
#ifndef _WIN32
    if (fs::exists("/dev/full")) {
        EXPECT_THROW(WriteNewFile("/dev/full", "x"), FileError);  // there already
    }
#endif
}

namespace {

// Appends `count` records of `process` (each over 3 KB, so that a record
// written in pieces would show) to `path`.
void AppendMany(const std::string& path, int process, int count) {
    for (int k = 0; k < count; ++k) {
        JournalRecord record = SomeRecord(std::to_string(process) + "/" + std::to_string(k));
        record.file = std::string(3000, static_cast<char>('a' + process % 26));
        const std::string failure = AppendToJournal(record, path);
        if (!failure.empty()) throw std::runtime_error(failure);
    }
}

// Every record of `writers` x `count` is in the journal once, whole.
void ExpectAllWhole(const std::vector<Json>& lines, int writers, int count) {
    std::set<std::string> seen;
    for (const Json& line : lines) {
        const std::string message = line["message"];
        const int process = std::stoi(message.substr(0, message.find('/')));
        EXPECT_EQ(line["file"], std::string(3000, static_cast<char>('a' + process % 26)));
        EXPECT_TRUE(seen.insert(message).second) << message << " twice";
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(writers * count));
}

}  // namespace

// 20 writers at once, each with its own opening of the file, as 20
// programs would: every record arrives whole, none mixed with another.
TEST_F(JournalFiles, TwentyWritersAtOnceEachAddWholeRecords) {
    const std::string path = In("journal.jsonl");
    std::vector<std::thread> writers;
    for (int w = 0; w < 20; ++w) writers.emplace_back([&, w] { AppendMany(path, w, 50); });
    for (std::thread& writer : writers) writer.join();
    ExpectAllWhole(Lines(path), 20, 50);
}

#ifndef _WIN32
TEST_F(JournalFiles, TwentyProcessesAtOnceEachAddWholeRecords) {
    const std::string path = In("journal.jsonl");
    std::vector<pid_t> children;
    for (int p = 0; p < 20; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                AppendMany(path, p, 100);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ExpectAllWhole(Lines(path), 20, 100);
}
#endif

#ifdef VMTR_CLI
// 20 vmtr-cli programs at once, each verifying on a port that is not
// there: 20 records, each whole.
TEST_F(JournalFiles, TwentyProgramsAtOnceEachRecordTheirRun) {
    WriteFile(In("site.img"), std::string(512, '\xFF'));
    std::string commands;
    for (int p = 0; p < 20; ++p)
        commands += std::string(VMTR_CLI) + " verify '" + In("site.img") + "' --port /nonexistent/tty" +
                    std::to_string(p) + " >/dev/null 2>&1 & ";
    const CommandResult r = RunShell("XDG_STATE_HOME='" + folder + "' VMTR_JOURNAL= sh -c \"" + commands + "wait\"");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::vector<Json> lines = Lines(In("vmtr/journal.jsonl"));
    std::set<std::string> ports;
    for (const Json& line : lines) {
        EXPECT_EQ(line["command"], "verify");
        EXPECT_EQ(line["result"], "failed");
        EXPECT_EQ(line["file_sha256"], Sha256Hex(std::string(512, '\xFF')));
        ports.insert(line["port"].get<std::string>());
    }
    EXPECT_EQ(ports.size(), 20u);
}

// Where the journal is: XDG_STATE_HOME when it is an absolute path, else
// ~/.local/state; VMTR_JOURNAL=off turns it off.
TEST_F(JournalFiles, TheJournalIsWhereTheUserKeepsState) {
    struct Case {
        std::string environment, journal;
    };
    const Case cases[] = {
        {"VMTR_JOURNAL= XDG_STATE_HOME='" + In("state") + "' HOME='" + In("home") + "'", In("state") + "/vmtr/journal.jsonl"},
        {"VMTR_JOURNAL= XDG_STATE_HOME= HOME='" + In("home") + "'", In("home") + "/.local/state/vmtr/journal.jsonl"},
        {"VMTR_JOURNAL= XDG_STATE_HOME=relative HOME='" + In("home") + "'", In("home") + "/.local/state/vmtr/journal.jsonl"},
        {"VMTR_JOURNAL=off XDG_STATE_HOME='" + In("state") + "'", ""},
    };
    WriteFile(In("site.img"), std::string(512, '\xFF'));
    for (const Case& c : cases) {
        fs::remove_all(In("state"));
        fs::remove_all(In("home"));
        const CommandResult r = RunShell("env " + c.environment + " " + VMTR_CLI + " verify '" + In("site.img") +
                                         "' --port /nonexistent/tty 2>&1");
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_EQ(r.out.find("journal"), std::string::npos) << r.out;
        EXPECT_EQ(fs::exists(In("state")) || fs::exists(In("home")), !c.journal.empty()) << c.environment;
        if (!c.journal.empty()) {
            EXPECT_EQ(Lines(c.journal).size(), 1u) << c.environment;
        }
    }
}
#endif
