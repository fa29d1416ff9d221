// What the configurator's rules ask of a window, whatever toolkit draws it.
// The window implements these few calls and forwards its events to
// TConfigurator; it keeps only widgets, geometry, keys, fonts, painting and
// dialogs. Texts are cp1251 (as the table holds them) unless said otherwise.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vmtr {

enum class FileDialog { Open, Save };

class ConfiguratorView {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~ConfiguratorView() = default;

    // A box selects `item` (-1: none) without telling of a change. With a
    // text, its edit line shows it, the characters from `selectFrom` on
    // selected (the part completion added); without, it keeps what the
    // operator typed.
    virtual void ShowBox(int box, int item, const std::optional<std::string>& text, size_t selectFrom) = 0;
    // The port choice's items, when the list of ports was read again.
    virtual void ShowBoxItems(int box, const std::vector<std::string>& items) = 0;
    virtual void EnableBox(int box, bool enabled) = 0;

    // The memo of extra records: its lines, and its lines as it shows them
    // (a line wrapped at the memo's width is a line of its own; the empty
    // line after a final line break is none).
    virtual void ShowExtraLines(const std::vector<std::string>& lines) = 0;
    virtual std::vector<std::string> ExtraLines() = 0;

    // The gauge: bytes done of 512.
    virtual void ShowProgress(int bytes) = 0;
    // The small window "Нет связи с устройством", not modal, on top.
    virtual void ShowNoAnswer() = 0;
    // The standard error box with the application's title; `text` is UTF-8
    // and already ends as the box shows it (ErrorBoxText).
    virtual void ShowError(const std::string& text) = 0;
    // A question box with the application's title, Yes and No (No the
    // default); `question` is UTF-8. True for Yes.
    virtual bool AskYesNo(const std::string& question) = 0;

    // Runs the open or save dialog in the current folder (".cfg" filter,
    // default extension); the chosen path as the system spells it (UTF-8 on
    // Windows), or nothing when cancelled.
    virtual std::optional<std::string> ChooseFile(FileDialog dialog) = 0;

    // The next tick of the runs is due at `due`: call Timer1_Timer then
    // (once). StopTicks: none is due; the window sleeps.
    virtual void ScheduleTick(Clock::time_point due) = 0;
    virtual void StopTicks() = 0;
};

}  // namespace vmtr
