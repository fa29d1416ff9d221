// The configurator's rules, driven as a window drives them, with a view that
// records what it is told and no widgets at all.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#endif

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "app/configurator.h"
#include "cfgfile/config.h"
#include "image/compare.h"
#include "journal/journal.h"
#include "journal/sha256.h"
#include "protocol/frames.h"
#include "sim/simulated_line.h"
#include "test_files.h"
#ifndef _WIN32
#include "os/fd.h"
#include "pty_helpers.h"
#endif
#include "test_text.h"

using namespace vmtr;
namespace fs = std::filesystem;

namespace {

// The third view, beside the Qt and the Win32 window: what a window would
// show, as it was told, built from the layout as a window builds its
// widgets.
struct RecordingView : ConfiguratorView {
    struct Shown {
        int item = -1;
        std::string text;  // the edit line's
        size_t selectFrom = 0;  // the selected part of it begins here
        bool enabled = true;
        std::vector<std::string> items;
    };
    std::array<Shown, box::Count> boxes;
    std::vector<std::string> memo;  // the memo's lines as it shows them
    int progress = 0, total = 0, percent = 0;
    int noAnswers = 0;
    std::vector<std::string> errors;
    struct Dialog {
        FileDialog kind;
        std::string folder, offered;
        friend bool operator==(const Dialog&, const Dialog&) = default;
    };
    std::vector<Dialog> dialogs;
    std::optional<std::string> chosenFile;  // what the next dialog gives
    std::optional<Clock::time_point> due;   // the tick scheduled

    RecordingView() {
        for (const Control& control : MainWindowLayout().controls)
            if (control.kind == ControlKind::Box) boxes[static_cast<size_t>(control.box)].items = control.items;
    }
    void ShowItem(int b, int item) override {
        Shown& shown = boxes[static_cast<size_t>(b)];
        shown.item = item;
        shown.text = item >= 0 ? shown.items.at(static_cast<size_t>(item)) : "";
        shown.selectFrom = shown.text.size();
    }
    void ShowCompletion(int b, int item, const std::string& typed, const std::string& completed) override {
        Shown& shown = boxes[static_cast<size_t>(b)];
        shown.item = item;
        shown.text = typed + completed;
        shown.selectFrom = typed.size();
    }
    void ClearItem(int b) override {
        Shown& shown = boxes[static_cast<size_t>(b)];
        shown.item = -1;
        shown.selectFrom = shown.text.size();
    }
    void ShowItems(int b, const std::vector<std::string>& items) override { boxes[static_cast<size_t>(b)].items = items; }
    void EnableBox(int b, bool enabled) override { boxes[static_cast<size_t>(b)].enabled = enabled; }
    void ShowMemo(const std::vector<std::string>& lines) override { memo = lines; }
    std::vector<std::string> MemoLines() override { return memo; }
    void ShowProgress(int done, int of, int percentDone) override {
        progress = done;
        total = of;
        percent = percentDone;
    }
    void ShowNoAnswer() override { ++noAnswers; }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    std::vector<std::string> questions;  // UTF-8
    bool answer = false;                 // what the operator answers them
    bool AskYesNo(const std::string& question) override {
        questions.push_back(question);
        return answer;
    }
    std::optional<std::string> ChooseFile(FileDialog kind, const std::string& folder, const std::string& name) override {
        dialogs.push_back({kind, folder, name});
        return chosenFile;
    }
    void ScheduleTick(Clock::time_point at) override { due = at; }
    void StopTicks() override { due.reset(); }
    std::vector<std::string> saveQuestions;  // the three-answer questions asked
    Answer saveAnswer = Answer::No;          // what the operator answers them
    Answer AskYesNoCancel(const std::string& question) override {
        saveQuestions.push_back(question);
        return saveAnswer;
    }
    std::vector<std::string> statuses;  // the status line, each text it was given
    std::string Status() const { return statuses.empty() ? "" : statuses.back(); }
    void ShowStatus(const std::string& text) override { statuses.push_back(text); }
    std::string title;
    int titles = 0;  // how often it was set
    void ShowTitle(const std::string& text) override {
        title = text;
        ++titles;
    }
};

// A line whose far end the test plays: what was written, and bytes handed
// to the configurator as the port's receive thread would hand them.
struct ScriptedLine : SerialLine {
    std::string name;
    std::vector<uint8_t>* written;
    uint64_t epoch = 0;
    Clock::time_point left{};  // when the last write was handed over ...
    std::optional<Clock::duration> lag = Clock::duration::zero();  // ... and how much later it left (none: not yet)
    std::vector<uint8_t> lastFrame;  // what the last Write was given
    int frames = 0;                  // how many Writes there were
    std::shared_ptr<std::atomic<int>> closed;  // counts the lines gone, where given
    ScriptedLine(std::string n, std::vector<uint8_t>* w) : name(std::move(n)), written(w) {}
    ~ScriptedLine() override {
        if (closed) ++*closed;
    }
    const std::string& Name() const override { return name; }
    void Write(std::span<const uint8_t> bytes) override {
        written->insert(written->end(), bytes.begin(), bytes.end());
        lastFrame.assign(bytes.begin(), bytes.end());
        ++frames;
        left = Clock::now();
    }
    std::optional<Clock::time_point> LastWriteLeft() const override {
        if (!lag) return std::nullopt;
        return left + *lag;
    }
    bool failed = false;
    bool Failed() const override { return failed; }
    void Drain() override {}
    uint64_t DiscardInput() override { return epoch = NewInputEpoch(); }
    void Answer(const std::vector<uint8_t>& bytes) { onRead(bytes, epoch); }
};

// COM1, COM2 and, on the machine, a USB adapter.
std::vector<PortChoice> ThreePorts(bool machine = true) {
    std::vector<PortChoice> ports = {{"COM1", {"COM1", "/dev/com1"}}, {"COM2", {"COM2", "/dev/com2"}}};
    if (machine)
        ports.push_back({"/dev/serial/by-id/usb-maker-if00-port0", {"/dev/serial/by-id/usb-maker-if00-port0", "/dev/ttyUSB0"}});
    return ports;
}

// A configurator with its recording view, its ports scripted: each opening
// is recorded; a path in `missing` cannot be opened.
struct App {
    RecordingView view;
    std::vector<std::string> opened;       // the paths opened, in order
    std::set<std::string> missing;
    std::vector<uint8_t> written;          // what went out on any line
    ScriptedLine* line = nullptr;          // the line open now
    Configurator c;

    App()
        : c(
              view,
              [this](const PortAddress& address, const auto&) -> std::unique_ptr<SerialLine> {
                  if (missing.count(address.path))
                      throw SerialLineError("Error opening port " + address.name + ": " + address.path + " does not exist");
                  opened.push_back(address.path);
                  auto opening = std::make_unique<ScriptedLine>(address.name, &written);
                  line = opening.get();
                  return opening;
              },
              ThreePorts) {}

    const Parameter& Param(int p) const { return c.Table()[static_cast<size_t>(p)]; }

    // Types `keys` (UTF-8) into a box as the operator does: the whole text
    // selected first, then each key's character replacing the selection.
    void Type(int b, const std::string& keys, bool selectAll = true) {
        RecordingView::Shown& shown = view.boxes[static_cast<size_t>(b)];
        if (selectAll) shown.selectFrom = 0;
        for (size_t at = 0; at < keys.size();) {
            size_t end = at + 1;
            while (end < keys.size() && (static_cast<unsigned char>(keys[end]) & 0xC0) == 0x80) ++end;
            shown.text = shown.text.substr(0, shown.selectFrom) + keys.substr(at, end - at);  // as the edit line does
            shown.selectFrom = shown.text.size();
            c.BoxTyped(b, shown.text, false);
            at = end;
        }
    }
    // Backspace: the selection goes, else the character before the cursor.
    void Backspace(int b) {
        RecordingView::Shown& shown = view.boxes[static_cast<size_t>(b)];
        size_t keep = shown.selectFrom < shown.text.size() ? shown.selectFrom : shown.text.size() - 1;
        while (keep > 0 && (static_cast<unsigned char>(shown.text[keep]) & 0xC0) == 0x80) --keep;
        shown.text = shown.text.substr(0, keep);
        shown.selectFrom = shown.text.size();
        c.BoxTyped(b, shown.text, true);
    }
    std::string Shown(int b) const { return view.boxes[static_cast<size_t>(b)].text; }
};

}  // namespace

TEST(Configurator, StartsAsTheOperatorKnowsIt) {
    App a;
    a.c.Start();
    EXPECT_TRUE(a.view.errors.empty());
    EXPECT_EQ(a.Shown(box::Sync), "ведомый");  // the table's "Ведомый", shown as the window's item
    for (int b : {box::Atten, box::Code, box::Signal, box::Loop, box::Quartz, box::Connect, box::Version})
        EXPECT_EQ(a.view.boxes[static_cast<size_t>(b)].item, 0) << BoxName(b);
    for (int ch = 0; ch < KitCount; ++ch) {
        EXPECT_EQ(a.Shown(box::Kit(ch)), "нет");
        EXPECT_EQ(a.view.boxes[static_cast<size_t>(box::Kit(ch))].enabled, !KeepsNoKit(ch)) << ch;
    }
    EXPECT_TRUE(a.view.memo.empty());
    EXPECT_EQ(a.view.boxes[box::Connect].items, (std::vector<std::string>{"COM1", "COM2"}));
    EXPECT_EQ(a.opened, std::vector<std::string>{"/dev/com1"});
    EXPECT_EQ(a.c.CurrentFileName(), "");
    EXPECT_TRUE(a.c.Runs().Idle());
    EXPECT_FALSE(a.view.due);  // nothing to tick for: the window sleeps
    EXPECT_EQ(BoxName(box::Kit(29)), "CB_1d");
    EXPECT_EQ(BoxName(box::Kit(30)), "CB_1E");
    // The windows make each box showing what the start shows in it.
    for (const Control& control : MainWindowLayout().controls) {
        if (control.kind != ControlKind::Box || control.box == box::Connect) continue;
        EXPECT_EQ(a.view.boxes[static_cast<size_t>(control.box)].item, control.startItem) << control.name;
    }
}

