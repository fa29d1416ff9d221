#include "app/configurator.h"

#include <exception>

#include "cfgfile/config.h"
#include "text/cp1251.h"

namespace vmtr {

TConfigurator::TConfigurator(ConfiguratorView& view, OpenLine openLine, ListPorts listPorts)
    : view_(view), listPorts_(std::move(listPorts)), Params(StartParams()), link_(view, std::move(openLine), *this) {}

TConfigurator::~TConfigurator() = default;

template <class Handler>
void TConfigurator::Guarded(Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        view_.ShowError(ErrorBoxText(error.what()));
    }
}

const std::vector<std::string>& TConfigurator::ItemsOf(int b) const {
    return b == box::Connect ? portItems_ : BoxItems(b);
}

// ---------------------------------------------------------------- start-up

void TConfigurator::FormCreate(const std::optional<std::string>& file) {
    Params = StartParams();
    ParamsToForm();
    FileName.clear();
    Image = T_Data{};
    link_.Reset();
    for (int channel = 0; channel < KitCount; ++channel)
        if (KeepsNoKit(channel)) {
            boxes_[static_cast<size_t>(box::Kit(channel))].enabled = false;
            view_.EnableBox(box::Kit(channel), false);
        }
    Select(box::Version, 0);
    // COM1 and COM2 to start with; the machine's other ports are looked for
    // when the list first opens, not at every start. Without a port the
    // window still opens.
    Guarded([&] {
        ports_ = listPorts_(false);
        ShowPortItems();
        Select(box::Connect, 0);
        link_.Open(ChosenPort());
    });
    if (file) Guarded([&] {
        FileName = WithConfigExtension(*file);
        LoadFile();
    });
}

// ------------------------------------------------------------------- boxes

void TConfigurator::Select(int b, int item) {
    BoxState& state = boxes_[static_cast<size_t>(b)];
    const auto& items = ItemsOf(b);
    state.item = item;
    state.text = item >= 0 && item < static_cast<int>(items.size()) ? items[static_cast<size_t>(item)] : "";
    view_.ShowBox(b, item, state.text, state.text.size());
}

void TConfigurator::BoxTyped(int b, const std::string& text, bool deleting) {
    Guarded([&] {
        BoxState& state = boxes_[static_cast<size_t>(b)];
        const int before = state.item;
        const Completion completion = Complete(ItemsOf(b), text, deleting);
        state.item = completion.item;
        state.text = completion.text.value_or(text);
        view_.ShowBox(b, completion.item, completion.text, completion.selectFrom);
        // Each edit that leaves no item selected counts as a change.
        if (completion.item < 0 || completion.item != before) Changed(b);
    });
}

void TConfigurator::BoxPicked(int b, int item) {
    Guarded([&] {
        // The item already chosen, picked again, changes nothing; but a port
        // that is not open (lost, or never opened) is tried again.
        if (item == BoxItem(b) && !(b == box::Connect && !link_.Port())) return;
        Select(b, item);
        Changed(b);
    });
}

void TConfigurator::Changed(int b) {
    if (b == box::Connect) CB_Connect_Change();
    if (b == box::Version) CB_Version_Change();
}

void TConfigurator::CB_Version_Change() {
    const bool enabled = BoxItem(box::Version) == 0;
    boxes_[box::Sync].enabled = enabled;
    view_.EnableBox(box::Sync, enabled);
}

// -------------------------------------------------------------------- port

void TConfigurator::ShowPortItems() {
    portItems_.clear();
    for (const PortChoice& choice : ports_) portItems_.push_back(Cp1251FromUtf8(choice.item));
    view_.ShowBoxItems(box::Connect, portItems_);
}

void TConfigurator::PortListOpening() {
    Guarded([&] {
        const int chosen = BoxItem(box::Connect);
        const std::optional<PortAddress> was =
            chosen >= 0 && chosen < static_cast<int>(ports_.size()) ? std::optional(ports_[static_cast<size_t>(chosen)].address)
                                                                   : std::nullopt;
        ports_ = listPorts_(true);
        ShowPortItems();
        // The chosen port keeps its item wherever it now stands.
        int item = -1;
        for (size_t i = 0; was && i < ports_.size(); ++i)
            if (ports_[i].address.path == was->path) item = static_cast<int>(i);
        BoxState& state = boxes_[box::Connect];
        state.item = item;
        view_.ShowBox(box::Connect, item, item >= 0 ? std::optional(portItems_[static_cast<size_t>(item)]) : std::nullopt,
                      item >= 0 ? portItems_[static_cast<size_t>(item)].size() : 0);
    });
}

