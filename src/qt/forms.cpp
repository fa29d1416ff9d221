#include "qt/forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>

#include "cfgfile/config.h"
#include "image/image.h"
#include "model/params.h"
#include "qt/application.h"
#include "qt/text.h"

namespace vmtr {

TTransfer Transfer;

// ------------------------------------------------------------ the error box

QString ApplicationTitle() {
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    name = name.left(name.indexOf('.') < 0 ? name.size() : name.indexOf('.'));
    return name.left(1) + name.mid(1).toLower();
}

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > QChar('.')) return message + '.';
    return message;
}

std::unique_ptr<QMessageBox> MakeErrorBox(const QString& caption, const QString& text) {
    return std::make_unique<QMessageBox>(QMessageBox::Critical, caption, text, QMessageBox::Ok,
                                         QApplication::activeWindow());
}

std::function<void(const QString&, const QString&)> ErrorBox = [](const QString& caption, const QString& text) {
    MakeErrorBox(caption, text)->exec();
};

QString ErrorMessage(const std::exception& error) { return FromUtf8(error.what()); }

void ShowException(const std::exception& error) { ErrorBox(ApplicationTitle(), ErrorBoxText(ErrorMessage(error))); }

void QtMainThreadQueue::Post(std::function<void()> job) {
    // Dropped with the context object, should it go first.
    QMetaObject::invokeMethod(context_, std::move(job), Qt::QueuedConnection);
}

// ---------------------------------------------------------------- layout

namespace {

QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top, const char* name) {
    auto* label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->adjustSize();
    label->move(left, top);
    label->setObjectName(name);
    return label;
}

TComboBox* MakeCombo(QWidget* parent, const QStringList& items, QRect geometry, const QString& name) {
    auto* combo = new TComboBox(parent, items);
    combo->setGeometry(geometry);
    combo->setObjectName(name);
    return combo;
}

QPushButton* MakeButton(QWidget* parent, const QString& text, QRect geometry, const char* name) {
    auto* button = new QPushButton(text, parent);
    button->setGeometry(geometry);
    button->setObjectName(name);
    return button;
}

QGroupBox* MakeGroup(QWidget* parent, const QString& title, QRect geometry, const char* name) {
    auto* group = new QGroupBox(title, parent);
    group->setGeometry(geometry);
    group->setObjectName(name);
    return group;
}

QFileDialog* MakeFileDialog(QWidget* parent, QFileDialog::AcceptMode mode, const char* name) {
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(name);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(QFileDialog::AnyFile);  // a missing file is the reader's to report
    dialog->setNameFilters({"конфигурация (*.cfg)", "все файлы (*)"});
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setDefaultSuffix("cfg");
    return dialog;
}

// The dialog as the operator runs it: in the current folder, offering the
// file last chosen in it.
std::optional<QString> ExecFileDialog(QFileDialog& dialog) {
    const QString last = dialog.property("lastChosen").toString();
    dialog.setDirectory(QDir::currentPath());
    if (!last.isEmpty()) dialog.selectFile(QFileInfo(last).fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    dialog.setProperty("lastChosen", dialog.selectedFiles().first());
    return dialog.selectedFiles().first();
}

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

// ----------------------------------------------------------------- Form2

TForm2::TForm2(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("Form2");
    setWindowTitle("Ошибка");
    setFont(WindowFont());
    setFixedSize(187, 88);
    move(413, 445);
    setModal(false);
    Label1 = new QLabel("Нет связи с устройством", this);
    Label1->setObjectName("Label1");
    Label1->adjustSize();
    Label1->move(32, 8);
    B_OK = MakeButton(this, "OK", {64, 56, 65, 25}, "B_OK");
    connect(B_OK, &QPushButton::clicked, this, &TForm2::B_OKClick);
}

void TForm2::B_OKClick() { hide(); }

// ----------------------------------------------------------------- Form1

TForm1::TForm1(TForm2& errorWindow) : form2_(errorWindow) {
    setObjectName("Form1");
    setWindowTitle("Конфигуратор ВМТ-Р версия 2.0");
    setFont(WindowFont());
    resize(632, 406);
    move(207, 182);
    BuildStreamGroup();
    BuildKitGroups();
    BuildCommands();
    SetTabOrder();
    RunFileDialog = ExecFileDialog;
    FormCreate();
}

TForm1::~TForm1() { Port.reset(); }

void TForm1::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    QCoreApplication::quit();
}