TEST(Configurator, StartsWithoutAPortAndRefusesRunsAtOnceWithoutOne) {
    App a;
    a.missing.insert("/dev/com1");
    a.c.Start();
    const std::string cannot = "Error opening port COM1: /dev/com1 does not exist.";
    EXPECT_EQ(a.view.errors, std::vector<std::string>{cannot});
    EXPECT_FALSE(a.c.OpenPort());
    // No port: each button refuses at once, naming the port and why; no
    // run is armed, and no no-answer window comes.
    a.c.ProgramDeviceClicked();
    a.c.ReadDeviceClicked();
    const std::string refused = "COM1 is not open: " + cannot;
    EXPECT_EQ(a.view.errors, (std::vector<std::string>{cannot, refused, refused}));
    EXPECT_EQ(a.view.noAnswers, 0);
    EXPECT_TRUE(a.c.Runs().Idle());
    EXPECT_FALSE(a.view.due);
}

// The list of ports cannot be had (a settings file that cannot be read):
// said once, and the window opens without a port.
TEST(Configurator, StartsWithoutAPortWhenTheListOfPortsFails) {
    RecordingView view;
    int opened = 0;
    Configurator c(
        view,
        [&](const PortAddress& address, const auto&) -> std::unique_ptr<SerialLine> {
            ++opened;
            return std::make_unique<ScriptedLine>(address.name, nullptr);
        },
        [](bool) -> std::vector<PortChoice> { throw std::runtime_error("Error reading the port settings x: line 2: no"); });
    c.Start();
    EXPECT_EQ(view.errors, std::vector<std::string>{"Error reading the port settings x: line 2: no."});
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(c.OpenPort());
    EXPECT_EQ(view.boxes[box::Code].text, "HDB3");
}

class ConfiguratorFiles : public TempFolderTest {};

TEST_F(ConfiguratorFiles, StartsWithAFileGivenToIt) {
    ParamTable site = StartParams();
    site[CodeParam].values.Put(0, "AMI");
    site[KitsParam].values.Put(5, Cp("ВК"));
    SaveConfig(Path("site.cfg"), site);
    {
        App a;
        a.c.Start(Path("site"));  // as the dialog takes a name: .cfg added
        EXPECT_TRUE(a.view.errors.empty());
        EXPECT_EQ(a.c.CurrentFileName(), Path("site.cfg"));
        EXPECT_EQ(a.Shown(box::Code), "AMI");
        EXPECT_EQ(a.Shown(box::Kit(5)), "ВК");
        EXPECT_EQ(a.opened.size(), 1u);
    }
    App a;
    a.c.Start(Path("missing.cfg"));
    EXPECT_EQ(a.view.errors, std::vector<std::string>{"File not found: " + Path("missing.cfg") + "."});
    EXPECT_EQ(a.Shown(box::Code), "HDB3");  // the window opens all the same
}

TEST(Configurator, ErrorBoxTextGetsAFullStopAfterLettersOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"Error opening port COM2", "Error opening port COM2."},
        {"List index out of bounds (3)", "List index out of bounds (3)"},
        {"I/O error 5", "I/O error 5."},
        {"done.", "done."},
        {"a,", "a,"},
        {"Нет связи", "Нет связи."},
    };
    for (const auto& [message, text] : cases) EXPECT_EQ(ErrorBoxText(message), text) << message;
}

TEST(Configurator, TheBoxesTitleIsTheProgramsNameUpToItsFirstFullStop) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Program Files\\VMTR-CONFIG.EXE", "Vmtr-config"},
        {"vmtr-config.exe", "vmtr-config"},
        {"/usr/bin/vmtr-config", "vmtr-config"},
        {"C:\\Настройка\\ПРОГРАММА.2.exe", "Программа"},
        {"C:\\a.b\\Tool", "Tool"},
        {"/opt/ЁЛКА", "Ёлка"},
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(TitleOfProgram(path), title) << path;
}

TEST(Configurator, TheMemosRecordsAreItsLinesButAnEmptyLastOne) {
    using Lines = std::vector<std::string>;
    const std::pair<Lines, Lines> cases[] = {
        {{"83 71", "", "FF", ""}, {"83 71", "", "FF"}},  // after a final line break
        {{"83 71", "", "FF"}, {"83 71", "", "FF"}},
        {{""}, {}},                                      // an empty memo
        {{}, {}},
        {{"FF", "", ""}, {"FF", ""}},                    // only the one after the last break
        {{"", "FF"}, {"", "FF"}},
    };
    for (const auto& [shown, records] : cases) EXPECT_EQ(MemoRecords(shown), records) << shown.size();
}

TEST(Configurator, AFileDialogOffersTheLastFileByItsName) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"site.cfg", "site.cfg"},
        {"/home/op/узел.cfg", "узел.cfg"},
#ifdef _WIN32
        {"C:\\site\\first.cfg", "first.cfg"},
        {"C:\\site/first.cfg", "first.cfg"},
#else
        {"/home/op/a\\b.cfg", "a\\b.cfg"},  // a backslash is a file name's own on Linux
#endif
    };
    for (const auto& [last, offered] : cases) EXPECT_EQ(OfferedName(last), offered) << last;
}

TEST(Configurator, TypingCompletesOrSelectsNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> items;  // UTF-8
        const char* typed;
        bool deleting;
        int item;
        const char* text;  // the completed text; nullptr: as typed
    } cases[] = {
        {"the beginning of an item", {"HDB3", "AMI"}, "a", false, 1, "AMI"},
        {"letter case aside", {"HDB3", "AMI"}, "hD", false, 0, "HDB3"},
        {"the first such item", {"ab", "abc"}, "a", false, 0, "ab"},
        {"Cyrillic", {"нет", "ИК", "ВК", "ДКИ"}, "дк", false, 3, "ДКИ"},
        {"the whole item", {"нет", "ИК"}, "ик", false, 1, "ИК"},
        {"the beginning of no item", {"HDB3", "AMI"}, "HDx", false, -1, nullptr},
        {"longer than any item", {"HDB3", "AMI"}, "HDB3 ", false, -1, nullptr},
        {"a deletion", {"HDB3", "AMI"}, "A", true, -1, nullptr},
        {"nothing left", {"HDB3", "AMI"}, "", false, -1, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<Cp1251Text> items;
        for (const std::string& item : c.items) items.push_back(ToCp1251(item));
        const Completion got = Complete(items, ToCp1251(c.typed), c.deleting);
        EXPECT_EQ(got.item, c.item) << c.what;
        EXPECT_EQ(got.text.has_value(), c.text != nullptr) << c.what;
        if (c.text && got.text) {
            EXPECT_EQ(ToUtf8(*got.text), c.text) << c.what;
            EXPECT_EQ(got.selectFrom, Cp(c.typed).size()) << c.what;
        }
    }
}

TEST(Configurator, BoxesCompleteAsTypedAndAnEmptyOneStopsTheCopy) {
    App a;
    a.c.Start();
    a.Type(box::Code, "a");
    EXPECT_EQ(a.view.boxes[box::Code].item, 1);
    EXPECT_EQ(a.Shown(box::Code), "AMI");
    EXPECT_EQ(a.view.boxes[box::Code].selectFrom, 1u);  // "MI" selected
    a.Type(box::Atten, "-4");
    EXPECT_EQ(a.Shown(box::Atten), "-43 дБ");
    a.Backspace(box::Atten);  // removes the completed part
    EXPECT_EQ(a.view.boxes[box::Atten].item, -1);
    EXPECT_EQ(a.Shown(box::Atten), "-4");

    // A box with no item selected: the save fails with the list-index error
    // before anything is written, and the table is left whole as it was.
    a.Type(box::Kit(3), "ДК");
    a.Type(box::Code, "hdx");
    EXPECT_EQ(a.Shown(box::Code), "HDx");
    const ParamTable before = a.c.Table();
    EXPECT_THROW(a.c.WindowToTable(), ListIndexError);
    EXPECT_EQ(a.c.Table(), before);  // not even the rows before the empty box
    a.c.PresetClicked(Preset::DKI);  // a preset fails the same way and changes no kit
    EXPECT_EQ(a.view.errors, std::vector<std::string>{"List index out of bounds (-1)"});
    EXPECT_EQ(a.Shown(box::Kit(5)), "нет");
}

TEST(Configurator, PortChoiceReopensThePort) {
    App a;
    a.c.Start();
    a.c.PortListOpening();
    EXPECT_EQ(a.view.boxes[box::Connect].items,
              (std::vector<std::string>{"COM1", "COM2", "/dev/serial/by-id/usb-maker-if00-port0"}));
    a.Type(box::Connect, "COM");  // completes to COM1, already chosen
    EXPECT_EQ(a.opened.size(), 1u);
    a.Type(box::Connect, "2", false);
    EXPECT_EQ(a.opened.back(), "/dev/com2");
    a.Backspace(box::Connect);  // "COM": no item, the second port again
    EXPECT_EQ(a.opened.size(), 3u);
    EXPECT_EQ(a.opened.back(), "/dev/com2");
    EXPECT_EQ(a.Shown(box::Connect), "COM");
    a.c.BoxPicked(box::Connect, 0);
    EXPECT_EQ(a.opened.back(), "/dev/com1");
    a.c.BoxPicked(box::Connect, 0);  // the chosen item again: nothing changes
    EXPECT_EQ(a.opened.size(), 4u);
    a.c.BoxPicked(box::Connect, 2);  // a port of the machine's by its stable name
    EXPECT_EQ(a.opened.back(), "/dev/ttyUSB0");
    EXPECT_EQ(a.c.OpenPort()->Name(), "/dev/serial/by-id/usb-maker-if00-port0");
    a.Type(box::Connect, "x");  // begins no item: the second port, once per edit
    a.Type(box::Connect, "y", false);
    EXPECT_EQ(a.opened.size(), 7u);
    EXPECT_TRUE(a.view.errors.empty());

    a.missing.insert("/dev/com2");
    a.Type(box::Connect, "z");
    EXPECT_EQ(a.view.errors, std::vector<std::string>{"Error opening port COM2: /dev/com2 does not exist."});
    EXPECT_FALSE(a.c.OpenPort());
    a.missing.clear();
    a.c.BoxPicked(box::Connect, 1);  // no port open: picking it tries again
    EXPECT_EQ(a.opened.back(), "/dev/com2");
}

