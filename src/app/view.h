// What the configurator's rules ask of a window, whatever toolkit draws it.
// A window builds its controls from the layout (app/layout.h), implements
// these few calls, and forwards its events to the Configurator; it keeps
// only widgets, geometry, keys, fonts, painting and dialogs. Every text and
// path crossing here is UTF-8 (paths as the system spells them: UTF-8 on
// Windows, the file system's bytes on Linux).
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

    // A box, told without its telling of a change:
    // selects `item` and its edit line shows the item's text (`item` -1:
    // no item, and an empty line);
    virtual void ShowItem(int box, int item) = 0;
    // selects `item`, and its edit line shows `typed` followed by
    // `completed`, which is selected (what completion added);
    virtual void ShowCompletion(int box, int item, const std::string& typed, const std::string& completed) = 0;
    // selects no item and keeps the text and cursor the operator left.
    virtual void ClearItem(int box) = 0;
    // Replaces a box's items (the port choice's, when the list of ports
    // was read again), leaving its edit line as it is.
    virtual void ShowItems(int box, const std::vector<std::string>& items) = 0;
    virtual void EnableBox(int box, bool enabled) = 0;

    // The memo of extra records shows these lines.
    virtual void ShowMemo(const std::vector<std::string>& lines) = 0;
    // Every line the memo shows, as it shows it: a line wrapped at the
    // memo's width gives a line for each piece; after a final line break
    // an empty last line.
    virtual std::vector<std::string> MemoLines() = 0;

    // The gauge: `done` of `total` steps, written as `percent` on it.
    virtual void ShowProgress(int done, int total, int percent) = 0;
    // The small window "Нет связи с устройством", not modal, on top.
    virtual void ShowNoAnswer() = 0;
    // The standard error box with the application's title, `text` as it
    // is to stand there (ErrorBoxText).
    virtual void ShowError(const std::string& text) = 0;
    // A question box with the application's title, Yes and No (No the
    // default), the buttons reading "Да" and "Нет" whatever the system's
    // language. True for Yes.
    virtual bool AskYesNo(const std::string& question) = 0;
    // A question box with the application's title and three answers, "Да"
    // (the default), "Нет" and "Отмена" (also Escape and closing the box).
    enum class Answer { Yes, No, Cancel };
    virtual Answer AskYesNoCancel(const std::string& question) = 0;

    // The status line: what the last run came to, or what is under way.
    virtual void ShowStatus(const std::string& text) = 0;
    // The main window's title (MainWindowTitle).
    virtual void ShowTitle(const std::string& title) = 0;

    // Runs the open or save dialog (".cfg" filter, default extension) in
    // `folder`, offering `name` (may be empty); the chosen path, or nothing
    // when cancelled.
    virtual std::optional<std::string> ChooseFile(FileDialog dialog, const std::string& folder,
                                                  const std::string& name) = 0;

    // The next tick of the runs is due at `due`: call Configurator::Tick
    // then (once). StopTicks: none is due; the window sleeps.
    virtual void ScheduleTick(Clock::time_point due) = 0;
    virtual void StopTicks() = 0;
};

}  // namespace vmtr
