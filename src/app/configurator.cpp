#include "app/configurator.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "cfgfile/config.h"
#include "text/cp1251.h"

namespace vmtr {

Configurator::Configurator(ConfiguratorView& view, MainThreadQueue& mainThread,
                           const std::optional<SimBehaviour>& simulatedCom1)
    : view_(view),
      listPorts_([](bool machine) { return machine ? PortChoices() : PortChoices({}); }),
      simulated_(simulatedCom1 ? std::make_unique<SimDevice>(*simulatedCom1) : nullptr),
      table_(StartParams()),
      journal_(std::make_unique<Journal>()),
      link_(view, PortLines(mainThread, simulated_.get()), *this, &mainThread) {
    link_.KeepJournal(journal_.get());
}

Configurator::Configurator(ConfiguratorView& view, OpenLine openLine, ListPorts listPorts, MainThreadQueue* openOffThread)
    : view_(view),
      listPorts_(std::move(listPorts)),
      table_(StartParams()),
      link_(view, std::move(openLine), *this, openOffThread) {}

Configurator::~Configurator() = default;

void Configurator::KeepJournal(const std::string& path) {
    journal_ = std::make_unique<Journal>(path);
    link_.KeepJournal(journal_.get());
}

template <class Handler>
void Configurator::Guarded(Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        view_.ShowError(ErrorBoxText(error.what()));
    }
}

std::vector<Cp1251Text> Configurator::ItemsOf(int b) const {
    if (b != box::Connect) return BoxItems(b);
    std::vector<Cp1251Text> items;
    for (const PortChoice& choice : ports_) items.push_back(ToCp1251(choice.item));
    return items;
}

// ---------------------------------------------------------------- start-up

void Configurator::Start(const std::optional<std::string>& file) {
    table_ = StartParams();
    TableToWindow();
    fileName_.clear();
    image_ = DeviceImage{};
    link_.Reset();
    view_.ShowProgress(0, ImageSize, 0);
    for (int channel = 0; channel < KitCount; ++channel)
        if (KeepsNoKit(channel)) view_.EnableBox(box::Kit(channel), false);
    Select(box::Version, StartItem(box::Version));
    Settled("");
    // COM1 and COM2 to start with; the machine's other ports are looked for
    // when the list first opens, not at every start. Without a port the
    // window still opens.
    Guarded([&] {
        SetPorts(listPorts_(false));
        Select(box::Connect, 0);
        link_.Open(ChosenPort());
    });
    if (file) Guarded([&] {
        fileName_ = WithConfigExtension(*file);
        LoadFile();
    });
}

// ------------------------------------------------------------------- boxes

void Configurator::Select(int b, int item) {
    BoxState& state = boxes_[static_cast<size_t>(b)];
    const auto items = ItemsOf(b);
    state.item = item;
    const bool shown = item >= 0 && item < static_cast<int>(items.size());
    state.text = shown ? items[static_cast<size_t>(item)] : Cp1251Text();
    view_.ShowItem(b, shown ? item : -1);
}

void Configurator::BoxTyped(int b, const std::string& typed, bool deleting) {
    Guarded([&] {
        const Cp1251Text text = ToCp1251(typed);
        BoxState& state = boxes_[static_cast<size_t>(b)];
        const int before = state.item;
        const Completion completion = Complete(ItemsOf(b), text, deleting);
        // A serial server's address being typed into the port choice (from
        // the first letter of its scheme), or completed to one opened
        // before, is not opened until it is entered (PortEnterPressed,
        // PortBoxLeft): each key would reopen a port the operator did not
        // name.
        const bool address = b == box::Connect && (TypedAsAddress(typed) ||
                                                   (completion.text && TypedAsAddress(ToUtf8(*completion.text))));
        state.item = address ? -1 : completion.item;
        state.text = completion.text.value_or(text);
        if (completion.text)
            view_.ShowCompletion(b, state.item, ToUtf8(completion.text->Left(completion.selectFrom)),
                                 ToUtf8(completion.text->From(completion.selectFrom)));
        else
            view_.ClearItem(b);
        if (address) {
            addressTried_.clear();
            return;
        }
        // Each edit that leaves no item selected counts as a change.
        if (completion.item < 0 || completion.item != before) Changed(b);
    });
    UpdateTitle();
}

void Configurator::BoxPicked(int b, int item) {
    Guarded([&] {
        // The item already chosen, picked again, changes nothing; but a port
        // that is not open (lost, or never opened) is tried again.
        if (item == BoxItem(b) && !(b == box::Connect && !link_.Port() && !link_.Opening())) return;
        Select(b, item);
        Changed(b);
    });
    UpdateTitle();
}