// A serial server's address typed into the port choice: nothing opens at
// any key, from the first letter of its scheme on; Enter, or leaving the
// box, opens it, and it stays in the list for the session.
TEST(Configurator, AnAddressTypedIntoThePortChoiceOpensWhenEntered) {
    App a;
    a.c.Start();
    const std::string address = "rfc2217://10.1.2.3:2001";
    a.Type(box::Connect, address);
    EXPECT_EQ(a.opened, std::vector<std::string>{"/dev/com1"});
    EXPECT_EQ(a.Shown(box::Connect), address);  // as typed, nothing completed
    EXPECT_EQ(a.view.boxes[box::Connect].item, -1);
    a.c.PortEnterPressed();
    EXPECT_EQ(a.opened.back(), address);
    ASSERT_TRUE(a.c.OpenPort());
    EXPECT_EQ(a.c.OpenPort()->Name(), address);
    EXPECT_EQ(a.view.boxes[box::Connect].items, (std::vector<std::string>{"COM1", "COM2", address}));
    EXPECT_EQ(a.view.boxes[box::Connect].item, 2);
    EXPECT_EQ(a.Shown(box::Connect), address);
    // Open already: neither leaving the box nor Enter opens it again.
    a.c.PortBoxLeft();
    a.c.PortEnterPressed();
    EXPECT_EQ(a.opened.size(), 2u);

    // Another, opened by leaving the box; the machine's ports read again
    // come before the addresses, which stay.
    const std::string raw = "socket://[::1]:4001";
    a.Type(box::Connect, raw);
    a.c.PortBoxLeft();
    EXPECT_EQ(a.opened.back(), raw);
    a.c.PortListOpening();
    EXPECT_EQ(a.view.boxes[box::Connect].items,
              (std::vector<std::string>{"COM1", "COM2", "/dev/serial/by-id/usb-maker-if00-port0", address, raw}));
    EXPECT_EQ(a.view.boxes[box::Connect].item, 4);
    a.c.BoxPicked(box::Connect, 3);
    EXPECT_EQ(a.opened.back(), address);
    // Typing completes to an address opened before, and opens it only once entered.
    a.Type(box::Connect, "s");
    EXPECT_EQ(a.Shown(box::Connect), raw);
    EXPECT_EQ(a.opened.back(), address);
    a.c.PortEnterPressed();
    EXPECT_EQ(a.opened.back(), raw);
    EXPECT_EQ(a.view.boxes[box::Connect].item, 4);
    EXPECT_TRUE(a.view.errors.empty());

    // What cannot be opened is said once for leaving the box, again for
    // Enter, and is not kept.
    const size_t openings = a.opened.size();
    a.Type(box::Connect, "rfc2217://rack7");
    a.c.PortBoxLeft();
    a.c.PortBoxLeft();  // the error box took the focus, and gave it back
    EXPECT_EQ(a.view.errors, std::vector<std::string>{"not a network address: rfc2217://rack7: no port after the host "
                                                      "(give rfc2217://HOST:PORT or socket://HOST:PORT)"});
    a.c.PortEnterPressed();
    EXPECT_EQ(a.view.errors.size(), 2u);
    a.missing.insert("socket://rack7:4002");
    a.Type(box::Connect, "socket://rack7:4002");
    a.c.PortEnterPressed();
    EXPECT_EQ(a.view.errors.back(), "Error opening port socket://rack7:4002: socket://rack7:4002 does not exist.");
    EXPECT_EQ(a.opened.size(), openings);
    EXPECT_EQ(a.view.boxes[box::Connect].items.size(), 5u);
}

// A run in progress goes on over the address entered, as over any port
// chosen.
TEST(Configurator, ARunGoesOnOverAnAddressEnteredMidRun) {
    App a;
    a.c.Start();
    a.c.ProgramDeviceClicked();
    for (int tick = 0; tick < 20; ++tick) a.c.Tick();
    a.Type(box::Connect, "socket://10.1.2.3:4001");
    a.c.PortEnterPressed();
    for (int tick = 20; tick < 64; ++tick) a.c.Tick();
    EXPECT_EQ(a.c.Runs().ProgramOffset(), -1);
    EXPECT_TRUE(a.c.Verifying());  // over the address, which the run went on over
    EXPECT_EQ(a.written.size(), 64u * ProgramPacketSize);
    EXPECT_EQ(a.opened.back(), "socket://10.1.2.3:4001");
    EXPECT_TRUE(a.view.errors.empty());
}

TEST(Configurator, ThePortListIsReadAgainWhenItOpens) {
    App a;
    std::vector<PortChoice> present = ThreePorts();
    Configurator c(
        a.view, [&](const PortAddress& address, const auto&) { return std::make_unique<ScriptedLine>(address.name, &a.written); },
        [&](bool machine) { return machine ? present : ThreePorts(false); });
    c.Start();
    c.PortListOpening();
    c.BoxPicked(box::Connect, 2);
    present.erase(present.begin() + 2);
    present.push_back({"/dev/ttyACM0", {"/dev/ttyACM0", "/dev/ttyACM0"}});
    present.push_back(ThreePorts()[2]);
    c.PortListOpening();
    EXPECT_EQ(a.view.boxes[box::Connect].items,
              (std::vector<std::string>{"COM1", "COM2", "/dev/ttyACM0", "/dev/serial/by-id/usb-maker-if00-port0"}));
    EXPECT_EQ(c.BoxItem(box::Connect), 3);  // the chosen port keeps its item where it now stands
}

TEST(Configurator, PresetsSetAllKitsAndKeepTheOtherSettings) {
    App a;
    a.c.Start();
    const std::pair<Preset, std::pair<const char*, const char*>> cases[] = {
        {Preset::IK, {"ИК", "ИК"}},   {Preset::VK, {"ВК", "ВК"}},     {Preset::IKVK, {"ИК", "ВК"}},
        {Preset::VKIK, {"ВК", "ИК"}}, {Preset::DKI, {"ДКИ", "ДКИ"}},
    };
    a.c.BoxPicked(box::Sync, 1);  // changed, not saved
    for (const auto& [preset, kits] : cases) {
        a.c.PresetClicked(preset);
        for (int ch = 0; ch < KitCount; ++ch) {
            const std::string expected = KeepsNoKit(ch) ? "нет" : ch < 16 ? kits.first : kits.second;
            ASSERT_EQ(a.Shown(box::Kit(ch)), expected) << static_cast<int>(preset) << " " << ch;
        }
        EXPECT_EQ(a.Shown(box::Sync), "ведущий");
    }
    a.c.PresetClicked(Preset::None);
    for (int ch = 0; ch < KitCount; ++ch) EXPECT_EQ(a.Shown(box::Kit(ch)), "нет");
    EXPECT_EQ(a.Param(KitsParam).values.Items(), std::vector<std::string>(32, Cp("Нет")));
    EXPECT_EQ(a.Param(SyncParam).values.Get(0), Cp("видущий"));  // the table's own choice text
    EXPECT_TRUE(a.view.errors.empty());
}

TEST(Configurator, CopiesBetweenWindowAndTable) {
    App a;
    a.c.Start();
    a.c.BoxPicked(box::Signal, 1);
    a.view.memo = {"83 71", "", "FF"};
    a.c.WindowToTable();
    EXPECT_EQ(a.Param(SyncParam).values.Get(0), Cp("ведомый"));
    EXPECT_EQ(a.Param(SignalParam).values.Get(0), Cp("Инверсная"));
    EXPECT_EQ(a.Param(ExtraParam).values.Items(), (std::vector<std::string>{"83 71", "", "FF"}));

    // A loaded value in another letter case selects its item; one that is
    // no choice selects none and shows nothing.
    ParamTable loaded = a.c.Table();
    loaded[CodeParam].values.Put(0, "ami");
    loaded[QuartzParam].values.Put(0, "HDB-3");
    loaded[ExtraParam].values = {"01 02"};
    const std::string file = TempPath("vmtr-app", "loaded.cfg");
    SaveConfig(file, loaded);
    a.view.chosenFile = file;
    a.c.LoadFileClicked();
    fs::remove(file);
    EXPECT_EQ(a.Shown(box::Code), "AMI");
    EXPECT_EQ(a.view.boxes[box::Quartz].item, -1);
    EXPECT_EQ(a.Shown(box::Quartz), "");
    EXPECT_EQ(a.view.memo, std::vector<std::string>{"01 02"});

    // The hidden version choice can disable the synchronisation choice.
    a.c.BoxPicked(box::Version, 1);
    EXPECT_FALSE(a.view.boxes[box::Sync].enabled);
    a.c.BoxPicked(box::Version, 0);
    EXPECT_TRUE(a.view.boxes[box::Sync].enabled);
}

TEST_F(ConfiguratorFiles, SavesAndLoadsThroughTheFileCommands) {
    App a;
    a.c.Start();
    a.view.chosenFile = Path("saved");  // typed without an extension
    a.c.SaveFileClicked();
    EXPECT_EQ(a.c.CurrentFileName(), Path("saved.cfg"));
    EXPECT_EQ(Contents(Path("saved.cfg")), ConfigText(StartParams()));
    EXPECT_EQ(Contents(Path("saved.cfg")).size(), 452u);

    a.c.BoxPicked(box::Loop, 1);
    a.c.BoxPicked(box::Kit(7), 2);
    a.view.memo = {"01 00 02 03"};
    a.c.SaveFileClicked();
    a.c.PresetClicked(Preset::None);
    a.c.BoxPicked(box::Loop, 0);
    a.view.memo.clear();
    a.c.LoadFileClicked();
    EXPECT_EQ(a.Shown(box::Loop), "да");
    EXPECT_EQ(a.Shown(box::Kit(7)), "ВК");
    EXPECT_EQ(a.view.memo, std::vector<std::string>{"01 00 02 03"});
    // Each dialog opens in the current folder and offers the file last
    // chosen in it, by its name alone.
    using Dialog = RecordingView::Dialog;
    const std::string here = fs::current_path().string();
    EXPECT_EQ(a.view.dialogs, (std::vector<Dialog>{{FileDialog::Save, here, ""},
                                                   {FileDialog::Save, here, "saved"},
                                                   {FileDialog::Open, here, ""}}));

    // A cancelled dialog changes nothing, and offers the same again.
    a.view.chosenFile.reset();
    a.c.BoxPicked(box::Kit(7), 1);
    a.c.LoadFileClicked();
    a.c.SaveFileClicked();
    a.c.SaveFileClicked();
    EXPECT_EQ(a.view.dialogs.back(), (Dialog{FileDialog::Save, here, "saved"}));
    EXPECT_EQ(a.view.dialogs[a.view.dialogs.size() - 3], (Dialog{FileDialog::Open, here, "saved"}));
    EXPECT_EQ(a.c.CurrentFileName(), Path("saved.cfg"));
    EXPECT_EQ(a.Shown(box::Kit(7)), "ИК");
    EXPECT_EQ(a.Param(KitsParam).values.Get(7), Cp("ВК"));

    // A missing file: the error box, and nothing changes.
    a.view.chosenFile = Path("missing.cfg");
    a.c.LoadFileClicked();
    EXPECT_EQ(a.view.errors, std::vector<std::string>{"File not found: " + Path("missing.cfg") + "."});
    EXPECT_EQ(a.Shown(box::Kit(7)), "ИК");
}

