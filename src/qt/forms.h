// The main window Form1 and the error window Form2.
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
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "serial/comport.h"
#include "serial/transfer.h"
#include "qt/controls.h"

namespace vmtr {

// The window's runs.
extern TTransfer Transfer;

// The standard error box: the application's title as caption, the message,
// and a full stop after it unless it ends in a character at or before '.'.
void ShowException(const std::exception& error);
// The error's message as the window shows it.
QString ErrorMessage(const std::exception& error);
QString ErrorBoxText(const QString& message);
QString ApplicationTitle();
// The box for one error, not yet shown.
std::unique_ptr<QMessageBox> MakeErrorBox(const QString& caption, const QString& text);
// Shows the box; tests replace it.
extern std::function<void(const QString& caption, const QString& text)> ErrorBox;

// Runs an event handler; an error that leaves it is shown in the error box.
template <class Handler>
void Guarded(Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowException(error);
    }
}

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

class TForm1 : public QWidget, public TransferEvents {
    Q_OBJECT
public:
    explicit TForm1(TForm2& errorWindow);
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

    std::unique_ptr<TComPort> Port;

    // Runs a file dialog; returns the chosen path, or nothing when cancelled.
    // Tests put their own choice here.
    std::function<std::optional<QString>(QFileDialog&)> RunFileDialog;

    // Handlers.
    void B_IK_Click();
    void B_VK_Click();
    void B_IKVK_Click();
    void B_VKIK_Click();
    void B_DKI_Click();
    void B_Nop_Click();
    void B_Load_Click();
    void B_SaveClick();
    void B_ProgClick();
    void B_UncodeClick();
    void CB_Version_Change();
    void Timer1_Timer();
    void CB_Connect_Change();
    void OnRead(const std::vector<uint8_t>& data, uint64_t epoch);

    // Window and table.
    void FormToParams();
    void ParamsToForm();
    // The memo's lines as it shows them: wrapped pieces are lines of their own.
    QStringList MemoLines() const;

    void SaveFile();
    void LoadFile();

    // TransferEvents
    void SetProgress(int bytes) override { G_Prog->SetProgress(bytes); }
    void ShowNoAnswer() override;
    void ReadingFailed(const std::string& why) override;
    void ReadingDone(const T_Data& image) override;

protected:
    // FormClose: closing the main window ends the program, even while the
    // error window is open.
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildStreamGroup();
    void BuildKitGroups();
    void BuildCommands();
    void SetTabOrder();
    void FormCreate();
    void OpenPortNumber(int number);
    void Preset(int lowHalf, int highHalf, bool keepFirstChannels);
    std::vector<std::pair<TComboBox*, int>> ChoiceRows() const;

    TForm2& form2_;
    QtMainThreadQueue mainThread_{this};
};

}  // namespace vmtr