// COM1 for the first item; a port of the machine's for the items after
// COM2; COM2 for the second item and for no item at all (an edit that
// left none selected).
PortAddress TConfigurator::ChosenPort() const {
    const int item = BoxItem(box::Connect);
    const size_t chosen = item == 0 || item >= 2 ? static_cast<size_t>(item) : 1;
    // No list (it could not be read): the COM name as it stands now.
    if (chosen >= ports_.size()) return ResolvePort(ComName(item == 0 ? 1 : 2));
    return ports_[chosen].address;
}

void TConfigurator::CB_Connect_Change() { link_.Open(ChosenPort()); }

// ------------------------------------------------------------ the table

void TConfigurator::FormToParams() {
    ParamTable next = Params;
    for (int b : CopyOrder()) {
        T_Param& param = next[ParamOfBox(b)];
        param.Values.Put(box::IsKit(b) ? b - box::FirstKit : 0, param.Choices.Get(BoxItem(b)));
    }
    next[P_Extra].Values.Clear();
    for (std::string& line : view_.ExtraLines()) next[P_Extra].Values.Add(std::move(line));
    Params = std::move(next);
}

void TConfigurator::ParamsToForm() {
    for (int b : CopyOrder()) {
        const T_Param& param = Params[ParamOfBox(b)];
        Select(b, ChoiceIndex(param, param.Values.Get(box::IsKit(b) ? b - box::FirstKit : 0)));
    }
    view_.ShowExtraLines(Params[P_Extra].Values.Items());
}

void TConfigurator::PresetClick(Preset preset) {
    Guarded([&] {
        FormToParams();
        T_Param& kits = Params[P_Kits];
        const auto chosen = PresetKits(preset);
        for (int channel = 0; channel < KitCount; ++channel)
            kits.Values.Put(channel, kits.Choices.Get(static_cast<int>(chosen[static_cast<size_t>(channel)])));
        ParamsToForm();
    });
}

// ---------------------------------------------------------------- files

namespace {

// A failure of the system's file calls names the file, after its own text:
// "File not found: /home/op/site.cfg". (Errors of a file's content name it
// already.)
template <class Work>
void NamingTheFile(const std::string& file, Work&& work) {
    try {
        work();
    } catch (const EInOutError& error) {
        throw std::runtime_error(std::string(error.what()) + ": " + file);
    }
}

}  // namespace

void TConfigurator::SaveFile() {
    FormToParams();
    RefuseDeviceName(FileName, FileUse::Write);
    NamingTheFile(FileName, [&] { SaveConfig(FileName, Params); });
}

void TConfigurator::LoadFile() {
    RefuseDeviceName(FileName, FileUse::Read);
    NamingTheFile(FileName, [&] { LoadConfig(FileName, Params); });
    ParamsToForm();
}

void TConfigurator::B_SaveClick() {
    Guarded([&] {
        const std::optional<std::string> chosen = view_.ChooseFile(FileDialog::Save);
        if (!chosen) return;
        FileName = WithConfigExtension(*chosen);
        SaveFile();
    });
}

void TConfigurator::B_Load_Click() {
    Guarded([&] {
        const std::optional<std::string> chosen = view_.ChooseFile(FileDialog::Open);
        if (!chosen) return;
        FileName = WithConfigExtension(*chosen);
        LoadFile();
    });
}

// ----------------------------------------------------------------- runs

void TConfigurator::B_ProgClick() { link_.StartProgramming(); }

void TConfigurator::B_UncodeClick() { link_.StartReading(); }

void TConfigurator::Timer1_Timer() {
    Guarded([&] { link_.Tick(); });
}

bool TConfigurator::MayClose() {
    const DeviceRuns& runs = link_.Runs();
    if (!runs.ProgrammingUnderWay()) return true;
    return view_.AskYesNo("Идёт программирование ВМТ-Р: отправлено " + std::to_string(runs.PacketsSent()) + " из " +
                          std::to_string(PacketCount) +
                          " пакетов. Если закрыть программу сейчас, прибор останется с частью новых настроек, и "
                          "его нужно будет запрограммировать снова.\n\nЗакрыть программу?");
}

T_Data TConfigurator::ImageToProgram() {
    FormToParams();
    ParamsToImage(Params, Image);
    return Image;
}

void TConfigurator::DeviceRead(const T_Data& image) {
    Image = image;
    ImageToParams(Image, Params);
    ParamsToForm();
}

}  // namespace vmtr