// A file of which nothing applies (a saved file whose lines end in CR
// alone reads as one line, the version's section) is an error box naming
// the file and what was not found; the window keeps what it showed.
TEST_F(ConfiguratorFiles, LoadingSaysWhenNothingApplies) {
    ParamTable site = StartParams();
    site[CodeParam].values.Put(0, "AMI");
    std::string crOnly = ConfigText(site);
    std::erase(crOnly, '\n');
    WriteFile(Path("mac.cfg"), crOnly);
    App a;
    a.c.Start();
    a.c.BoxPicked(box::Loop, 1);
    a.view.chosenFile = Path("mac.cfg");
    a.c.LoadFileClicked();
    EXPECT_EQ(a.view.errors,
              std::vector<std::string>{Path("mac.cfg") +
                                       " has none of the sections that loading applies (Кодировка, Сигнализация, "
                                       "Кварц, Чувствительность, Заворот, Комплекты, Дополнительно), only Версия, "
                                       "which loading never applies; its lines end in CR alone, which ends no "
                                       "line: save it with CR LF or LF line ends."});
    EXPECT_EQ(a.Shown(box::Code), "HDB3");
    EXPECT_EQ(a.Shown(box::Loop), "да");
}

// A name that stands for a device is refused from either dialog, before
// anything opens it, with the error box: on Windows a name that Windows
// keeps for a device (COM2 typed into the save dialog sent the
// configuration down COM2), on Linux a terminal or serial port.
TEST_F(ConfiguratorFiles, TheDialogsRefuseDevices) {
#ifdef _WIN32
    const std::pair<std::string, std::string> cases[] = {
        {Path("COM2"), Path("COM2.cfg")}, {Path("nul"), Path("nul.cfg")}, {Path("Aux.txt"), Path("Aux.txt")}};
    const std::string refused = " is a device name on Windows, not a file.";
#else
    Pty pty;
    UniqueFd held(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY));  // no hang-up when the commands close it
    fs::create_symlink(pty.SlavePath(), Path("line.cfg"));
    const std::pair<std::string, std::string> cases[] = {{Path("line"), Path("line.cfg")}};
    const std::string refused = " is a terminal or serial port, not a file.";
#endif
    for (const auto& [typed, named] : cases) {
        App a;
        a.c.Start();
        a.view.chosenFile = typed;
        a.c.SaveFileClicked();
        a.c.LoadFileClicked();
        EXPECT_EQ(a.view.errors, std::vector<std::string>(2, named + refused)) << typed;
        EXPECT_EQ(a.Shown(box::Code), "HDB3");
    }
#ifndef _WIN32
    pollfd line{pty.Master(), POLLIN, 0};
    EXPECT_EQ(::poll(&line, 1, 0), 0) << "bytes reached the line";
#endif
}

// ------------------------------------------------------------------ runs

namespace {

// The device's answer to the request that was just written.
std::vector<uint8_t> AnswerFrom(const std::array<uint8_t, ImageSize>& device, const std::vector<uint8_t>& written) {
    const size_t at = written.size() - ReadRequestSize;
    const int offset = OffsetOfAddress(written[at + 2], written[at + 3]);
    return {device.begin() + offset, device.begin() + offset + StepBytes};
}

}  // namespace

TEST(Configurator, ProgramsOnTicksThatComeOnlyWhileARunIsArmed) {
    App a;
    a.c.Start();
    a.c.PresetClicked(Preset::IKVK);
    const auto clicked = ConfiguratorView::Clock::now();
    a.c.ProgramDeviceClicked();
    ASSERT_TRUE(a.view.due);
    EXPECT_LE(*a.view.due - clicked, TickSchedule::Interval + std::chrono::milliseconds(5));  // within one interval
    a.c.BoxPicked(box::Atten, 1);  // after the click, before the first tick: programmed too
    a.view.memo = {"01 10 02 03 04"};
    DeviceImage expected;
    for (int tick = 0; tick < 64; ++tick) {
        ASSERT_TRUE(a.view.due) << tick;
        const auto began = ConfiguratorView::Clock::now();
        a.c.Tick();
        if (tick == 0) ParamsToImage(a.c.Table(), expected);
        if (tick < 63) {
            ASSERT_TRUE(a.view.due);
            EXPECT_GE(*a.view.due - began, TickSchedule::Interval);  // a whole interval after this tick began
        }
        if (tick == 63) break;  // the last packet: the verification begins, its gauge at 0
        EXPECT_EQ(a.view.progress, 8 * (tick + 1));
        EXPECT_EQ(a.view.total, 512);
        EXPECT_EQ(a.view.percent, 8 * (tick + 1) * 100 / 512);  // whole percents, never rounded up
    }
    EXPECT_EQ(a.view.progress, 0);
    EXPECT_TRUE(a.c.Verifying());
    EXPECT_EQ(a.c.Runs().ProgramOffset(), -1);
    EXPECT_EQ(expected.bytes[1] & 0x04, 0);  // the late change is in it
    std::vector<uint8_t> packets;
    for (int offset = 0; offset < ImageSize; offset += StepBytes) {
        const auto packet = ProgramPacket(expected.bytes, offset);
        packets.insert(packets.end(), packet.begin(), packet.end());
    }
    EXPECT_EQ(a.written, packets);
    EXPECT_EQ(a.c.Image().bytes, expected.bytes);
}

TEST(Configurator, ReadsTheDeviceIntoTheWindow) {
    App a;
    a.c.Start();
    ParamTable other = StartParams();
    other[LoopbackParam].values.Put(0, Cp("Да"));
    for (int ch = 0; ch < KitCount; ++ch) other[KitsParam].values.Put(ch, other[KitsParam].choices.Get(3));
    other[ExtraParam].values.Add("05 00 06 07 ");
    DeviceImage device;
    ParamsToImage(other, device);
    a.c.ReadDeviceClicked();
    for (int tick = 0; tick < 64; ++tick) {
        a.c.Tick();
        a.line->Answer(AnswerFrom(device.bytes, a.written));
    }
    a.c.Tick();  // takes the last answer
    EXPECT_EQ(a.Shown(box::Loop), "нет");  // nothing shown before the quiet tick
    a.c.Tick();
    EXPECT_FALSE(a.view.due);
    EXPECT_EQ(a.view.noAnswers, 0);
    EXPECT_EQ(a.Shown(box::Loop), "да");
    EXPECT_EQ(a.Shown(box::Kit(0)), "ДКИ");
    EXPECT_EQ(a.view.memo, std::vector<std::string>{"05 00 06 07 "});
    EXPECT_EQ(a.view.progress, 512);
    EXPECT_EQ(a.c.Image().bytes, device.bytes);
    EXPECT_TRUE(a.view.errors.empty());
}

TEST(Configurator, AReadingThatCannotBeTrustedShowsNothing) {
    App a;
    a.c.Start();
    a.c.ReadDeviceClicked();
    a.c.Tick();
    a.c.Tick();  // no answer came
    EXPECT_EQ(a.view.noAnswers, 1);
    EXPECT_FALSE(a.view.due);

    // A byte after the last answer: the answers may be shifted.
    a.c.ReadDeviceClicked();
    for (int tick = 0; tick < 65; ++tick) {
        a.c.Tick();
        if (tick < 64) a.line->Answer(std::vector<uint8_t>(8, 0x00));
    }
    a.line->Answer({0xA5});
    a.c.Tick();
    ASSERT_EQ(a.view.errors.size(), 1u);
    EXPECT_EQ(a.view.errors[0].rfind("1 byte came after the device's last answer", 0), 0u) << a.view.errors[0];
    EXPECT_EQ(a.Shown(box::Loop), "нет");  // an all-zero image would have said "да"
}

TEST(Configurator, ALostLineIsSaidOnceAndChoosingThePortAgainReopensIt) {
    App a;
    a.c.Start();
    a.c.ProgramDeviceClicked();
    a.c.ReadDeviceClicked();
    a.c.Tick();
    a.line->onLost(SerialLineError("Error reading port COM1: /dev/com1: input/output error", 5));
    EXPECT_EQ(a.view.errors, std::vector<std::string>{"Error reading port COM1: /dev/com1: input/output error.\n"
                                                      "Programming stopped after 1 of 64 packets: the device now "
                                                      "holds part of the new setup; program it again."});
    EXPECT_TRUE(a.c.Runs().Idle());
    EXPECT_FALSE(a.view.due);
    EXPECT_FALSE(a.c.OpenPort());
    a.c.BoxPicked(box::Connect, 0);  // the same item
    EXPECT_EQ(a.opened, (std::vector<std::string>{"/dev/com1", "/dev/com1"}));
}

// A request the system took late (a busy machine) is judged a whole
// interval after it left, not after it was handed over; one not yet gone is
// waited for.
TEST(Configurator, AnAnswerIsJudgedAWholeIntervalAfterItsRequestLeft) {
    App a;
    a.c.Start();
    a.c.ReadDeviceClicked();
    a.line->lag = std::chrono::milliseconds(150);
    a.c.Tick();  // asks for offset 0, which leaves 150 ms late
    const size_t asked = a.written.size();
    a.c.Tick();  // due by the handing-over: too early for the device
    EXPECT_EQ(a.view.noAnswers, 0);
    EXPECT_EQ(a.written.size(), asked);
    ASSERT_TRUE(a.view.due);
    EXPECT_GE(*a.view.due, a.line->left + std::chrono::milliseconds(150) + TickSchedule::Interval);
    a.line->lag.reset();  // as if it had not left at all
    a.c.Tick();
    EXPECT_EQ(a.view.noAnswers, 0);
    ASSERT_TRUE(a.view.due);
    EXPECT_LE(*a.view.due - ConfiguratorView::Clock::now(), std::chrono::milliseconds(5));  // looks again shortly
    a.line->lag = std::chrono::milliseconds(0);  // it left when handed over, long ago by now
    a.c.Tick();
    EXPECT_EQ(a.view.noAnswers, 1);  // and nothing came for it
}

