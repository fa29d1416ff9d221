#include "app/layout.h"

#include <algorithm>
#include <cstdio>

#include "cfgfile/config.h"
#include "text/cp1251.h"

namespace vmtr {

namespace {

// The kits' first place in the keyboard's order: after the stream settings,
// the four commands and the port.
constexpr int kFirstKitTab = 6 + 4 + 1;

// Builds a window's table, each control after the group it stands in.
class Builder {
public:
    explicit Builder(WindowLayout& window) : window_(window) {}

    int Add(Control control) {
        window_.controls.push_back(std::move(control));
        return static_cast<int>(window_.controls.size()) - 1;
    }
    // A panel of controls, which a screen reader calls by its caption.
    int Group(const std::string& name, const std::string& caption, Rect at, int parent = -1) {
        return Add({.kind = ControlKind::Group, .name = name, .caption = caption, .at = at, .parent = parent,
                    .accessibleName = caption});
    }
    // One line of bold text, as wide and high as it.
    int Label(const std::string& name, const std::string& caption, int left, int top, int parent = -1) {
        return Add({.kind = ControlKind::Label, .name = name, .caption = caption, .at = {left, top, 0, 0},
                    .parent = parent, .growth = Growth::RightwardAndDown, .bold = true});
    }
    // A box; `label` names it (its text is the box's name for a screen
    // reader, its access key gives the box the focus), or `accessibleName`.
    int Box(int box, Rect at, int parent, Growth growth = Growth::None, int label = -1, std::string accessibleName = {}) {
        std::vector<std::string> items;
        for (const Cp1251Text& item : BoxItems(box)) items.push_back(ToUtf8(item));
        if (label >= 0 && accessibleName.empty()) accessibleName = CaptionText(window_.controls[static_cast<size_t>(label)].caption);
        const int made = Add({.kind = ControlKind::Box, .name = BoxName(box), .at = at, .parent = parent, .growth = growth,
                              .tab = TabOf(box), .box = box, .items = std::move(items), .startItem = StartItem(box),
                              .accessibleName = std::move(accessibleName)});
        if (label >= 0) window_.controls[static_cast<size_t>(label)].buddy = made;
        return made;
    }
    void Button(const std::string& name, const std::string& caption, Rect at, Command command, int parent = -1,
                Growth growth = Growth::None) {
        Add({.kind = ControlKind::Button, .name = name, .caption = caption, .at = at, .parent = parent,
             .growth = growth, .tab = TabOf(command), .command = command});
    }

private:
    // The keyboard's order: the stream settings (line code, signalling,
    // crystal, sensitivity, synchronisation, loopback), the commands and
    // the port, then the kits by channel, the presets and the memo. The
    // commands come right after the stream settings, six Tabs from the
    // first, not after the 32 kits.
    static int TabOf(int box) {
        static constexpr int stream[] = {box::Code, box::Signal, box::Quartz, box::Atten, box::Sync, box::Loop};
        for (int i = 0; i < 6; ++i)
            if (stream[i] == box) return i;
        if (box == box::Connect) return 6 + 4;
        if (box::IsKit(box)) return kFirstKitTab + box - box::FirstKit;
        return -1;  // the hidden version choice
    }
    static int TabOf(Command command) {
        switch (command) {
            case Command::SaveFile: return 6;
            case Command::LoadFile: return 6 + 1;
            case Command::ProgramDevice: return 6 + 2;
            case Command::ReadDevice: return 6 + 3;
            case Command::CloseNoAnswer: return 0;
            default: return kFirstKitTab + KitCount + static_cast<int>(command) - static_cast<int>(Command::PresetIK);
        }
    }