void TForm1::BuildStreamGroup() {
    GB_E1 = MakeGroup(this, "Цифровой поток", {8, 8, 217, 161}, "GB_E1");
    struct Row {
        TComboBox** combo;
        const char* name;
        const char* labelName;
        QString label;
        int labelTop, comboLeft, comboTop;
        QStringList items;
    };
    const Row rows[] = {
        {&CB_Sync, "CB_Sync", "Label37", "Синхронизация", 20, 112, 12, {"ведомый", "ведущий"}},
        {&CB_Atten, "CB_Atten", "Label36", "Чувствительность", 44, 128, 36, {"-10 дБ", "-43 дБ"}},
        {&CB_Code, "CB_Code", "Label33", "Кодировка", 68, 88, 60, {"HDB3", "AMI"}},
        {&CB_Signal, "CB_Signal", "Label34", "Сигнализация", 92, 104, 84, {"прямая", "инверсная"}},
        {&CB_Loop, "CB_Loop", "Label38", "Заворот потока", 116, 112, 108, {"нет", "да"}},
        {&CB_Quartz, "CB_Quartz", "Label35", "Кварцевый генер.", 140, 128, 132, {"16.384", "12.288"}},
    };
    for (const Row& row : rows) {
        MakeLabel(GB_E1, row.label, 8, row.labelTop, row.labelName);
        *row.combo = MakeCombo(GB_E1, row.items, {row.comboLeft, row.comboTop, 73, 21}, row.name);
    }
}

void TForm1::BuildKitGroups() {
    GB_Analog = MakeGroup(this, "Аналоговые комплекты", {232, 8, 393, 297}, "GB_Analog");
    const char* groupNames[] = {"GB_AL0", "GB_AL1", "GB_AL2", "GB_03"};
    for (int group = 0; group < 4; ++group) {
        QGroupBox* box = MakeGroup(GB_Analog, "АЛ" + QString::number(group), {8 + 96 * group, 16, 89, 217}, groupNames[group]);
        KitGroups[static_cast<size_t>(group)] = box;
        for (int k = 0; k < 8; ++k) {
            const int channel = group * 8 + k;
            const QString digits = QString("%1").arg(channel, 2, 16, QChar('0')).toUpper();
            MakeLabel(box, digits, 10, 24 + 24 * k, qPrintable("Label" + QString::number(channel + 1)));
            const QString name = channel == 29 ? "CB_1d" : "CB_" + digits;
            TComboBox* combo = MakeCombo(box, {"нет", "ИК", "ВК", "ДКИ"}, {32, 16 + 24 * k, 49, 21}, name);
            combo->setEnabled(channel != 0 && channel != 16);
            KitBoxes[static_cast<size_t>(channel)] = combo;
        }
    }
    struct Preset {
        QPushButton** button;
        const char* name;
        const char* caption;
        int left, width;
        void (TForm1::*click)();
    };
    const Preset presets[] = {
        {&B_IK, "B_IK", "ИК", 8, 57, &TForm1::B_IK_Click},
        {&B_VK, "B_VK", "ВК", 72, 57, &TForm1::B_VK_Click},
        {&B_IKVK, "B_IKVK", "ИК / ВК", 136, 49, &TForm1::B_IKVK_Click},
        {&B_VKIK, "B_VKIK", "ВК / ИК", 192, 49, &TForm1::B_VKIK_Click},
        {&B_DKI, "B_DKI", "ДКИ", 248, 57, &TForm1::B_DKI_Click},
        {&B_Nop, "B_Nop", "нет", 312, 57, &TForm1::B_Nop_Click},
    };
    for (const Preset& p : presets) {
        *p.button = MakeButton(GB_Analog, p.caption, {p.left, 240, p.width, 25}, p.name);
        connect(*p.button, &QPushButton::clicked, this, [this, click = p.click] { Guarded([&] { (this->*click)(); }); });
    }
}