void Configurator::MemoEdited() { UpdateTitle(); }

void Configurator::Changed(int b) {
    if (b == box::Connect) PortChanged();
    if (b == box::Version) VersionChanged();
}

void Configurator::VersionChanged() {
    view_.EnableBox(box::Sync, BoxItem(box::Version) == 0);
}

// -------------------------------------------------------------------- port

// As the box keeps them: what cp1251 lacks of a device's name becomes '?'
// there, so that what is shown is what typing completes to.
void Configurator::ShowPortItems() {
    std::vector<std::string> shown;
    for (const Cp1251Text& item : ItemsOf(box::Connect)) shown.push_back(ToUtf8(item));
    view_.ShowItems(box::Connect, shown);
}

void Configurator::SetPorts(std::vector<PortChoice> ports) {
    for (const PortChoice& address : addresses_)
        if (std::none_of(ports.begin(), ports.end(), [&](const PortChoice& p) { return p.address.path == address.address.path; }))
            ports.push_back(address);
    ports_ = std::move(ports);
    ShowPortItems();
}

void Configurator::PortEnterPressed() {
    Guarded([&] {
        const std::string text = ToUtf8(boxes_[box::Connect].text);
        if (BeginsWithScheme(text)) return OpenTypedAddress(true);
        // Text that is neither an item nor an address opens nothing (COM2
        // reopened as it was typed): Enter says what the box holds.
        if (BoxItem(box::Connect) < 0) view_.ShowError(ErrorBoxText(NotAPortText()));
    });
}

void Configurator::PortBoxLeft() {
    Guarded([&] { OpenTypedAddress(false); });
}

void Configurator::PortEscapePressed() { link_.AbandonOpening(); }

void Configurator::OpenTypedAddress(bool tryAgain) {
    const std::string text = ToUtf8(boxes_[box::Connect].text);
    if (!BeginsWithScheme(text)) return;
    // The error box that a failure brings takes the focus: leaving the box
    // for it must not try the same text again and again.
    if (!tryAgain && text == addressTried_) return;
    addressTried_ = text;
    const PortAddress address = NetworkAddress(text);
    if (link_.Port() && link_.Port()->Name() == address.name) return;  // open already
    if (link_.Opening() && link_.Wanted().name == address.name) return;  // being opened
    typedAddress_ = address;
    link_.Open(address);
}

// An address typed and entered stays in the list once it has opened.
void Configurator::PortOpened(const PortAddress& address) {
    if (!typedAddress_ || typedAddress_->name != address.name) return;
    typedAddress_.reset();
    const std::string& text = address.name;
    if (std::none_of(addresses_.begin(), addresses_.end(), [&](const PortChoice& p) { return p.address.path == text; }))
        addresses_.push_back({text, address});
    SetPorts(ports_);
    for (size_t i = 0; i < ports_.size(); ++i)
        if (ports_[i].address.path == text) Select(box::Connect, static_cast<int>(i));
}

// What the port choice holds when it names no port, and which port is open.
std::string Configurator::NotAPortText() const {
    const std::string text = "«" + ToUtf8(boxes_[box::Connect].text) + "»";
    const SerialLine* open = link_.Port();
    if (BeginsWithScheme(ToUtf8(boxes_[box::Connect].text)))
        return text + " is not open: press Enter in the port choice to open it" +
               (open ? "; " + open->Name() + " is open" : "");
    if (open)
        return text + " is not a port; " + open->Name() +
               " is open: choose it, or type a serial server's address and press Enter";
    return text + " is not a port, and no port is open: choose one, or type a serial server's address and press Enter";
}

// A run goes to the port the box names, never to one the text only left
// open (COM2, reopened by an edit that names nothing).
bool Configurator::PortBoxRefuses() {
    if (BoxItem(box::Connect) >= 0) return false;
    // The address entered and being opened: the link says it is not open yet.
    if (typedAddress_ && link_.Opening() && ToUtf8(boxes_[box::Connect].text) == typedAddress_->name) return false;
    view_.ShowError(ErrorBoxText(NotAPortText()));
    return true;
}

void Configurator::PortListOpening() {
    Guarded([&] {
        const int chosen = BoxItem(box::Connect);
        const std::optional<PortAddress> was =
            chosen >= 0 && chosen < static_cast<int>(ports_.size()) ? std::optional(ports_[static_cast<size_t>(chosen)].address)
                                                                   : std::nullopt;
        SetPorts(listPorts_(true));
        // The chosen port keeps its item wherever it now stands.
        int item = -1;
        for (size_t i = 0; was && i < ports_.size(); ++i)
            if (ports_[i].address.path == was->path) item = static_cast<int>(i);
        boxes_[box::Connect].item = item;
        if (item >= 0)
            view_.ShowItem(box::Connect, item);
        else
            view_.ClearItem(box::Connect);
    });
}