// A line that has failed takes no step: no no-answer window, nothing
// written; its loss, when it is reported, is said once.
TEST(Configurator, AFailedLineShowsNoNoAnswerWindow) {
    App a;
    a.c.Start();
    a.c.ReadDeviceClicked();
    a.c.Tick();
    const size_t asked = a.written.size();
    a.line->failed = true;
    a.c.Tick();
    a.c.Tick();
    EXPECT_EQ(a.view.noAnswers, 0);
    EXPECT_EQ(a.written.size(), asked);
    a.line->onLost(SerialLineError("Error writing port COM1: /dev/com1: input/output error", 5));
    EXPECT_EQ(a.view.errors, std::vector<std::string>{"Error writing port COM1: /dev/com1: input/output error."});
    EXPECT_TRUE(a.c.Runs().Idle());
    EXPECT_EQ(a.view.noAnswers, 0);
}

// A port chosen mid-run that cannot be opened ends the run, and says what
// the device was left with.
TEST(Configurator, APortThatCannotBeOpenedMidRunEndsItSayingWhatItLeft) {
    App a;
    a.c.Start();
    a.c.ProgramDeviceClicked();
    for (int tick = 0; tick < 5; ++tick) a.c.Tick();
    a.missing.insert("/dev/com2");
    a.c.BoxPicked(box::Connect, 1);
    EXPECT_EQ(a.view.errors, std::vector<std::string>{"Error opening port COM2: /dev/com2 does not exist.\n"
                                                      "Programming stopped after 5 of 64 packets: the device now "
                                                      "holds part of the new setup; program it again."});
    EXPECT_TRUE(a.c.Runs().Idle());
    EXPECT_FALSE(a.view.due);
}

// Closing the window while programming is under way is asked first.
TEST(Configurator, ClosingWhileProgrammingAsksFirst) {
    App a;
    a.c.Start();
    EXPECT_TRUE(a.c.MayClose());
    a.c.ProgramDeviceClicked();
    EXPECT_TRUE(a.c.MayClose());  // armed, nothing sent yet: the device is as it was
    for (int tick = 0; tick < 3; ++tick) a.c.Tick();
    EXPECT_TRUE(a.view.questions.empty());
    a.view.answer = false;
    EXPECT_FALSE(a.c.MayClose());
    ASSERT_EQ(a.view.questions.size(), 1u);
    EXPECT_NE(a.view.questions[0].find("отправлено 3 из 64 пакетов"), std::string::npos) << a.view.questions[0];
    a.view.answer = true;
    EXPECT_TRUE(a.c.MayClose());
    for (int tick = 3; tick < 64; ++tick) a.c.Tick();
    EXPECT_TRUE(a.c.MayClose());  // done: nothing to ask
    EXPECT_EQ(a.view.questions.size(), 2u);
}

TEST(Configurator, APortChangedMidRunCarriesTheRest) {
    App a;
    a.c.Start();
    a.c.ProgramDeviceClicked();
    for (int tick = 0; tick < 20; ++tick) a.c.Tick();
    const size_t onFirst = a.written.size();
    a.c.BoxPicked(box::Connect, 1);
    for (int tick = 20; tick < 64; ++tick) a.c.Tick();
    EXPECT_EQ(onFirst, 20u * ProgramPacketSize);
    EXPECT_EQ(a.written.size(), 64u * ProgramPacketSize);
    EXPECT_EQ(a.opened.back(), "/dev/com2");
}

// The window's --simulator: a line to a device inside the program.
TEST(Configurator, ProgramsAndReadsASimulatedDevice) {
    SimDevice device;
    JobQueue mainThread;
    RecordingView view;
    Configurator c(view, [&](const PortAddress& address, const auto&) {
        return std::make_unique<SimulatedLine>(address.name, device, mainThread);
    }, ThreePorts);
    c.Start();
    // Ticks come at once here, not at their time: a tick that a late
    // request holds back (a busy machine) comes again, until it may run.
    const auto run = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!c.Runs().Idle() && std::chrono::steady_clock::now() < deadline) {
            c.Tick();
            mainThread.RunUntil([&] { return c.Runs().AnswerComplete(); }, c.Runs().ReadOffset() >= 0 ? 1000 : 0);
            // As the window's timer comes: once the request has left the
            // program's hands (a tick before that waits for it).
            for (int wait = 0; wait < 1000 && !c.OpenPort()->LastWriteLeft(); ++wait)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    };
    c.PresetClicked(Preset::VKIK);
    c.ProgramDeviceClicked();
    run();  // programmed, then read back
    EXPECT_EQ(device.Packets(), 64);
    EXPECT_EQ(device.GetMemory(), c.Image().bytes);
    EXPECT_EQ(device.Requests(), 64);
    EXPECT_EQ(view.Status().rfind("Записано и проверено — ", 0), 0u) << view.Status();
    c.PresetClicked(Preset::None);
    c.ReadDeviceClicked();
    run();
    EXPECT_TRUE(view.errors.empty());
    EXPECT_EQ(view.noAnswers, 0);
    EXPECT_EQ(view.boxes[static_cast<size_t>(box::Kit(1))].text, "ВК");
    EXPECT_EQ(view.boxes[static_cast<size_t>(box::Kit(17))].text, "ИК");
}

// ------------------------------------------------- programming, verified

namespace {

// Ticks the runs as the window's timer would, at once, until `stop` holds,
// no tick is due or `most` have come; with `device`, the device behind the
// line takes what was written and answers at once. Returns the ticks.
int TickUntil(App& a, SimDevice* device, const std::function<bool()>& stop = [] { return false; }, int most = 400) {
    int ticks = 0;
    size_t fed = a.written.size();
    for (; ticks < most && a.view.due && !stop(); ++ticks) {
        a.c.Tick();
        if (!device) continue;
        device->Receive(std::span(a.written).subspan(fed));
        fed = a.written.size();
        for (const auto& answer : device->TakeDue()) a.line->Answer(answer);
    }
    return ticks;
}

// "Записано и проверено — 14:32:05, COM1": what, the time of day, the port.
bool SaysAt(const std::string& status, const std::string& what, const std::string& port = "COM1") {
    return std::regex_match(status, std::regex(what + " — [0-2][0-9]:[0-5][0-9]:[0-6][0-9], " + port));
}

DeviceImage ImageOf(const ParamTable& table) {
    DeviceImage image;
    ParamsToImage(table, image);
    return image;
}

}  // namespace

// The device acknowledges nothing: after the last packet the window reads
// the device back, the first request a whole interval after that packet,
// and says that it holds what was sent. The window keeps its settings, and
// now holds the device's setup.
TEST(Configurator, ProgrammingIsReadBackAndSaidVerified) {
    App a;
    SimDevice device;
    a.c.Start();
    a.c.PresetClicked(Preset::VKIK);
    EXPECT_TRUE(a.c.Modified());
    a.c.ProgramDeviceClicked();
    EXPECT_EQ(a.view.Status(), "Программирование ВМТ-Р… — COM1");
    ConfiguratorView::Clock::time_point lastPacket{};
    TickUntil(a, &device, [&] {
        lastPacket = ConfiguratorView::Clock::now();
        return device.Packets() == 63;
    });
    TickUntil(a, &device, [&] { return a.c.Verifying(); });
    EXPECT_EQ(device.Packets(), 64);
    EXPECT_EQ(a.view.Status(), "Записано; проверка: чтение устройства… — COM1");
    EXPECT_EQ(a.view.progress, 0);  // the gauge shows the reading, from its start
    ASSERT_TRUE(a.view.due);
    EXPECT_GE(*a.view.due, lastPacket + TickSchedule::Interval);
    const std::vector<std::string> shownBefore = {a.Shown(box::Kit(1)), a.Shown(box::Kit(17))};
    TickUntil(a, &device);
    EXPECT_TRUE(a.c.Runs().Idle());
    EXPECT_FALSE(a.view.due);
    EXPECT_EQ(device.Requests(), 64);  // one reading: it agreed at once
    EXPECT_TRUE(SaysAt(a.view.Status(), "Записано и проверено")) << a.view.Status();
    EXPECT_EQ(a.view.progress, 512);
    EXPECT_TRUE(a.view.errors.empty());
    EXPECT_EQ(a.view.noAnswers, 0);
    EXPECT_EQ((std::vector<std::string>{a.Shown(box::Kit(1)), a.Shown(box::Kit(17))}), shownBefore);
    // The window holds what the device holds: nothing to save, no file named.
    EXPECT_FALSE(a.c.Modified());
    EXPECT_EQ(a.view.title, "Конфигуратор ВМТ-Р версия 2.0");
    EXPECT_TRUE(a.c.MayClose());
    EXPECT_TRUE(a.view.saveQuestions.empty());
}

// A device that holds something else: a second reading must agree before
// the difference counts; then the differing settings are said as vmtr-cli
// says them, the window in the place of the file. The window keeps its
// settings. Two readings that disagree say that the line garbles.
TEST(Configurator, ADifferenceIsConfirmedAndSaidSettingBySetting) {
    for (const bool garbled : {false, true}) {
        App a;
        SimDevice device;
        a.c.Start();
        a.c.ProgramDeviceClicked();
        TickUntil(a, &device, [&] { return a.c.Verifying(); });
        ParamTable other = StartParams();
        other[CodeParam].values.Put(0, "AMI");
        other[KitsParam].values.Put(10, Cp("ВК"));
        device.SetMemory(ImageOf(other).bytes);
        TickUntil(a, &device, [&] { return device.Requests() == 64; });
        TickUntil(a, &device, [&] { return device.Requests() == 65; });  // the first reading done, a second begun
        EXPECT_EQ(a.view.Status(), "Записано; проверка: устройство отличается, чтение ещё раз… — COM1");
        EXPECT_TRUE(a.view.errors.empty());
        if (garbled) {
            other[KitsParam].values.Put(11, Cp("ИК"));
            device.SetMemory(ImageOf(other).bytes);
        }
        TickUntil(a, &device);
        EXPECT_EQ(device.Requests(), 128) << garbled;
        ASSERT_EQ(a.view.errors.size(), 1u) << garbled;
        if (garbled) {
            EXPECT_EQ(a.view.errors[0].rfind("COM1: two readings of the device differ at byte offsets ", 0), 0u)
                << a.view.errors[0];
            EXPECT_TRUE(SaysAt(a.view.Status(), "Записано, но не проверено: два чтения устройства различаются"))
                << a.view.Status();
            EXPECT_EQ(a.view.progress, 0);
        } else {
            EXPECT_EQ(a.view.errors[0], "COM1: the device does not hold what was sent:\n"
                                        "  Кодировка: HDB3 in the window, AMI in the device\n"
                                        "  channel 0A (АЛ1): Нет in the window, ВК in the device\n"
                                        "  differing byte offsets: 1, 33");
            EXPECT_TRUE(SaysAt(a.view.Status(), "Записано, но устройство хранит не то, что отправлено"))
                << a.view.Status();
        }
        EXPECT_EQ(a.Shown(box::Code), "HDB3");  // the window keeps its settings
        EXPECT_EQ(a.Shown(box::Kit(10)), "нет");
        EXPECT_TRUE(a.c.Runs().Idle());
    }
}