void TForm1::BuildCommands() {
    GB_Extra = MakeGroup(this, "Дополнительно", {232, 312, 393, 89}, "GB_Extra");
    M_Extra = new QPlainTextEdit(GB_Extra);
    M_Extra->setObjectName("M_Extra");
    M_Extra->setGeometry(8, 16, 377, 65);
    M_Extra->setFont(MemoFont());
    M_Extra->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    M_Extra->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    M_Extra->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    M_Extra->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    M_Extra->setTabChangesFocus(true);  // Tab leaves the memo for B_Save; a record holds no tabs

    Label39 = MakeLabel(this, "Подключение", 16, 184, "Label39");
    CB_Connect = MakeCombo(this, {"COM1", "COM2"}, {104, 176, 73, 21}, "CB_Connect");
    connect(CB_Connect, &TComboBox::Change, this, [this] { Guarded([&] { CB_Connect_Change(); }); });

    B_Load = MakeButton(this, "Прочитать из файла", {8, 256, 145, 25}, "B_Load");
    B_Save = MakeButton(this, "Записать в файл", {8, 288, 145, 25}, "B_Save");
    B_Uncode = MakeButton(this, "Чтение настроек ВМТ-Р", {8, 320, 145, 25}, "B_Uncode");
    B_Prog = MakeButton(this, "Программирование ВМТ-Р", {8, 352, 145, 25}, "B_Prog");
    connect(B_Load, &QPushButton::clicked, this, [this] { Guarded([&] { B_Load_Click(); }); });
    connect(B_Save, &QPushButton::clicked, this, [this] { Guarded([&] { B_SaveClick(); }); });
    connect(B_Uncode, &QPushButton::clicked, this, [this] { Guarded([&] { B_UncodeClick(); }); });
    connect(B_Prog, &QPushButton::clicked, this, [this] { Guarded([&] { B_ProgClick(); }); });

    G_Prog = new TGauge(this, ImageSize);
    G_Prog->setObjectName("G_Prog");
    G_Prog->setGeometry(8, 384, 145, 17);

    Label40 = MakeLabel(this, "Версия", 16, 8, "Label40");
    Label40->hide();
    CB_Version = MakeCombo(this, {"3.2", "3.1"}, {72, 8, 73, 21}, "CB_Version");
    CB_Version->SetItemIndex(0);
    CB_Version->hide();
    connect(CB_Version, &TComboBox::Change, this, [this] { Guarded([&] { CB_Version_Change(); }); });
    E_Version = new QLineEdit(this);
    E_Version->setObjectName("E_Version");
    E_Version->setGeometry(152, 8, 73, 21);
    E_Version->setEnabled(false);
    E_Version->hide();

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(StepInterval);
    // Restarted as each tick begins, so that the next one comes a whole
    // interval later however late this one was: a repeating timer would make
    // up a late tick with a shorter gap, which the device may not take.
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, [this] {
        Timer1->start();
        Guarded([&] { Timer1_Timer(); });
    });
}

