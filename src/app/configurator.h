// The configurator itself, without a window: the parameter table, the
// device image, the runs, the last file name and the open port it works
// on, and every rule of the window — start-up, presets, completion, the
// copy between window and table, the file commands and what their dialogs
// offer, the memo's lines, the port choice, arming and ticking the runs.
// A window (Qt, Win32) builds its controls from the layout (layout.h),
// implements ConfiguratorView, forwards its events here and draws what it
// is told. Texts to and from the window are UTF-8; the table's are cp1251,
// and where the configurator keeps a cp1251 text of its own beside them it
// is a Cp1251Text.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/device_link.h"
#include "app/errors.h"
#include "app/form.h"
#include "app/layout.h"
#include "app/lines.h"
#include "app/port_choices.h"
#include "app/view.h"
#include "image/image.h"
#include "model/params.h"
#include "serial/names/port_address.h"

namespace vmtr {

class Configurator final : private DeviceLink::Owner {
public:
    // Opens a port for the runs (SerialLineError when it cannot).
    using OpenLine = DeviceLink::OpenLine;
    // The port choice's list: COM1, COM2 then, with `machine`, the
    // machine's other ports (which takes a look at its devices).
    using ListPorts = std::function<std::vector<PortChoice>(bool machine)>;

    // For a window: the machine's serial ports at 9600 baud, opened on a
    // thread of their own, their outcome and bytes handed over through
    // `mainThread`; with `simulatedCom1`, COM1 is a device inside the
    // program that behaves so.
    Configurator(ConfiguratorView& view, MainThreadQueue& mainThread,
                 const std::optional<SimBehaviour>& simulatedCom1 = std::nullopt);
    // Lines and ports as the caller makes them (tests); lines open in place,
    // or, with `openOffThread`, on a thread of their own as in a window.
    Configurator(ConfiguratorView& view, OpenLine openLine,
                 ListPorts listPorts = [](bool machine) { return machine ? PortChoices() : PortChoices({}); },
                 MainThreadQueue* openOffThread = nullptr);
    ~Configurator() override;
    Configurator(const Configurator&) = delete;
    // Each programming and reading is kept in the journal at `path` ("":
    // none). A window keeps the user's journal; the tests' constructor
    // keeps none until told.
    void KeepJournal(const std::string& path);
    Configurator& operator=(const Configurator&) = delete;

    // Start-up: the table at its start values shown in the window, no file
    // name, both runs idle, COM1 being opened; then `file` loaded as
    // "Прочитать из файла" loads it. A failure is shown in the error box;
    // the window opens all the same.
    void Start(const std::optional<std::string>& file = std::nullopt);

    // The window's events. Each shows an error it meets in the error box.
    // Typing into a box (`text` as it now stands; `deleting`: the key
    // removed characters), and an item picked from its list or stepped to
    // with the arrow keys.
    void BoxTyped(int box, const std::string& text, bool deleting);
    void BoxPicked(int box, int item);
    // The port choice's list is about to open: the machine's ports are
    // read again.
    void PortListOpening();
    // Enter was pressed in the port choice's edit line, or the box lost
    // the focus: a serial server's address typed there (rfc2217://HOST:PORT,
    // socket://HOST:PORT, or over TLS) is opened, and kept in the list for
    // the session once it is open. Typing it opened nothing. Leaving the
    // box tries a text once; Enter tries it again. Enter on text that names
    // no port says so.
    void PortEnterPressed();
    void PortBoxLeft();
    // Escape in the port choice: the port being opened is given up.
    void PortEscapePressed();
    // The operator edited the memo.
    void MemoEdited();
    // Files were dropped onto the window: one configuration file (.cfg) is
    // loaded as "Прочитать из файла" loads it, asking first about unsaved
    // changes; anything else is refused in the error box. TakesDrop tells
    // a window whether a drag it is offered would be taken.
    void FilesDropped(const std::vector<std::string>& paths);
    static bool TakesDrop(const std::vector<std::string>& paths);
    // A button of the layout was pressed.
    void Clicked(Command command);
    void PresetClicked(Preset preset);
    void LoadFileClicked();
    void SaveFileClicked();
    void ReadDeviceClicked();
    void ProgramDeviceClicked();
    // The tick the window scheduled is due.
    void Tick();
    // The window is about to close: true when it may. While a programming
    // run is under way the operator is asked first, since the device would
    // be left with part of the new setup; then, when the window holds
    // changes not saved, whether to save them (as loading a file does).
    bool MayClose();