// Nothing on the line: the no-answer window, as a reading gets, and the
// status line says the device was programmed but not verified; the gauge
// does not stay where the reading stopped.
TEST(Configurator, AVerificationWithoutAnAnswerSaysProgrammedButNotVerified) {
    App a;
    a.c.Start();
    a.c.ProgramDeviceClicked();
    TickUntil(a, nullptr);
    EXPECT_EQ(a.view.noAnswers, 1);
    EXPECT_TRUE(a.view.errors.empty());
    EXPECT_TRUE(SaysAt(a.view.Status(), "Записано, но не проверено: нет связи с устройством")) << a.view.Status();
    EXPECT_EQ(a.view.progress, 0);
    EXPECT_EQ(a.view.percent, 0);
    EXPECT_TRUE(a.c.Runs().Idle());
    EXPECT_FALSE(a.view.due);
    EXPECT_EQ(a.written.size(), 64u * ProgramPacketSize + ReadRequestSize);
}

// While the device is verified both run buttons refuse; a verification
// that falls due while the operator's reading runs starts once it is over.
TEST(Configurator, TheVerificationHasTheLineToItself) {
    App a;
    SimDevice device;
    a.c.Start();
    a.c.ProgramDeviceClicked();
    TickUntil(a, &device, [&] { return a.c.Verifying(); });
    const size_t written = a.written.size();
    a.c.ProgramDeviceClicked();
    a.c.ReadDeviceClicked();
    EXPECT_EQ(a.view.errors, std::vector<std::string>(2, "COM1: the device is being verified; wait until the check is over."));
    EXPECT_TRUE(a.c.Verifying());
    EXPECT_EQ(a.written.size(), written);
    TickUntil(a, &device);
    EXPECT_TRUE(SaysAt(a.view.Status(), "Записано и проверено")) << a.view.Status();

    // Another port chosen mid-verification ends it: it would read another
    // device; the port's status line says so.
    a.c.ProgramDeviceClicked();
    TickUntil(a, &device, [&] { return a.c.Verifying() && device.Requests() > 70; });
    a.c.BoxPicked(box::Connect, 1);
    EXPECT_FALSE(a.c.Verifying());
    EXPECT_TRUE(a.c.Runs().Idle());
    EXPECT_EQ(a.view.Status(), "Подключено: COM2; COM1: записано, но не проверено");
    EXPECT_EQ(a.view.progress, 0);

    // Both armed: the operator's reading ends after the programming run, and
    // the verification reads only then.
    App b;
    SimDevice other;
    b.c.Start();
    b.c.ProgramDeviceClicked();
    b.c.ReadDeviceClicked();
    TickUntil(b, &other, [&] { return b.c.Runs().ProgramOffset() < 0; });
    EXPECT_FALSE(b.c.Verifying());
    EXPECT_EQ(b.view.Status(), "Записано; проверка начнётся, когда закончится чтение — COM1");
    TickUntil(b, &other, [&] { return b.c.Verifying(); });
    EXPECT_TRUE(SaysAt(b.view.statuses[b.view.statuses.size() - 2], "Прочитано")) << b.view.statuses.size();
    const int read = other.Requests();
    TickUntil(b, &other);
    EXPECT_EQ(other.Requests(), read + 64);
    EXPECT_TRUE(SaysAt(b.view.Status(), "Записано и проверено")) << b.view.Status();
    EXPECT_TRUE(b.view.errors.empty());
}

// A run that stops leaves the gauge at 0, which cannot be read as a run
// still going, and the status line says what happened.
TEST(Configurator, AStoppedRunResetsTheGaugeAndSaysWhatHappened) {
    struct Case {
        const char* what;
        bool programming;
        int ticks;            // before it stops
        bool lose;            // the line is lost; else the device stops answering
        const char* status;   // what the status line says then (the time and port follow)
    } cases[] = {
        {"a reading without an answer", false, 20, false, "Чтение не удалось: нет связи с устройством"},
        {"a reading whose line is lost", false, 20, true, "Чтение прервано: связь с COM1 потеряна"},
        {"a programming whose line is lost", true, 20, true,
         "Программирование прервано после 20 из 64 пакетов: связь с COM1 потеряна"},
    };
    for (const Case& c : cases) {
        App a;
        SimDevice device;
        a.c.Start();
        c.programming ? a.c.ProgramDeviceClicked() : a.c.ReadDeviceClicked();
        TickUntil(a, &device, [&] { return device.Packets() + device.Requests() == c.ticks; });
        EXPECT_GT(a.view.progress, 0) << c.what;
        if (c.lose)
            a.line->onLost(SerialLineError("Error reading port COM1: /dev/com1: hung up", 5));
        else
            TickUntil(a, nullptr);
        EXPECT_EQ(a.view.progress, 0) << c.what;
        EXPECT_EQ(a.view.percent, 0) << c.what;
        EXPECT_TRUE(SaysAt(a.view.Status(), c.status)) << c.what << ": " << a.view.Status();
        EXPECT_TRUE(a.c.Runs().Idle()) << c.what;
    }
}

// ------------------------------------------------------- unsaved changes

// The title names the file the window holds, with a '*' while the window
// differs from what it last started from: the start-up settings, the file
// loaded or saved, the device read.
TEST_F(ConfiguratorFiles, TheTitleNamesTheFileHeldAndMarksChanges) {
    App a;
    a.c.Start();
    const std::string program = "Конфигуратор ВМТ-Р версия 2.0";
    EXPECT_EQ(a.view.title, program);
    a.c.PresetClicked(Preset::IK);
    EXPECT_EQ(a.view.title, "*" + program);
    a.c.PresetClicked(Preset::None);  // back to the start-up settings
    EXPECT_EQ(a.view.title, program);
    a.Type(box::Code, "a");
    EXPECT_EQ(a.view.title, "*" + program);
    a.view.chosenFile = Path("site");
    a.c.SaveFileClicked();
    EXPECT_EQ(a.view.title, "site.cfg — " + program);
    EXPECT_EQ(a.c.HeldFile(), Path("site.cfg"));
    a.view.memo = {"01 02"};
    a.c.MemoEdited();
    EXPECT_EQ(a.view.title, "*site.cfg — " + program);
    a.view.memo.clear();
    a.c.MemoEdited();
    EXPECT_EQ(a.view.title, "site.cfg — " + program);
    a.c.BoxPicked(box::Kit(3), 2);
    // The port and the hidden version are no part of the configuration.
    a.c.BoxPicked(box::Connect, 1);
    a.c.LoadFileClicked();  // asked first, answered No: the file as it was
    EXPECT_EQ(a.view.saveQuestions, std::vector<std::string>{"Сохранить изменения в site.cfg?"});
    EXPECT_EQ(a.view.title, "site.cfg — " + program);
    a.c.BoxPicked(box::Connect, 0);
    EXPECT_EQ(a.view.title, "site.cfg — " + program);
    EXPECT_FALSE(a.c.Modified());

    // Read from the device: the window holds the device's setup, no file.
    SimDevice device;
    a.c.ReadDeviceClicked();
    TickUntil(a, &device);
    EXPECT_EQ(a.view.title, program);
    EXPECT_EQ(a.c.HeldFile(), "");
    EXPECT_EQ(a.view.saveQuestions.size(), 1u);  // nothing to ask about
}

// What would replace or close unsaved changes asks first: Да saves (to the
// file held, else through the save dialog), Нет goes on without, Отмена
// keeps everything as it was. Programming and saving do not ask.
TEST_F(ConfiguratorFiles, UnsavedChangesAreNeverLostWithoutAQuestion) {
    ParamTable other = StartParams();
    other[LoopbackParam].values.Put(0, Cp("Да"));
    SaveConfig(Path("other.cfg"), other);
    using Answer = ConfiguratorView::Answer;
    enum class Action { Close, Load, Read, Drop };
    struct Case {
        const char* what;
        Action action;
        bool held;      // the window holds site.cfg
        Answer answer;
        bool goesOn;    // the action went on
        bool saved;     // the changes were saved
    } cases[] = {
        {"close, Нет", Action::Close, true, Answer::No, true, false},
        {"close, Отмена", Action::Close, true, Answer::Cancel, false, false},
        {"close, Да into the file held", Action::Close, true, Answer::Yes, true, true},
        {"close, Да without a file: the save dialog", Action::Close, false, Answer::Yes, true, true},
        {"load, Отмена", Action::Load, true, Answer::Cancel, false, false},
        {"load, Да", Action::Load, true, Answer::Yes, true, true},
        {"read, Отмена", Action::Read, false, Answer::Cancel, false, false},
        {"read, Нет", Action::Read, false, Answer::No, true, false},
        {"drop, Отмена", Action::Drop, true, Answer::Cancel, false, false},
        {"drop, Да", Action::Drop, true, Answer::Yes, true, true},
    };
    for (const Case& c : cases) {
        App a;
        a.c.Start();
        fs::remove(Path("site.cfg"));
        fs::remove(Path("new.cfg"));
        if (c.held) {
            a.view.chosenFile = Path("site");
            a.c.SaveFileClicked();
        }
        a.c.PresetClicked(Preset::DKI);
        a.view.dialogs.clear();
        a.view.saveAnswer = c.answer;
        a.view.chosenFile = c.held ? Path("other.cfg") : Path("new");  // the open dialog's, or the save dialog's
        bool wentOn = false;
        switch (c.action) {
            case Action::Close: wentOn = a.c.MayClose(); break;
            case Action::Load:
                a.c.LoadFileClicked();
                wentOn = a.Shown(box::Loop) == "да";
                break;
            case Action::Read:
                a.c.ReadDeviceClicked();
                wentOn = !a.c.Runs().Idle();
                break;
            case Action::Drop:
                a.c.FilesDropped({Path("other.cfg")});
                wentOn = a.Shown(box::Loop) == "да";
                break;
        }
        EXPECT_EQ(a.view.saveQuestions,
                  std::vector<std::string>{c.held ? "Сохранить изменения в site.cfg?" : "Сохранить изменения?"})
            << c.what;
        EXPECT_EQ(wentOn, c.goesOn) << c.what;
        const std::string savedTo = c.held ? Path("site.cfg") : Path("new.cfg");
        ParamTable onDisk = StartParams();
        if (fs::exists(savedTo)) LoadConfig(savedTo, onDisk);
        const bool saved = onDisk[KitsParam].values.Get(1) == Cp("ДКИ");
        EXPECT_EQ(saved, c.saved) << c.what;
        // The save dialog only when there was no file to save into.
        EXPECT_EQ(a.view.dialogs.size(), static_cast<size_t>(c.action == Action::Load && c.goesOn) +
                                             static_cast<size_t>(!c.held && c.answer == Answer::Yes))
            << c.what;
        if (!c.goesOn) {
            EXPECT_EQ(a.Shown(box::Kit(1)), "ДКИ") << c.what;  // all kept as it was
        }
        EXPECT_TRUE(a.view.errors.empty()) << c.what;
    }

    // Programming and saving never ask; closing during a programming run
    // asks about the run first, then about the changes.
    App a;
    a.c.Start();
    a.c.PresetClicked(Preset::VK);
    a.view.chosenFile = Path("vk");
    a.c.ProgramDeviceClicked();
    for (int tick = 0; tick < 3; ++tick) a.c.Tick();
    a.c.PresetClicked(Preset::IK);
    a.view.answer = true;
    a.view.saveAnswer = Answer::Cancel;
    EXPECT_FALSE(a.c.MayClose());
    EXPECT_EQ(a.view.questions.size(), 1u);
    EXPECT_EQ(a.view.saveQuestions.size(), 1u);
    a.view.answer = false;
    EXPECT_FALSE(a.c.MayClose());
    EXPECT_EQ(a.view.questions.size(), 2u);
    EXPECT_EQ(a.view.saveQuestions.size(), 1u);  // the run's No ends it there
    a.c.SaveFileClicked();
    EXPECT_EQ(a.view.saveQuestions.size(), 1u);
    EXPECT_EQ(a.view.title, "vk.cfg — Конфигуратор ВМТ-Р версия 2.0");
}