void TForm1::SetTabOrder() {
    std::vector<QWidget*> order = {CB_Code, CB_Signal, CB_Quartz, CB_Atten, CB_Sync, CB_Loop};
    order.insert(order.end(), KitBoxes.begin(), KitBoxes.end());
    for (QWidget* w : {B_IK, B_VK, B_IKVK, B_VKIK, B_DKI, B_Nop}) order.push_back(w);
    for (QWidget* w : std::initializer_list<QWidget*>{M_Extra, B_Save, B_Load, B_Prog, B_Uncode, CB_Connect})
        order.push_back(w);
    for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void TForm1::FormCreate() {
    InitParams();
    ParamsToForm();
    FileName.clear();
    Image = T_Data{};
    Transfer.Reset();
    Transfer.TxBuf.assign(5, 0);
    Transfer.RxBuf.fill(0);
    CB_Connect->SetItemIndex(0);
    Timer1->start();
    Guarded([&] { OpenPortNumber(1); });  // without a port the window still opens
}

void TForm1::OpenPortNumber(int number) {
    Port = std::make_unique<TComPort>(number, BaudRate, mainThread_);
    Port->FOnRead = [this](const std::vector<uint8_t>& data, uint64_t epoch) { OnRead(data, epoch); };
}

// ------------------------------------------------------------ the commands

void TForm1::CB_Connect_Change() {
    Port.reset();
    OpenPortNumber(CB_Connect->ItemIndex() == 0 ? 1 : 2);
}

void TForm1::B_ProgClick() { Transfer.StartProgramming(); }
void TForm1::B_UncodeClick() { Transfer.StartReading(); }
void TForm1::Timer1_Timer() {
    std::exception_ptr failure;
    if (Transfer.ProgrammingDue()) {
        try {
            FormToParams();
            ParamsToImage(Params, Image);
            Transfer.SetProgramImage(Image);
        } catch (...) {
            Transfer.StopProgramming();
            failure = std::current_exception();
        }
    }
    Transfer.Tick(Port.get(), *this);
    if (failure) std::rethrow_exception(failure);
}

void TForm1::OnRead(const std::vector<uint8_t>& data, uint64_t epoch) { Transfer.Collect(data, epoch); }

void TForm1::ReadingFailed(const std::string& why) { ShowException(std::runtime_error(why)); }

void TForm1::ReadingDone(const T_Data& image) {
    Image = image;
    ImageToParams(Image, Params);
    ParamsToForm();
}

void TForm1::ShowNoAnswer() {
    form2_.show();
    form2_.raise();
}

void TForm1::SaveFile() {
    FormToParams();
    SaveConfig(FileName, Params);
}

void TForm1::LoadFile() {
    LoadConfig(FileName, Params);
    ParamsToForm();
}

// A dialog lists its folder when it is made, so each is made on first use:
// the window starts without reading any folder.
void TForm1::B_SaveClick() {
    if (!SaveDialog1) SaveDialog1 = MakeFileDialog(this, QFileDialog::AcceptSave, "SaveDialog1");
    const std::optional<QString> chosen = RunFileDialog(*SaveDialog1);
    if (!chosen) return;
    FileName = WithConfigExtension(LocalPath(*chosen));
    SaveFile();
}

void TForm1::B_Load_Click() {
    if (!OpenDialog1) OpenDialog1 = MakeFileDialog(this, QFileDialog::AcceptOpen, "OpenDialog1");
    const std::optional<QString> chosen = RunFileDialog(*OpenDialog1);
    if (!chosen) return;
    FileName = WithConfigExtension(LocalPath(*chosen));
    LoadFile();
}

void TForm1::CB_Version_Change() { CB_Sync->setEnabled(CB_Version->ItemIndex() == 0); }

// ------------------------------------------------- the window and the table

std::vector<std::pair<TComboBox*, int>> TForm1::ChoiceRows() const {
    std::vector<std::pair<TComboBox*, int>> rows = {{CB_Sync, P_Sync},     {CB_Code, P_Code},   {CB_Signal, P_Signal},
                                                    {CB_Quartz, P_Quartz}, {CB_Atten, P_Atten}, {CB_Loop, P_Loop}};
    for (TComboBox* kit : KitBoxes) rows.emplace_back(kit, P_Kits);
    return rows;
}

void TForm1::FormToParams() {
    int channel = 0;
    for (auto [combo, entry] : ChoiceRows()) {
        T_Param& param = Params[entry];
        const int value = entry == P_Kits ? channel++ : 0;
        param.Values.Put(value, param.Choices.Get(combo->ItemIndex()));
    }
    Params[P_Extra].Values.Clear();
    for (const QString& line : MemoLines()) Params[P_Extra].Values.Add(ToCp1251(line));
}

void TForm1::ParamsToForm() {
    int channel = 0;
    for (auto [combo, entry] : ChoiceRows()) {
        const T_Param& param = Params[entry];
        const int value = entry == P_Kits ? channel++ : 0;
        combo->SetItemIndex(ChoiceIndex(param, param.Values.Get(value)));
    }
    QStringList lines;
    for (const std::string& value : Params[P_Extra].Values.Items()) lines << FromCp1251(value);
    M_Extra->setPlainText(lines.join('\n'));
}

QStringList TForm1::MemoLines() const {
    QTextDocument* document = M_Extra->document();
    auto* layout = qobject_cast<QPlainTextDocumentLayout*>(document->documentLayout());
    QStringList lines;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // The empty line after a final line break is not a line.
        if (!block.next().isValid() && block.text().isEmpty()) break;
        layout->ensureBlockLayout(block);
        const QTextLayout* text = block.layout();
        if (text->lineCount() == 0) lines << block.text();
        for (int i = 0; i < text->lineCount(); ++i)
            lines << block.text().mid(text->lineAt(i).textStart(), text->lineAt(i).textLength());
    }
    return lines;
}

// ---------------------------------------------------------------- presets

void TForm1::Preset(int lowHalf, int highHalf, bool keepFirstChannels) {
    FormToParams();
    T_Param& kits = Params[P_Kits];
    for (int channel = 0; channel < KitCount; ++channel)
        kits.Values.Put(channel, kits.Choices.Get(channel < 16 ? lowHalf : highHalf));
    if (keepFirstChannels) {
        // Channels 0 and 16 never receive a kit from a preset.
        kits.Values.Put(0, kits.Choices.Get(0));
        kits.Values.Put(16, kits.Choices.Get(0));
    }
    ParamsToForm();
}

void TForm1::B_IK_Click() { Preset(1, 1, true); }
void TForm1::B_VK_Click() { Preset(2, 2, true); }
void TForm1::B_IKVK_Click() { Preset(1, 2, true); }
void TForm1::B_VKIK_Click() { Preset(2, 1, true); }
void TForm1::B_DKI_Click() { Preset(3, 3, true); }
void TForm1::B_Nop_Click() { Preset(0, 0, false); }

}  // namespace vmtr