    WindowLayout& window_;
};

}  // namespace

// The status line's height; the window is that much higher.
constexpr int kStatusHeight = 16;

// The memo's place in the keyboard's order: last, after the presets.
constexpr int kMemoTab = kFirstKitTab + KitCount + 6;

const WindowLayout& MainWindowLayout() {
    static const WindowLayout window = [] {
        // 16 pixels higher than the window had been: the status line stands
        // below the gauge.
        WindowLayout w{.name = "Form1", .title = "Конфигуратор ВМТ-Р версия 2.0", .timerName = "Timer1",
                       .at = {207, 182, 632, 406 + kStatusHeight}};
        Builder b(w);

        const int e1 = b.Group("GB_E1", "Цифровой поток", {8, 8, 217, 161});
        struct Row {
            int box;
            const char *label, *caption;
            int labelTop, boxLeft, boxTop;
        };
        // Each label's access key gives its box the focus; no two keys of
        // the window are the same (AccessKey).
        static constexpr Row rows[] = {
            {box::Sync, "Label37", "&Синхронизация", 20, 112, 12},
            {box::Atten, "Label36", "Ч&увствительность", 44, 128, 36},
            {box::Code, "Label33", "&Кодировка", 68, 88, 60},
            {box::Signal, "Label34", "Си&гнализация", 92, 104, 84},
            {box::Loop, "Label38", "За&ворот потока", 116, 112, 108},
            {box::Quartz, "Label35", "Кв&арцевый генер.", 140, 128, 132},
        };
        for (const Row& row : rows) {
            const int label = b.Label(row.label, row.caption, 8, row.labelTop, e1);
            b.Box(row.box, {row.boxLeft, row.boxTop, 73, 21}, e1, Growth::Rightward, label);
        }

        const int analog = b.Group("GB_Analog", "Аналоговые комплекты", {232, 8, 393, 297});
        static constexpr const char* groupNames[] = {"GB_AL0", "GB_AL1", "GB_AL2", "GB_03"};
        for (int group = 0; group < 4; ++group) {
            const int g = b.Group(groupNames[group], "АЛ" + std::to_string(group), {8 + 96 * group, 16, 89, 217}, analog);
            for (int k = 0; k < 8; ++k) {
                const int channel = group * 8 + k;
                char digits[3];
                std::snprintf(digits, sizeof digits, "%02X", channel);
                const int label = b.Label("Label" + std::to_string(channel + 1), digits, 10, 24 + 24 * k, g);
                b.Box(box::Kit(channel), {32, 16 + 24 * k, 49, 21}, g, Growth::None, label,
                      std::string("Канал ") + digits);
                // Channels 00 and 10 cannot be changed: disabled from the start.
                w.controls.back().enabled = !KeepsNoKit(channel);
            }
        }
        struct PresetButton {
            const char *name, *caption;
            Command command;
            int left, width;
        };
        static constexpr PresetButton presets[] = {
            {"B_IK", "ИК", Command::PresetIK, 8, 57},           {"B_VK", "ВК", Command::PresetVK, 72, 57},
            {"B_IKVK", "ИК / ВК", Command::PresetIKVK, 136, 49}, {"B_VKIK", "ВК / ИК", Command::PresetVKIK, 192, 49},
            {"B_DKI", "ДКИ", Command::PresetDKI, 248, 57},      {"B_Nop", "нет", Command::PresetNone, 312, 57},
        };
        for (const PresetButton& p : presets) b.Button(p.name, p.caption, {p.left, 240, p.width, 25}, p.command, analog);

        const int extra = b.Group("GB_Extra", "Дополнительно", {232, 312, 393, 89});
        b.Add({.kind = ControlKind::Memo, .name = "M_Extra", .at = {8, 16, 377, 65}, .parent = extra, .tab = kMemoTab,
               .accessibleName = "Дополнительно"});

        // The port choice on a line of its own under its label, where it has
        // the left column's width to grow into: a serial server's address
        // shows whole.
        const int port = b.Label("Label39", "По&дключение", 16, 184);
        b.Box(box::Connect, {16, 200, 73, 21}, -1, Growth::WithText, port);
        w.controls.back().machineItems = true;
        w.controls.back().widest = 225 - 16;  // up to the stream settings' right edge
        // The commands widen to their captions: nothing stands to their right.
        b.Button("B_Load", "&Прочитать из файла", {8, 256, 145, 25}, Command::LoadFile, -1, Growth::Rightward);
        b.Button("B_Save", "&Записать в файл", {8, 288, 145, 25}, Command::SaveFile, -1, Growth::Rightward);
        b.Button("B_Uncode", "&Чтение настроек ВМТ-Р", {8, 320, 145, 25}, Command::ReadDevice, -1, Growth::Rightward);
        b.Button("B_Prog", "П&рограммирование ВМТ-Р", {8, 352, 145, 25}, Command::ProgramDevice, -1, Growth::Rightward);
        b.Add({.kind = ControlKind::Gauge, .name = "G_Prog", .at = {8, 384, 145, 17}, .accessibleName = "Выполнено"});
        // What the last run came to (or what is under way), across the window.
        b.Add({.kind = ControlKind::Status, .name = "StatusLine", .at = {8, 404, 617, kStatusHeight}});

        // The version choice is hidden: the device's version 3.2 stays chosen.
        b.Label("Label40", "Версия", 16, 8);
        w.controls.back().visible = false;
        b.Box(box::Version, {72, 8, 73, 21}, -1);
        w.controls.back().visible = false;
        b.Add({.kind = ControlKind::Edit, .name = "E_Version", .at = {152, 8, 73, 21}, .visible = false, .enabled = false});
        return w;
    }();
    return window;
}

const WindowLayout& NoAnswerLayout() {
    static const WindowLayout window = [] {
        WindowLayout w{.name = "Form2", .title = "Ошибка", .at = {413, 445, 187, 88}};
        Builder b(w);
        b.Add({.kind = ControlKind::Label, .name = "Label1", .caption = "Нет связи с устройством", .at = {32, 8, 0, 0},
               .growth = Growth::RightwardAndDown});
        b.Button("B_OK", "OK", {64, 56, 65, 25}, Command::CloseNoAnswer);
        return w;
    }();
    return window;
}

const FileDialogLayout& FileDialogOf(FileDialog dialog) {
    static const std::vector<FileFilter> filters = {{"конфигурация", std::string(ConfigExtension).substr(1)}, {"все файлы", ""}};
    static const FileDialogLayout open{"OpenDialog1", filters, std::string(ConfigExtension).substr(1)};
    static const FileDialogLayout save{"SaveDialog1", filters, std::string(ConfigExtension).substr(1)};
    return dialog == FileDialog::Save ? save : open;
}

Rect InWindow(const WindowLayout& window, size_t control) {
    Rect r = window.controls[control].at;
    for (int p = window.controls[control].parent; p >= 0; p = window.controls[static_cast<size_t>(p)].parent) {
        r.left += window.controls[static_cast<size_t>(p)].at.left;
        r.top += window.controls[static_cast<size_t>(p)].at.top;
    }
    return r;
}

int Depth(const WindowLayout& window, size_t control) {
    int depth = 0;
    for (int p = window.controls[control].parent; p >= 0; p = window.controls[static_cast<size_t>(p)].parent) ++depth;
    return depth;
}

std::vector<size_t> TabOrder(const WindowLayout& window) {
    std::vector<size_t> order;
    for (size_t i = 0; i < window.controls.size(); ++i)
        if (window.controls[i].tab >= 0) order.push_back(i);
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return window.controls[a].tab < window.controls[b].tab; });
    return order;
}