// A failed save, or a cancelled save dialog, keeps the changes and the
// window: what was asked for does not go on.
TEST_F(ConfiguratorFiles, ASaveThatFailsKeepsTheChanges) {
    App a;
    a.c.Start();
    a.c.PresetClicked(Preset::IK);
    a.view.saveAnswer = ConfiguratorView::Answer::Yes;
    a.view.chosenFile.reset();  // the save dialog cancelled
    EXPECT_FALSE(a.c.MayClose());
    a.view.chosenFile = Path("no/such/folder/x.cfg");
    EXPECT_FALSE(a.c.MayClose());
    ASSERT_EQ(a.view.errors.size(), 1u);
    EXPECT_NE(a.view.errors[0].find(Path("no/such/folder/x.cfg")), std::string::npos) << a.view.errors[0];
    EXPECT_TRUE(a.c.Modified());
    EXPECT_EQ(a.Shown(box::Kit(1)), "ИК");
}

// Each run on a device is kept in the journal, as vmtr-cli keeps it: the
// program, the port, the file only when what went out is what it holds
// unchanged, the image sent or read, the result and the sentence that
// said it. A journal that cannot be written is said once, on the status
// line, and the runs go on.
TEST_F(ConfiguratorFiles, EachRunOnADeviceIsKeptInTheJournal) {
    const auto records = [](const std::string& path) {
        std::vector<JournalRecord> kept;
        ReadJournal(path, [&](const Json& line) { kept.push_back(RecordOf(line)); });
        return kept;
    };
    const auto sha = [](std::span<const uint8_t> bytes) {
        return Sha256Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    };
    App a;
    SimDevice device;
    const std::string journal = Path("state/journal.jsonl");
    a.c.KeepJournal(journal);
    a.c.Start();
    a.c.PresetClicked(Preset::VKIK);
    a.view.chosenFile = Path("site");
    a.c.SaveFileClicked();
    a.c.PresetClicked(Preset::IK);
    a.c.ProgramDeviceClicked();  // changed since it was saved: no file
    TickUntil(a, &device);
    const SimDevice::Memory changed = device.GetMemory();
    a.view.chosenFile = Path("site.cfg");
    a.c.LoadFileClicked();
    a.c.ProgramDeviceClicked();  // the file as it is
    TickUntil(a, &device);
    const SimDevice::Memory saved = device.GetMemory();
    ASSERT_NE(saved, changed);
    device.SetMemory(ImageOf(StartParams()).bytes);
    a.c.ReadDeviceClicked();
    TickUntil(a, &device);
    a.c.ReadDeviceClicked();
    TickUntil(a, nullptr);  // nothing answers

    const std::vector<JournalRecord> kept = records(journal);
    ASSERT_EQ(kept.size(), 4u);
    const struct {
        std::string command, file, image, result, message;
    } expected[] = {
        {"program", "", sha(changed), "ok", "Записано и проверено"},
        {"program", Path("site.cfg"), sha(saved), "ok", "Записано и проверено"},
        {"read", "", sha(ImageOf(StartParams()).bytes), "ok", "Прочитано"},
        {"read", "", "", "failed", "Чтение не удалось: нет связи с устройством"},
    };
    for (size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kept[i].program, "vmtr-config");
        EXPECT_EQ(kept[i].command, expected[i].command);
        EXPECT_EQ(kept[i].port, "COM1");
        EXPECT_EQ(kept[i].device, a.opened.back());
        EXPECT_EQ(kept[i].file, expected[i].file);
        EXPECT_EQ(kept[i].result, expected[i].result);
        EXPECT_EQ(kept[i].message, expected[i].message);
        EXPECT_FALSE(kept[i].time.empty());
        EXPECT_EQ(kept[i].imageSha256, expected[i].image);  // none: nothing was read
    }

    // A journal where a file stands in the way of its folder.
    a.c.KeepJournal(Path("site.cfg") + "/journal.jsonl");
    a.c.ReadDeviceClicked();
    TickUntil(a, &device);
    EXPECT_EQ(a.view.Status().rfind("Прочитано — ", 0), 0u) << a.view.Status();
    EXPECT_NE(a.view.Status().find(", COM1; the journal " + Path("site.cfg") + "/journal.jsonl cannot be written"),
              std::string::npos)
        << a.view.Status();
    a.c.ReadDeviceClicked();
    TickUntil(a, &device);
    EXPECT_TRUE(SaysAt(a.view.Status(), "Прочитано")) << a.view.Status();  // said once
    EXPECT_TRUE(a.view.errors.empty());
}

// A .cfg file dropped onto the window loads as "Прочитать из файла" loads
// it; anything else is refused, saying what is taken.
TEST_F(ConfiguratorFiles, ADroppedConfigurationFileLoads) {
    ParamTable site = StartParams();
    site[CodeParam].values.Put(0, "AMI");
    SaveConfig(Path("site.cfg"), site);
    WriteFile(Path("notes.txt"), "x");
    EXPECT_TRUE(Configurator::TakesDrop({Path("site.cfg")}));
    EXPECT_TRUE(Configurator::TakesDrop({Path("SITE.CFG")}));
    EXPECT_FALSE(Configurator::TakesDrop({Path("notes.txt")}));
    EXPECT_FALSE(Configurator::TakesDrop({Path("site.cfg"), Path("site.cfg")}));
    EXPECT_FALSE(Configurator::TakesDrop({}));
    App a;
    a.c.Start();
    a.c.FilesDropped({Path("notes.txt")});
    a.c.FilesDropped({Path("site.cfg"), Path("other.cfg")});
    EXPECT_EQ(a.view.errors, std::vector<std::string>(
                                 2, "Only a configuration file (.cfg) can be dropped onto the window, one at a time."));
    a.c.FilesDropped({Path("site.cfg")});
    EXPECT_EQ(a.Shown(box::Code), "AMI");
    EXPECT_EQ(a.c.CurrentFileName(), Path("site.cfg"));
    EXPECT_EQ(a.view.title, "site.cfg — Конфигуратор ВМТ-Р версия 2.0");
    EXPECT_TRUE(a.view.saveQuestions.empty());  // nothing had changed
    a.c.LoadFileClicked();  // the open dialog offers it next
    EXPECT_EQ(a.view.dialogs.back().offered, "site.cfg");
    EXPECT_EQ(a.view.errors.size(), 2u);
}

// -------------------------------------------------------- the port choice

// From the first letter of a scheme on, typing reopens nothing: "r", "rf",
// ... each reopened COM2 (and where it could not open, its error box took
// the focus and swallowed the next keys).
TEST(Configurator, TheBeginningOfASchemeReopensNothing) {
    const std::pair<const char*, bool> cases[] = {
        {"r", true},          {"rfc2217:/", true},       {"RFC2217://", true},  {"s", true},
        {"socket:", true},    {"socket+t", true},        {"rfc2217+tls://h:1", true},
        {"socket+tls://[::1]:4001", true},              {"rfc2217://10.1.2.3:2001", true},
        {"x", false},         {"COM1rfc2217://", false}, {"rfc2218", false},    {"", false},
        {"socket//", false},
    };
    for (const auto& [text, address] : cases) EXPECT_EQ(TypedAsAddress(text), address) << text;
    EXPECT_TRUE(BeginsWithScheme("Socket+TLS://h:1"));
    EXPECT_FALSE(BeginsWithScheme("socket+tls:/"));

    App a;
    a.missing.insert("/dev/com2");
    a.c.Start();
    a.Type(box::Connect, "rfc2217+tls://rack7:2001");
    EXPECT_EQ(a.opened, std::vector<std::string>{"/dev/com1"});
    EXPECT_TRUE(a.view.errors.empty());
    EXPECT_EQ(a.Shown(box::Connect), "rfc2217+tls://rack7:2001");
}