// COM1 for the first item; a port of the machine's for the items after
// COM2; COM2 for the second item and for no item at all (an edit that
// left none selected).
PortAddress Configurator::ChosenPort() const {
    const int item = BoxItem(box::Connect);
    const size_t chosen = item == 0 || item >= 2 ? static_cast<size_t>(item) : 1;
    // No list (it could not be read): the COM name as it stands now.
    if (chosen >= ports_.size()) return ResolvePort(ComName(item == 0 ? 1 : 2));
    return ports_[chosen].address;
}

void Configurator::PortChanged() {
    typedAddress_.reset();
    link_.Open(ChosenPort());
}

// ------------------------------------------------------------ the table

void Configurator::WindowToTable() {
    ParamTable next = table_;
    for (int b : CopyOrder()) {
        Parameter& param = next[ParamOfBox(b)];
        param.values.Put(box::IsKit(b) ? b - box::FirstKit : 0, param.choices.Get(BoxItem(b)));
    }
    next[ExtraParam].values.Clear();
    for (const std::string& line : MemoRecords(view_.MemoLines())) next[ExtraParam].values.Add(Cp1251FromUtf8(line));
    table_ = std::move(next);
}

void Configurator::TableToWindow() {
    for (int b : CopyOrder()) {
        const Parameter& param = table_[ParamOfBox(b)];
        Select(b, ChoiceIndex(param, param.values.Get(box::IsKit(b) ? b - box::FirstKit : 0)));
    }
    std::vector<std::string> lines;
    for (const std::string& record : table_[ExtraParam].values.Items()) lines.push_back(Utf8FromCp1251(record));
    view_.ShowMemo(lines);
}

void Configurator::PresetClicked(Preset preset) {
    Guarded([&] {
        WindowToTable();
        Parameter& kits = table_[KitsParam];
        const auto chosen = PresetKits(preset);
        for (int channel = 0; channel < KitCount; ++channel)
            kits.values.Put(channel, kits.choices.Get(static_cast<int>(chosen[static_cast<size_t>(channel)])));
        TableToWindow();
    });
    UpdateTitle();
}

// ------------------------------------------------------- what it holds

Configurator::Shown Configurator::WhatIsShown() const {
    Shown shown;
    for (int b : CopyOrder()) shown.items.push_back(BoxItem(b));
    shown.memo = MemoRecords(view_.MemoLines());
    return shown;
}

bool Configurator::Modified() const { return WhatIsShown() != settled_; }

void Configurator::Settled(const std::string& file) {
    heldFile_ = file;
    settled_ = WhatIsShown();
    UpdateTitle();
}

void Configurator::UpdateTitle() {
    const std::string title = MainWindowTitle(heldFile_, Modified());
    if (title == title_) return;
    title_ = title;
    view_.ShowTitle(title);
}

bool Configurator::ChangesSetAside() {
    if (!Modified()) return true;
    const std::string question =
        heldFile_.empty() ? "Сохранить изменения?" : "Сохранить изменения в " + OfferedName(heldFile_) + "?";
    switch (view_.AskYesNoCancel(question)) {
        case ConfiguratorView::Answer::No: return true;
        case ConfiguratorView::Answer::Cancel: return false;
        case ConfiguratorView::Answer::Yes: break;
    }
    // Saved where the window's file is, else where the save dialog says;
    // a cancelled dialog or a save that fails keeps everything as it was.
    try {
        if (heldFile_.empty()) {
            const std::optional<std::string> chosen = ChooseFile(FileDialog::Save);
            if (!chosen) return false;
            fileName_ = WithConfigExtension(*chosen);
        } else {
            fileName_ = heldFile_;
        }
        SaveFile();
        return true;
    } catch (const std::exception& error) {
        view_.ShowError(ErrorBoxText(error.what()));
        return false;
    }
}

// ---------------------------------------------------------------- files

namespace {

// A failure of work on the file that names no file itself names it after
// its own text: "File not found: /home/op/site.cfg". (Errors of a file's
// content name it already.)
template <class Work>
void NamingTheFile(const std::string& file, Work&& work) {
    try {
        OnFile(file, work);
    } catch (const FileFailure& failure) {
        throw std::runtime_error(failure.cause + ": " + failure.path);
    }
}

}  // namespace

