// The configurator itself, without a window: the parameter table, the
// device image, the runs, the last file name and the open port it works
// on, and every rule of the window — start-up, presets, completion, the
// copy between window and table, the file commands, the port choice, arming
// and ticking the runs. A window (Qt, Win32) implements ConfiguratorView,
// forwards its events here and draws what it is told.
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
#include "app/view.h"
#include "image/image.h"
#include "model/params.h"
#include "serial/line.h"
#include "serial/ports.h"

namespace vmtr {

class TConfigurator final : private DeviceLink::Owner {
public:
    // Opens a port for the runs: a SerialPort at 9600 baud over the window's
    // main-thread queue, or a line to a simulated device. Raises
    // EComPortError when it cannot.
    using OpenLine = DeviceLink::OpenLine;
    // The port choice's list: COM1, COM2, then, with `machine`, the
    // machine's other ports (which takes a look at its devices).
    using ListPorts = std::function<std::vector<PortChoice>(bool machine)>;

    TConfigurator(ConfiguratorView& view, OpenLine openLine,
                  ListPorts listPorts = [](bool machine) { return machine ? PortChoices() : PortChoices({}); });
    ~TConfigurator() override;
    TConfigurator(const TConfigurator&) = delete;
    TConfigurator& operator=(const TConfigurator&) = delete;

    // Start-up: the table at its start values shown in the window, no file
    // name, both runs idle, COM1 opened; then `file` loaded as "Прочитать
    // из файла" loads it. A failure is shown in the error box; the window
    // opens all the same.
    void FormCreate(const std::optional<std::string>& file = std::nullopt);

    // The window's events. Each shows an error it meets in the error box.
    // Typing into a box (`text` as it now stands, cp1251; `deleting`: the
    // key removed characters), and an item picked from its list or stepped
    // to with the arrow keys.
    void BoxTyped(int box, const std::string& text, bool deleting);
    void BoxPicked(int box, int item);
    // The port choice's list is about to open: the machine's ports are
    // read again.
    void PortListOpening();
    void PresetClick(Preset preset);  // B_IK_Click .. B_Nop_Click
    void B_Load_Click();
    void B_SaveClick();
    void B_ProgClick();
    void B_UncodeClick();
    void Timer1_Timer();
    // The window is about to close: true when it may. While a programming
    // run is under way the operator is asked first, since the device would
    // be left with part of the new setup.
    bool MayClose();

    // The window's choices into the table, all or nothing: a box with no
    // item selected raises the list-index error and changes nothing.
    void FormToParams();
    // The table into the window.
    void ParamsToForm();
    void SaveFile();  // FormToParams, then the table into FileName
    void LoadFile();  // FileName into the table, then ParamsToForm

    // What the window and tests may look at.
    const ParamTable& Table() const { return Params; }
    const T_Data& DeviceImage() const { return Image; }
    const std::string& CurrentFileName() const { return FileName; }
    const DeviceRuns& Runs() const { return link_.Runs(); }
    const SerialLine* OpenPort() const { return link_.Port(); }
    int BoxItem(int box) const { return boxes_[static_cast<size_t>(box)].item; }
    const std::string& BoxText(int box) const { return boxes_[static_cast<size_t>(box)].text; }
    bool BoxEnabled(int box) const { return boxes_[static_cast<size_t>(box)].enabled; }
    const std::vector<std::string>& ItemsOf(int box) const;

private:
    struct BoxState {
        int item = -1;
        std::string text;
        bool enabled = true;
    };

    template <class Handler>
    void Guarded(Handler&& handler);
    void Select(int box, int item);  // from the program: no change told
    void Changed(int box);
    void CB_Connect_Change();
    void CB_Version_Change();
    PortAddress ChosenPort() const;
    void ShowPortItems();

    // DeviceLink::Owner
    T_Data ImageToProgram() override;
    void DeviceRead(const T_Data& image) override;

    ConfiguratorView& view_;
    const ListPorts listPorts_;

    ParamTable Params;
    T_Data Image;
    std::string FileName;
    DeviceLink link_;

    std::array<BoxState, box::Count> boxes_;
    std::vector<PortChoice> ports_;          // what the port choice's items stand for
    std::vector<std::string> portItems_;     // their texts, cp1251
};

}  // namespace vmtr
