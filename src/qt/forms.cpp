#include "qt/forms.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCompleter>
#include <QFileInfo>
#include <QMessageBox>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>

#include "serial/serial_port.h"
#include "protocol/frames.h"
#include "sim/simulated_line.h"
#include "qt/application.h"
#include "qt/text.h"

namespace vmtr {

// ------------------------------------------------------------ the error box

QString ApplicationTitle() {
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    name = name.left(name.indexOf('.') < 0 ? name.size() : name.indexOf('.'));
    return name.left(1) + name.mid(1).toLower();
}

std::unique_ptr<QMessageBox> MakeErrorBox(const QString& caption, const QString& text) {
    return std::make_unique<QMessageBox>(QMessageBox::Critical, caption, text, QMessageBox::Ok,
                                         QApplication::activeWindow());
}

std::function<void(const QString&, const QString&)> ErrorBox = [](const QString& caption, const QString& text) {
    MakeErrorBox(caption, text)->exec();
};

std::function<bool(const QString&, const QString&)> QuestionBox = [](const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
};

void QtMainThreadQueue::Post(std::function<void()> job) {
    // Dropped with the context object, should it go first.
    QMetaObject::invokeMethod(context_, std::move(job), Qt::QueuedConnection);
}

// ---------------------------------------------------------------- layout

namespace {

// Labels are one line in the bold window font, as wide as their text: one
// font and one measure for all of them, rather than each label laying its
// text out to find its size.
QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top, const char* name) {
    static const QFont bold = [] {
        QFont font = WindowFont();
        font.setBold(true);
        return font;
    }();
    static const QFontMetrics measure(bold);
    auto* label = new QLabel(text, parent);
    label->setFont(bold);
    label->setGeometry(left, top, measure.horizontalAdvance(text), measure.height());
    label->setObjectName(name);
    return label;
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
    const int result = dialog.exec();
    // Qt's dialog leaves its file-name completion list on screen when a name
    // is typed and Enter pressed: it would lie over the window and take the
    // next click.
    for (QCompleter* completer : dialog.findChildren<QCompleter*>()) completer->popup()->hide();
    if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    dialog.setProperty("lastChosen", dialog.selectedFiles().first());
    return dialog.selectedFiles().first();
}

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

QStringList FromCp1251(const std::vector<std::string>& texts) {
    QStringList list;
    for (const std::string& text : texts) list << vmtr::FromCp1251(text);
    return list;
}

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

TForm1::TForm1(TForm2& errorWindow, const std::optional<std::string>& file, SimDevice* simulated)
    : form2_(errorWindow) {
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
    configurator_ = std::make_unique<TConfigurator>(*this, [this, simulated](const PortAddress& address) {
        std::unique_ptr<SerialLine> line;
        if (simulated && address.name == "COM1")
            line = std::make_unique<SimulatedLine>(address.name, *simulated, mainThread_);
        else
            line = std::make_unique<SerialPort>(address, BaudRate, mainThread_);
        return line;
    });
    configurator_->FormCreate(file);
}

TForm1::~TForm1() { configurator_.reset(); }

void TForm1::closeEvent(QCloseEvent* event) {
    if (!configurator_->MayClose()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    QCoreApplication::quit();
}

TComboBox* TForm1::MakeBox(QWidget* parent, int b, QRect geometry) {
    auto* combo = new TComboBox(parent, FromCp1251(BoxItems(b)));
    combo->setGeometry(geometry);
    combo->setObjectName(QString::fromStdString(BoxName(b)));
    Boxes[static_cast<size_t>(b)] = combo;
    connect(combo, &TComboBox::Typed, this,
            [this, b](const QString& text, bool deleting) { configurator_->BoxTyped(b, ToCp1251(text), deleting); });
    connect(combo, &TComboBox::Picked, this, [this, b](int index) { configurator_->BoxPicked(b, index); });
    return combo;
}

void TForm1::BuildStreamGroup() {
    GB_E1 = MakeGroup(this, "Цифровой поток", {8, 8, 217, 161}, "GB_E1");
    struct Row {
        TComboBox** combo;
        int box;
        const char* labelName;
        QString label;
        int labelTop, comboLeft, comboTop;
    };
    const Row rows[] = {
        {&CB_Sync, box::Sync, "Label37", "Синхронизация", 20, 112, 12},
        {&CB_Atten, box::Atten, "Label36", "Чувствительность", 44, 128, 36},
        {&CB_Code, box::Code, "Label33", "Кодировка", 68, 88, 60},
        {&CB_Signal, box::Signal, "Label34", "Сигнализация", 92, 104, 84},
        {&CB_Loop, box::Loop, "Label38", "Заворот потока", 116, 112, 108},
        {&CB_Quartz, box::Quartz, "Label35", "Кварцевый генер.", 140, 128, 132},
    };
    for (const Row& row : rows) {
        MakeLabel(GB_E1, row.label, 8, row.labelTop, row.labelName);
        *row.combo = MakeBox(GB_E1, row.box, {row.comboLeft, row.comboTop, 73, 21});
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
            KitBoxes[static_cast<size_t>(channel)] = MakeBox(box, box::Kit(channel), {32, 16 + 24 * k, 49, 21});
        }
    }
    struct PresetButton {
        QPushButton** button;
        const char* name;
        Preset preset;
        int left, width;
    };
    const PresetButton presets[] = {
        {&B_IK, "B_IK", Preset::IK, 8, 57},       {&B_VK, "B_VK", Preset::VK, 72, 57},
        {&B_IKVK, "B_IKVK", Preset::IKVK, 136, 49}, {&B_VKIK, "B_VKIK", Preset::VKIK, 192, 49},
        {&B_DKI, "B_DKI", Preset::DKI, 248, 57},  {&B_Nop, "B_Nop", Preset::None, 312, 57},
    };
    for (const PresetButton& p : presets) {
        *p.button = MakeButton(GB_Analog, vmtr::FromCp1251(RuleOf(p.preset).caption), {p.left, 240, p.width, 25}, p.name);
        connect(*p.button, &QPushButton::clicked, this, [this, preset = p.preset] { configurator_->PresetClick(preset); });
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
    CB_Connect = MakeBox(this, box::Connect, {104, 176, 73, 21});
    connect(CB_Connect, &TComboBox::ListOpening, this, [this] { configurator_->PortListOpening(); });

    B_Load = MakeButton(this, "Прочитать из файла", {8, 256, 145, 25}, "B_Load");
    B_Save = MakeButton(this, "Записать в файл", {8, 288, 145, 25}, "B_Save");
    B_Uncode = MakeButton(this, "Чтение настроек ВМТ-Р", {8, 320, 145, 25}, "B_Uncode");
    B_Prog = MakeButton(this, "Программирование ВМТ-Р", {8, 352, 145, 25}, "B_Prog");
    connect(B_Load, &QPushButton::clicked, this, [this] { configurator_->B_Load_Click(); });
    connect(B_Save, &QPushButton::clicked, this, [this] { configurator_->B_SaveClick(); });
    connect(B_Uncode, &QPushButton::clicked, this, [this] { configurator_->B_UncodeClick(); });
    connect(B_Prog, &QPushButton::clicked, this, [this] { configurator_->B_ProgClick(); });

    G_Prog = new TGauge(this, ImageSize);
    G_Prog->setObjectName("G_Prog");
    G_Prog->setGeometry(8, 384, 145, 17);

    Label40 = MakeLabel(this, "Версия", 16, 8, "Label40");
    Label40->hide();
    CB_Version = MakeBox(this, box::Version, {72, 8, 73, 21});
    CB_Version->hide();
    E_Version = new QLineEdit(this);
    E_Version->setObjectName("E_Version");
    E_Version->setGeometry(152, 8, 73, 21);
    E_Version->setEnabled(false);
    E_Version->hide();

    // Runs only while a run is armed; each tick is scheduled by the rules.
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, [this] { configurator_->Timer1_Timer(); });
}

void TForm1::SetTabOrder() {
    std::vector<QWidget*> order = {CB_Code, CB_Signal, CB_Quartz, CB_Atten, CB_Sync, CB_Loop};
    order.insert(order.end(), KitBoxes.begin(), KitBoxes.end());
    for (QWidget* w : {B_IK, B_VK, B_IKVK, B_VKIK, B_DKI, B_Nop}) order.push_back(w);
    for (QWidget* w : std::initializer_list<QWidget*>{M_Extra, B_Save, B_Load, B_Prog, B_Uncode, CB_Connect})
        order.push_back(w);
    for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// ------------------------------------------------------- what it is told

void TForm1::ShowBox(int b, int item, const std::optional<std::string>& text, size_t selectFrom) {
    std::optional<QString> shown;
    if (text) shown = vmtr::FromCp1251(*text);
    Boxes[static_cast<size_t>(b)]->Show(item, shown, static_cast<qsizetype>(selectFrom));
}

void TForm1::ShowBoxItems(int b, const std::vector<std::string>& items) {
    Boxes[static_cast<size_t>(b)]->SetItems(FromCp1251(items));
}

void TForm1::EnableBox(int b, bool enabled) { Boxes[static_cast<size_t>(b)]->setEnabled(enabled); }

void TForm1::ShowExtraLines(const std::vector<std::string>& lines) { M_Extra->setPlainText(FromCp1251(lines).join('\n')); }

std::vector<std::string> TForm1::ExtraLines() {
    std::vector<std::string> lines;
    for (const QString& line : MemoLines()) lines.push_back(ToCp1251(line));
    return lines;
}

void TForm1::ShowNoAnswer() {
    form2_.show();
    form2_.raise();
}

void TForm1::ShowError(const std::string& text) { ErrorBox(ApplicationTitle(), FromUtf8(text)); }

bool TForm1::AskYesNo(const std::string& question) { return QuestionBox(ApplicationTitle(), FromUtf8(question)); }

void TForm1::ScheduleTick(Clock::time_point due) {
    // Rounded up: a tick never comes before it is due.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    Timer1->start(static_cast<int>(std::max<long long>(0, wait)));
}

// A dialog lists its folder when it is made, so each is made on first use:
// the window starts without reading any folder.
std::optional<std::string> TForm1::ChooseFile(FileDialog kind) {
    QFileDialog*& dialog = kind == FileDialog::Save ? SaveDialog1 : OpenDialog1;
    if (!dialog)
        dialog = kind == FileDialog::Save ? MakeFileDialog(this, QFileDialog::AcceptSave, "SaveDialog1")
                                          : MakeFileDialog(this, QFileDialog::AcceptOpen, "OpenDialog1");
    const std::optional<QString> chosen = RunFileDialog(*dialog);
    if (!chosen) return std::nullopt;
    return LocalPath(*chosen);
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

}  // namespace vmtr