// A run never starts while the box's text names no port open: typed after
// "COM1", an address makes a text that is neither, and COM2, reopened at
// each key, took the run without a word. Enter on such text says the same.
TEST(Configurator, ARunNeverStartsWhileThePortChoiceNamesNoPort) {
    App a;
    a.c.Start();
    a.Type(box::Connect, "COM1", true);
    a.Type(box::Connect, "rfc2217://127.0.0.1:17312", false);  // the caret after "COM1"
    EXPECT_EQ(a.Shown(box::Connect), "COM1rfc2217://127.0.0.1:17312");
    EXPECT_EQ(a.opened.back(), "/dev/com2");
    a.c.ProgramDeviceClicked();
    a.c.ReadDeviceClicked();
    a.c.PortEnterPressed();
    EXPECT_EQ(a.view.errors,
              std::vector<std::string>(3, "«COM1rfc2217://127.0.0.1:17312» is not a port; COM2 is open: choose it, or "
                                          "type a serial server's address and press Enter."));
    EXPECT_TRUE(a.c.Runs().Idle());
    EXPECT_TRUE(a.written.empty());

    // An address typed but not entered is not open yet.
    a.view.errors.clear();
    a.Type(box::Connect, "socket://10.1.2.3:4001");
    a.c.ProgramDeviceClicked();
    EXPECT_EQ(a.view.errors, std::vector<std::string>{"«socket://10.1.2.3:4001» is not open: press Enter in the port "
                                                      "choice to open it; COM2 is open."});
    // Nothing open at all.
    a.view.errors.clear();
    a.missing.insert("/dev/com2");
    a.Type(box::Connect, "x");
    a.view.errors.clear();
    a.c.ProgramDeviceClicked();
    EXPECT_EQ(a.view.errors, std::vector<std::string>{"«x» is not a port, and no port is open: choose one, or type a "
                                                      "serial server's address and press Enter."});
    // An item chosen: the run goes.
    a.missing.clear();
    a.c.BoxPicked(box::Connect, 1);
    a.view.errors.clear();
    a.c.ProgramDeviceClicked();
    EXPECT_TRUE(a.view.errors.empty());
    EXPECT_FALSE(a.c.Runs().Idle());
}

// ------------------------------------------------ opening off the main thread

namespace {

// Openings that hang until the test lets them go on, each on the thread
// the configurator gives it, as an adapter that hangs or a serial server
// that does not speak.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> released;
    std::vector<std::string> started;
    void Release(const std::string& path) {
        const std::lock_guard lock(mutex);
        released.insert(path);
        changed.notify_all();
    }
    void Pass(const std::string& path) {
        std::unique_lock lock(mutex);
        started.push_back(path);
        changed.notify_all();
        changed.wait(lock, [&] { return released.count(path) > 0; });
    }
    bool Started(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return started.size() >= count; });
    }
};

// A configurator whose ports open as a window's do, on threads of their
// own, each held at the gate until the test releases it.
struct AsyncApp {
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<std::atomic<int>> closed = std::make_shared<std::atomic<int>>(0);
    // Whether the openings end when told to stop, as OpenSerialLine's do;
    // else they run to their end, as a stand-in that cannot be stopped.
    std::shared_ptr<std::atomic<bool>> stoppable = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> ended = std::make_shared<std::atomic<int>>(0);  // openings that returned
    std::vector<uint8_t> written;
    JobQueue mainThread;
    RecordingView view;
    Configurator c;

    AsyncApp()
        : c(
              view,
              [gate = gate, closed = closed, written = &written, stoppable = stoppable, ended = ended](
                  const PortAddress& address, const std::shared_ptr<OpeningCancel>& cancel) -> std::unique_ptr<SerialLine> {
                  struct Ends {
                      std::atomic<int>& count;
                      ~Ends() { ++count; }
                  } ends{*ended};
                  // Held at the gate, as a hanging opening is, until released;
                  // a stoppable one (a serial server's) also when stopped.
                  std::optional<OpeningCancel::Subscription> stopping;
                  if (*stoppable) stopping.emplace(cancel->OnCancel([&] { gate->Release(address.path); }));
                  gate->Pass(address.path);
                  if (*stoppable && cancel->Cancelled()) throw OpeningInterrupted(address.name);
                  if (address.path == "/dev/missing")
                      throw SerialLineError("Error opening port COM2: /dev/missing does not exist");
                  auto line = std::make_unique<ScriptedLine>(address.name, written);
                  line->closed = closed;
                  return line;
              },
              [](bool) {
                  return std::vector<PortChoice>{{"COM1", {"COM1", "/dev/com1"}}, {"COM2", {"COM2", "/dev/com2"}}};
              },
              &mainThread) {}
    ~AsyncApp() {
        // Nothing stays held: the threads end on their own.
        for (const char* path : {"/dev/com1", "/dev/com2", "/dev/missing", "socket://10.1.2.3:4001"}) gate->Release(path);
    }
    // Runs what the threads hand over until `done` holds (looking again
    // and again: a line closed on its thread hands nothing over).
    bool Until(const std::function<bool()>& done) {
        for (int wait = 0; wait < 2000 && !done(); ++wait) mainThread.RunFor(5);
        return done();
    }
};

}  // namespace

// The window never waits for a port: opening goes on on a thread of its own
// while the status line says so, and no port counts as open for a run until
// it has opened.
TEST(Configurator, APortOpensOffTheMainThread) {
    AsyncApp a;
    a.c.Start();
    ASSERT_TRUE(a.gate->Started(1));
    EXPECT_TRUE(a.c.Connecting());
    EXPECT_EQ(a.view.Status(), "Подключение к COM1…");
    EXPECT_FALSE(a.c.OpenPort());
    a.c.ProgramDeviceClicked();
    EXPECT_EQ(a.view.errors, std::vector<std::string>{"COM1 is not open yet: connecting to it is under way (Escape in "
                                                      "the port choice abandons it)"});
    EXPECT_TRUE(a.c.Runs().Idle());
    a.gate->Release("/dev/com1");
    ASSERT_TRUE(a.Until([&] { return a.c.OpenPort() != nullptr; }));
    EXPECT_FALSE(a.c.Connecting());
    EXPECT_EQ(a.view.Status(), "Подключено: COM1");
    EXPECT_EQ(a.c.OpenPort()->Name(), "COM1");

    // One that fails says so when it has failed.
    a.c.BoxPicked(box::Connect, 1);
    ASSERT_TRUE(a.gate->Started(2));
    a.gate->Release("/dev/com2");
    ASSERT_TRUE(a.Until([&] { return !a.c.Connecting(); }));
    EXPECT_TRUE(a.c.OpenPort());
    EXPECT_EQ(a.view.errors.size(), 1u);
}

// Choosing another port, or Escape in the box, abandons the attempt under
// way: it never becomes the port, and the line it opens later is closed.
TEST(Configurator, ANewAttemptOrEscapeAbandonsTheOneBefore) {
    AsyncApp a;
    a.c.Start();
    ASSERT_TRUE(a.gate->Started(1));
    a.c.BoxPicked(box::Connect, 1);  // COM2, while COM1 hangs
    ASSERT_TRUE(a.gate->Started(2));
    EXPECT_EQ(a.view.Status(), "Подключение к COM2…");
    a.gate->Release("/dev/com1");  // the abandoned one opens after all
    ASSERT_TRUE(a.Until([&] { return a.closed->load() == 1; }));
    EXPECT_FALSE(a.c.OpenPort());
    EXPECT_TRUE(a.c.Connecting());
    a.gate->Release("/dev/com2");
    ASSERT_TRUE(a.Until([&] { return a.c.OpenPort() != nullptr; }));
    EXPECT_EQ(a.c.OpenPort()->Name(), "COM2");

    // An address entered, then given up with Escape.
    a.c.BoxTyped(box::Connect, "socket://10.1.2.3:4001", false);
    a.c.PortEnterPressed();
    ASSERT_TRUE(a.gate->Started(3));
    EXPECT_FALSE(a.c.OpenPort());  // the port before is closed at once
    EXPECT_EQ(a.view.Status(), "Подключение к socket://10.1.2.3:4001…");
    a.c.PortEscapePressed();
    EXPECT_FALSE(a.c.Connecting());
    EXPECT_EQ(a.view.Status(), "Подключение к socket://10.1.2.3:4001 прервано");
    a.gate->Release("socket://10.1.2.3:4001");
    ASSERT_TRUE(a.Until([&] { return a.closed->load() == 2; }));
    EXPECT_FALSE(a.c.OpenPort());
    EXPECT_EQ(a.view.boxes[box::Connect].items.size(), 2u);  // never opened: not kept
    EXPECT_TRUE(a.view.errors.empty());
}

// An abandoned attempt that can be stopped (a serial server's opening) is
// stopped at once: its thread ends without waiting for the opening's time,
// and nothing of it reaches the window.
TEST(Configurator, AnAbandonedOpeningIsStoppedAtOnce) {
    AsyncApp a;
    *a.stoppable = true;
    a.c.Start();
    ASSERT_TRUE(a.gate->Started(1));
    a.c.PortEscapePressed();  // COM1's opening hangs: given up
    ASSERT_TRUE(a.Until([&] { return !a.c.Connecting(); }));
    ASSERT_TRUE(a.Until([&] { return a.ended->load() == 1; }));  // ended, though nothing released it
    a.c.BoxPicked(box::Connect, 1);  // and COM2 opens: the stopped one left the gate at once
    ASSERT_TRUE(a.gate->Started(2));
    a.gate->Release("/dev/com2");
    ASSERT_TRUE(a.Until([&] { return a.c.OpenPort() != nullptr; }));
    EXPECT_EQ(a.c.OpenPort()->Name(), "COM2");
    EXPECT_EQ(a.closed->load(), 0);  // COM1 never opened
    EXPECT_TRUE(a.view.errors.empty()) << a.view.errors.front();
}

// A run under way waits while the port it goes on over opens, and then
// goes on; one whose new port is given up says what the device was left
// with.
TEST(Configurator, ARunWaitsForThePortItGoesOnOver) {
    for (const bool abandon : {false, true}) {
        AsyncApp a;
        a.c.Start();
        a.gate->Release("/dev/com1");
        ASSERT_TRUE(a.Until([&] { return a.c.OpenPort() != nullptr; }));
        a.c.ProgramDeviceClicked();
        for (int tick = 0; tick < 10; ++tick) a.c.Tick();
        a.c.BoxPicked(box::Connect, 1);
        ASSERT_TRUE(a.gate->Started(2));
        a.c.Tick();
        a.c.Tick();
        EXPECT_EQ(a.written.size(), 10u * ProgramPacketSize);  // nothing sent meanwhile
        EXPECT_FALSE(a.view.due);
        if (abandon) {
            a.c.PortEscapePressed();
            EXPECT_EQ(a.view.errors, std::vector<std::string>{"Connecting to COM2 was abandoned.\nProgramming stopped "
                                                              "after 10 of 64 packets: the device now holds part of the "
                                                              "new setup; program it again."});
            EXPECT_TRUE(a.c.Runs().Idle());
            EXPECT_EQ(a.view.progress, 0);
            continue;
        }
        a.gate->Release("/dev/com2");
        ASSERT_TRUE(a.Until([&] { return a.c.OpenPort() != nullptr; }));
        ASSERT_TRUE(a.view.due);  // the run goes on
        for (int tick = 10; tick < 64; ++tick) a.c.Tick();
        EXPECT_EQ(a.written.size(), 64u * ProgramPacketSize);
        EXPECT_TRUE(a.view.errors.empty());
    }
}