int ControlOfBox(const WindowLayout& window, int box) {
    for (size_t i = 0; i < window.controls.size(); ++i)
        if (window.controls[i].kind == ControlKind::Box && window.controls[i].box == box) return static_cast<int>(i);
    return -1;
}

int ControlNamed(const WindowLayout& window, const std::string& name) {
    for (size_t i = 0; i < window.controls.size(); ++i)
        if (window.controls[i].name == name) return static_cast<int>(i);
    return -1;
}

Rect Grown(const Rect& minimum, Growth growth, int contentWidth, int contentHeight, int widest) {
    Rect r = minimum;
    if (growth == Growth::WithText) contentWidth = std::min(contentWidth, widest);
    if (growth != Growth::None) r.width = std::max(r.width, contentWidth);
    if (growth == Growth::RightwardAndDown) r.height = std::max(r.height, contentHeight);
    return r;
}

std::string CaptionText(const std::string& caption) {
    std::string text;
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&' && i + 1 < caption.size()) ++i;
        text += caption[i];
    }
    return text;
}

std::string AccessKey(const std::string& caption) {
    for (size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&') continue;
        if (caption[i + 1] == '&') {
            ++i;
            continue;
        }
        // The letter after it, whole: one to four bytes of UTF-8.
        size_t end = i + 2;
        while (end < caption.size() && (static_cast<unsigned char>(caption[end]) & 0xC0) == 0x80) ++end;
        std::u16string letter = Utf16FromUtf8(caption.substr(i + 1, end - i - 1));
        for (char16_t& c : letter) {
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
            if (c >= u'\u0430' && c <= u'\u044F') c = static_cast<char16_t>(c - 0x20);  // а..я
            if (c >= u'\u0450' && c <= u'\u045F') c = static_cast<char16_t>(c - 0x50);  // ѐ..џ, ё among them
        }
        return Utf8FromUtf16(letter);
    }
    return {};
}

std::string MainWindowTitle(const std::string& heldFile, bool modified) {
    const std::string& program = MainWindowLayout().title;
    return (modified ? "*" : "") + (heldFile.empty() ? program : OfferedName(heldFile) + " — " + program);
}

PlacedWindow PlaceInWorkArea(const Rect& wanted, const Rect& workArea) {
    PlacedWindow placed{wanted};
    Rect& r = placed.outer;
    if (r.width > workArea.width || r.height > workArea.height) placed.scrolls = true;
    r.width = std::min(r.width, workArea.width);
    r.height = std::min(r.height, workArea.height);
    r.left = std::clamp(r.left, workArea.left, workArea.Right() - r.width);
    r.top = std::clamp(r.top, workArea.top, workArea.Bottom() - r.height);
    return placed;
}

}  // namespace vmtr
