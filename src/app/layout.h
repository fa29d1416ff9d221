// The configurator's two windows as every view draws them: the one table of
// their controls — kind, caption, place at 96 dpi, parent, visibility, the
// keyboard's order, object name — from which the Qt and the Win32 window,
// the start-up benchmarks' plain copies and the tests build what they need.
// Texts are UTF-8.
#pragma once

#include <string>
#include <vector>

#include "app/form.h"
#include "app/view.h"

namespace vmtr {

enum class ControlKind {
    Group, Label, Box, Button, Memo, Gauge, Edit,
    Status,  // one line of text that says what the last run came to
};

// How a control may grow past its rectangle to fit its text in the font a
// view actually draws with: the rectangle is the minimum, its left and top
// edges stay where they are.
enum class Growth {
    None,
    Rightward,         // wider (boxes: their longest item; buttons: their caption)
    RightwardAndDown,  // labels: as wide and as high as their one line of text
    // As wide as the text its edit line holds now, typed or shown, up to
    // Control::widest (the port choice: a serial server's address).
    WithText,
};

// What pressing a button asks of the configurator.
enum class Command {
    None,
    PresetIK, PresetVK, PresetIKVK, PresetVKIK, PresetDKI, PresetNone,  // in Preset's order
    LoadFile, SaveFile, ReadDevice, ProgramDevice,
    CloseNoAnswer,  // the no-answer window's "OK"
};

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    int Right() const { return left + width; }
    int Bottom() const { return top + height; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Control {
    ControlKind kind;
    std::string name{};   // the object name tests and accessibility see: "CB_Code", "B_Prog", "Label39"
    // A group's, label's or button's text. An access key is marked by the
    // '&' before its letter ("&Кодировка": Alt+К), as both toolkits mark
    // it; CaptionText gives the text as it reads.
    std::string caption{};
    Rect at;              // in the parent's client area, at 96 dpi: the minimum
    int parent = -1;      // the group it stands in (its index in the table), -1: the window
    Growth growth = Growth::None;
    bool visible = true;
    bool enabled = true;
    bool bold = false;    // a label of the main window: the window's font in bold
    int tab = -1;         // its place in the keyboard's order (Tab), -1: Tab passes it by
    int box = -1;         // a box: its number (box::Code, box::Kit(3), ...)
    Command command = Command::None;   // a button
    std::vector<std::string> items{};  // a box: its items (the port choice's come from the machine)
    int startItem = -1;                // a box: the item it shows when the window opens (StartItem)
    // A box whose items come from the machine (the port choice): they are
    // read again as its list opens (Configurator::PortListOpening), and the
    // list is as wide as its longest item; what is typed into its edit line
    // is taken when Enter is pressed there or the box is left
    // (PortEnterPressed, PortBoxLeft).
    bool machineItems = false;
    int widest = 0;  // Growth::WithText: the widest it grows, at 96 dpi
    // A label: the control it names (its index), which takes the focus on
    // the label's access key; -1: none. A screen reader takes the label as
    // that control's name, which is why a window makes it right before it.
    int buddy = -1;
    // What a screen reader calls the control, where its own text would not
    // do ("Кодировка" for the box that shows "HDB3", "Канал 0A"); empty:
    // the toolkit's own (a button's caption, a label's text).
    std::string accessibleName{};
};

struct WindowLayout {
    std::string name{};  // "Form1", "Form2"
    std::string title{};
    std::string timerName{};  // the runs' tick timer, when the window has one: "Timer1"
    Rect at;            // where it opens and its client area, at 96 dpi
    // Parents come before the controls they hold.
    std::vector<Control> controls{};
};

// What the open and the save dialog offer, in every window: their object
// name, their filters (the first chosen when the dialog opens) and the
// extension a name typed without one gets.
struct FileFilter {
    std::string name;       // "конфигурация"
    std::string extension;  // "cfg"; empty: every file ("все файлы")
};
struct FileDialogLayout {
    std::string name;  // "OpenDialog1", "SaveDialog1"
    std::vector<FileFilter> filters;
    std::string defaultExtension;  // "cfg"
};
const FileDialogLayout& FileDialogOf(FileDialog dialog);

// The main window and the small window "Нет связи с устройством".
const WindowLayout& MainWindowLayout();
const WindowLayout& NoAnswerLayout();

// A caption as it reads, its access key's mark taken out ("&&" is an "&").
std::string CaptionText(const std::string& caption);
// A caption's access key, the letter after its '&' in upper case (UTF-8);
// empty when it has none.
std::string AccessKey(const std::string& caption);

// The title of the main window: the file it holds, by its name, before the
// program's ("site.cfg — Конфигуратор ВМТ-Р версия 2.0"; the program's
// alone while it holds none), with a leading '*' while what it shows
// differs from that file (or from what it last started from, read or
// programmed).
std::string MainWindowTitle(const std::string& heldFile, bool modified);

// Where a window opens on a screen whose work area (the screen without its
// task bars) is `workArea`: `wanted` is its outer rectangle, frame
// included, at its place and its layout's size. It keeps its size and its
// place where it fits; else it is moved into the work area (never made
// smaller for that), and, only where it is larger than the work area, it
// takes the work area's width or height and scrolls.
struct PlacedWindow {
    Rect outer;            // where the window stands, frame included
    bool scrolls = false;  // it is smaller than its layout
};
PlacedWindow PlaceInWorkArea(const Rect& wanted, const Rect& workArea);

// A control's rectangle in its window's client area (its groups' places
// added), at 96 dpi.
Rect InWindow(const WindowLayout& window, size_t control);

// How deep a control stands in groups: 0 in the window itself.
int Depth(const WindowLayout& window, size_t control);

// The controls Tab goes through, in the keyboard's order (indices).
std::vector<size_t> TabOrder(const WindowLayout& window);

// The control of a box, a command or a name; -1 when there is none.
int ControlOfBox(const WindowLayout& window, int box);
int ControlNamed(const WindowLayout& window, const std::string& name);

// Where a control stands once it has grown to `content`, the size its text
// takes with the view's chrome around it, both in the view's pixels:
// `minimum` (the rectangle scaled to the view's resolution) as far as its
// growth lets it widen or heighten, never smaller.
// Growth::WithText grows as wide as `contentWidth` up to `widest`.
Rect Grown(const Rect& minimum, Growth growth, int contentWidth, int contentHeight, int widest = 0);

}  // namespace vmtr