    // The window's choices into the table, all or nothing: a box with no
    // item selected raises the list-index error and changes nothing.
    void WindowToTable();
    // The table into the window.
    void TableToWindow();
    // WindowToTable, then the table into the current file, which the
    // window then holds.
    void SaveFile();
    // The current file into the table, then TableToWindow; the window then
    // holds the file.
    void LoadFile();

    // What the window and tests may look at.
    const ParamTable& Table() const { return table_; }
    const DeviceImage& Image() const { return image_; }
    const std::string& CurrentFileName() const { return fileName_; }
    const DeviceRuns& Runs() const { return link_.Runs(); }
    const SerialLine* OpenPort() const { return link_.Port(); }
    // A port is being opened: no port counts as open meanwhile.
    bool Connecting() const { return link_.Opening(); }
    bool Verifying() const { return link_.Verifying(); }
    // What the window shows differs from what it last started from: the
    // start-up settings, the file loaded or saved, the device read, or the
    // device programmed and verified.
    bool Modified() const;
    // The file the window holds (its title names it); empty: none.
    const std::string& HeldFile() const { return heldFile_; }
    // The device behind COM1 with `simulatedCom1`, else none.
    SimDevice* SimulatedDevice() { return simulated_.get(); }
    int BoxItem(int box) const { return boxes_[static_cast<size_t>(box)].item; }

private:
    struct BoxState {
        int item = -1;
        Cp1251Text text;  // its edit line's
    };
    // What the window shows of a configuration: each stream and kit box's
    // item, and the memo's records.
    struct Shown {
        std::vector<int> items;
        std::vector<std::string> memo;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    Shown WhatIsShown() const;
    // The window now shows what it holds (`file`, or none): not modified.
    void Settled(const std::string& file);
    void UpdateTitle();
    // Unsaved changes are about to be replaced or closed: asked first,
    // and saved when the operator says so. True when the work may go on.
    bool ChangesSetAside();
    // The port choice's text names no port a run could use (an item of the
    // list): said, and true.
    bool PortBoxRefuses();
    std::string NotAPortText() const;

    // The items a box offers.
    std::vector<Cp1251Text> ItemsOf(int box) const;
    template <class Handler>
    void Guarded(Handler&& handler);
    void Select(int box, int item);  // from the program: no change told
    void Changed(int box);
    void PortChanged();
    void VersionChanged();
    PortAddress ChosenPort() const;
    // The port choice's items: `ports`, then the addresses opened this session.
    void SetPorts(std::vector<PortChoice> ports);
    void ShowPortItems();
    void OpenTypedAddress(bool tryAgain);
    std::optional<std::string> ChooseFile(FileDialog dialog);

    // DeviceLink::Owner
    DeviceImage ImageToProgram() override;
    void DeviceRead(const DeviceImage& image) override;
    void DeviceProgrammed() override;
    void PortOpened(const PortAddress& address) override;

    ConfiguratorView& view_;
    const ListPorts listPorts_;
    std::unique_ptr<SimDevice> simulated_;  // before link_: its lines use it

    ParamTable table_;
    DeviceImage image_;
    std::string fileName_;
    std::unique_ptr<Journal> journal_;  // before link_, which keeps a pointer to it
    DeviceLink link_;

    std::array<BoxState, box::Count> boxes_;
    std::vector<PortChoice> ports_;        // what the port choice's items stand for
    std::vector<PortChoice> addresses_;    // the network addresses opened this session
    std::string addressTried_;             // the text leaving the port choice last tried (UTF-8)
    std::optional<PortAddress> typedAddress_;  // the address typed and being opened
    std::array<std::string, 2> lastChosen_;  // per dialog (FileDialog): the path last chosen

    std::string heldFile_;   // the file the window holds; empty: none
    Shown settled_;          // what the window showed when it last held what it started from
    Shown programmed_;       // what it showed at the programming run's first tick
    std::string title_;      // the title shown
};

}  // namespace vmtr