void Configurator::SaveFile() {
    WindowToTable();
    RefuseDeviceName(fileName_, FileUse::Write);
    NamingTheFile(fileName_, [&] { SaveConfig(fileName_, table_); });
    Settled(fileName_);
}

void Configurator::LoadFile() {
    RefuseDeviceName(fileName_, FileUse::Read);
    NamingTheFile(fileName_, [&] { LoadConfig(fileName_, table_); });
    TableToWindow();
    Settled(fileName_);
}

// The dialog opens in the current folder, offering the file last chosen
// in it.
std::optional<std::string> Configurator::ChooseFile(FileDialog dialog) {
    std::string& last = lastChosen_[static_cast<size_t>(dialog)];
    const std::filesystem::path folder = std::filesystem::current_path();
#ifdef _WIN32
    const std::u8string spelt = folder.u8string();
    const std::string here(spelt.begin(), spelt.end());
#else
    const std::string here = folder.string();
#endif
    std::optional<std::string> chosen = view_.ChooseFile(dialog, here, OfferedName(last));
    if (chosen) last = *chosen;
    return chosen;
}

void Configurator::SaveFileClicked() {
    Guarded([&] {
        const std::optional<std::string> chosen = ChooseFile(FileDialog::Save);
        if (!chosen) return;
        fileName_ = WithConfigExtension(*chosen);
        SaveFile();
    });
}

void Configurator::LoadFileClicked() {
    Guarded([&] {
        if (!ChangesSetAside()) return;
        const std::optional<std::string> chosen = ChooseFile(FileDialog::Open);
        if (!chosen) return;
        fileName_ = WithConfigExtension(*chosen);
        LoadFile();
    });
}

bool Configurator::TakesDrop(const std::vector<std::string>& paths) {
    return paths.size() == 1 && HasConfigExtension(paths.front());
}

void Configurator::FilesDropped(const std::vector<std::string>& paths) {
    Guarded([&] {
        if (!TakesDrop(paths))
            throw std::runtime_error("Only a configuration file (.cfg) can be dropped onto the window, one at a time");
        if (!ChangesSetAside()) return;
        fileName_ = paths.front();
        lastChosen_[static_cast<size_t>(FileDialog::Open)] = fileName_;
        LoadFile();
    });
    UpdateTitle();
}

void Configurator::Clicked(Command command) {
    switch (command) {
        case Command::LoadFile: return LoadFileClicked();
        case Command::SaveFile: return SaveFileClicked();
        case Command::ReadDevice: return ReadDeviceClicked();
        case Command::ProgramDevice: return ProgramDeviceClicked();
        case Command::None:
        case Command::CloseNoAnswer: return;  // the window's own
        default:
            return PresetClicked(static_cast<Preset>(static_cast<int>(command) - static_cast<int>(Command::PresetIK)));
    }
}

// ----------------------------------------------------------------- runs

void Configurator::ProgramDeviceClicked() {
    if (PortBoxRefuses()) return;
    // The journal names the file only when what goes out is what it holds.
    link_.SetFileHeld(Modified() ? "" : heldFile_);
    link_.StartProgramming();
}

// A reading replaces what the window shows: unsaved changes are asked
// about first, once the run would be taken.
void Configurator::ReadDeviceClicked() {
    if (PortBoxRefuses() || link_.RefusesRuns() || !ChangesSetAside()) return;
    link_.SetFileHeld("");
    link_.StartReading();
}

void Configurator::Tick() {
    Guarded([&] { link_.Tick(); });
}

bool Configurator::MayClose() {
    const DeviceRuns& runs = link_.Runs();
    if (runs.ProgrammingUnderWay() && !view_.AskYesNo("Идёт программирование ВМТ-Р: отправлено " + std::to_string(runs.PacketsSent()) + " из " +
                          std::to_string(PacketCount) +
                          " пакетов. Если закрыть программу сейчас, прибор останется с частью новых настроек, и "
                          "его нужно будет запрограммировать снова.\n\nЗакрыть программу?"))
        return false;
    return ChangesSetAside();
}

DeviceImage Configurator::ImageToProgram() {
    WindowToTable();
    ParamsToImage(table_, image_);
    programmed_ = WhatIsShown();
    return image_;
}

void Configurator::DeviceRead(const DeviceImage& image) {
    image_ = image;
    ImageToParams(image_, table_);
    TableToWindow();
    Settled("");
}

// The device holds what the window showed at the programming's first tick:
// the window holds the device's setup now, and no file until one is saved.
void Configurator::DeviceProgrammed() {
    heldFile_.clear();
    settled_ = programmed_;
    UpdateTitle();
}

}  // namespace vmtr
