// The main window Form1 and the error window Form2: Qt widgets that show
// what the configurator's rules (app/configurator.h) tell them and forward
// the operator's events to them.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "app/configurator.h"
#include "app/view.h"
#include "qt/controls.h"
#include "serial/line.h"
#include "sim/device.h"

namespace vmtr {

QString ApplicationTitle();
// The box for one error, not yet shown.
std::unique_ptr<QMessageBox> MakeErrorBox(const QString& caption, const QString& text);
// Shows the standard error box; tests replace it.
extern std::function<void(const QString& caption, const QString& text)> ErrorBox;
// Asks a question with Yes and No (No the default); true for Yes. Tests
// replace it.
extern std::function<bool(const QString& caption, const QString& text)> QuestionBox;

// Runs hand-overs from the port's receive thread in the window's thread.
class QtMainThreadQueue : public MainThreadQueue {
public:
    explicit QtMainThreadQueue(QObject* context) : context_(context) {}
    void Post(std::function<void()> job) override;

private:
    QObject* context_;
};

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
    QLabel* Label1;
    QPushButton* B_OK;
    void B_OKClick();
};

class TForm1 : public QWidget, public ConfiguratorView {
    Q_OBJECT
public:
    // `file`: loaded at start. `simulated`: COM1 is a line to this device
    // inside the program.
    explicit TForm1(TForm2& errorWindow, const std::optional<std::string>& file = std::nullopt,
                    SimDevice* simulated = nullptr);
    ~TForm1() override;

    // Stream settings.
    QGroupBox* GB_E1;
    TComboBox *CB_Sync, *CB_Atten, *CB_Code, *CB_Signal, *CB_Loop, *CB_Quartz;
    // Kits: CB_00 .. CB_1F (channel 29 is CB_1d), by channel.
    QGroupBox* GB_Analog;
    std::array<QGroupBox*, 4> KitGroups;
    std::array<TComboBox*, 32> KitBoxes;
    QPushButton *B_IK, *B_VK, *B_IKVK, *B_VKIK, *B_DKI, *B_Nop;
    // Extra records.
    QGroupBox* GB_Extra;
    QPlainTextEdit* M_Extra;
    // Commands and the port.
    QLabel* Label39;
    TComboBox* CB_Connect;
    QPushButton *B_Load, *B_Save, *B_Uncode, *B_Prog;
    TGauge* G_Prog;
    QLabel* Label40;
    TComboBox* CB_Version;
    QLineEdit* E_Version;
    QTimer* Timer1;
    QFileDialog *OpenDialog1 = nullptr, *SaveDialog1 = nullptr;  // made on first use

    // Every box by its number (app/form.h).
    std::array<TComboBox*, box::Count> Boxes{};

    // The configurator's rules and state.
    TConfigurator& Configurator() { return *configurator_; }

    // Runs a file dialog; returns the chosen path, or nothing when cancelled.
    // Tests put their own choice here.
    std::function<std::optional<QString>(QFileDialog&)> RunFileDialog;

    // The memo's lines as it shows them: wrapped pieces are lines of their own.
    QStringList MemoLines() const;

    // ConfiguratorView
    void ShowBox(int box, int item, const std::optional<std::string>& text, size_t selectFrom) override;
    void ShowBoxItems(int box, const std::vector<std::string>& items) override;
    void EnableBox(int box, bool enabled) override;
    void ShowExtraLines(const std::vector<std::string>& lines) override;
    std::vector<std::string> ExtraLines() override;
    void ShowProgress(int bytes) override { G_Prog->SetProgress(bytes); }
    void ShowNoAnswer() override;
    void ShowError(const std::string& text) override;
    bool AskYesNo(const std::string& question) override;
    std::optional<std::string> ChooseFile(FileDialog dialog) override;
    void ScheduleTick(Clock::time_point due) override;
    void StopTicks() override { Timer1->stop(); }

protected:
    // FormClose: closing the main window ends the program, even while the
    // error window is open; while a programming run is under way the
    // operator is asked first.
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildStreamGroup();
    void BuildKitGroups();
    void BuildCommands();
    void SetTabOrder();
    TComboBox* MakeBox(QWidget* parent, int box, QRect geometry);

    TForm2& form2_;
    QtMainThreadQueue mainThread_{this};
    std::unique_ptr<TConfigurator> configurator_;
};

}  // namespace vmtr
