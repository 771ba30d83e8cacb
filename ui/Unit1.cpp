#include "Unit1.h"

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>

#include "Controls.h"
#include "base/FixedTexts.h"
#include "HexHelpers.h"
#include "IdentifyDetails.h"
#include "Modal.h"
#include "PathBytes.h"
#include "RunThread.h"
#include "Sections.h"
#include "SignatureLibraries.h"
#include "UPeInfor.h"
#include "yara/UserSignatureSet.h"
#include "Version.h"
#include "DisplayTexts.h"
#include "userdb/UserDb.h"

using tessaly::ui::MakeButton;
using tessaly::ui::MakeControl;
using tessaly::ui::MakeGroupBox;
using tessaly::ui::MakeLabel;
using tessaly::ui::SpokenCaption;

namespace {

const QString kPathHint = QStringLiteral("(支持拖拽)");
constexpr int kWindowHeight = 292;

void AttachLabel(QWidget* parent, const QString& text, QLineEdit* edit, int x, int y) {
    auto* label = MakeControl<QLabel>(parent, edit->objectName() + QStringLiteral("Label"), QRect(x, y, 66, 22), text);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setBuddy(edit);
    edit->setAccessibleName(text);
}

}  // namespace

static void LoadSkinResources() { Q_INIT_RESOURCE(tessaly); }

TFormMain::TFormMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("FormMain"));
    const QString title = QStringLiteral("Tessaly v") + QString::fromLatin1(tessaly::kVersionText);
    setWindowTitle(title);
    setAccessibleName(title);
    LoadSkinResources();
    BuildControls();

    FormCreate();

    RunThread = new OBThread1(this);
    RunThread->setObjectName(QStringLiteral("OBThread1"));
    connect(RunThread, &OBThread1::Finish, this, &TFormMain::OBThread1Finish);
    BuildIdentifyMenu();

    IdHTTP1 = new QNetworkAccessManager(this);
    IdHTTP1->setObjectName(QStringLiteral("IdHTTP1"));
    IdHTTP1->setProxy(QNetworkProxy::NoProxy);
    updateCheck_ = new tessaly::ui::UpdateCheck(
        this, IdHTTP1, [this](const QString& caption) { SetUpCaption(caption); }, [this] { return closed_; });

    PeInfor = new TPeInfor(this);
    PeInfor->hide();

    Btn_Browse->setFocus();
}

TFormMain::~TFormMain() { FormDestroy(); }

void TFormMain::FormCreate() {
    // The engine's signature and family tables are constant data: nothing to build here.
    SetWindowWidth(kNarrowWidth);
    setAcceptDrops(true);
}

void TFormMain::FormDestroy() { setAcceptDrops(false); }

void TFormMain::BuildControls() {
    // The skin covers this client area only, so dialogs parented to the window keep their look.
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("SkinClient"));
    client->setGeometry(0, 0, kWideWidth, kWindowHeight);
    QFile skin(QStringLiteral(":/tessaly/skin.qss"));
    if (skin.open(QIODevice::ReadOnly)) client->setStyleSheet(QString::fromUtf8(skin.readAll()));

    edtSelectFile = MakeControl<QLineEdit>(client, "edtSelectFile", QRect(8, 10, 272, 24), kPathHint);
    edtSelectFile->setAccessibleName(QStringLiteral("文件路径"));
    edtSelectFile->setAcceptDrops(false);  // a dropped file goes to the window, not into the text
    SetPathBoxColour(false);
    connect(edtSelectFile, &QLineEdit::textChanged, this, &TFormMain::edtSelectFileChange);

    Btn_Browse = MakeButton(client, "Btn_Browse", QStringLiteral("浏览(&B)"), QRect(286, 9, 73, 26));
    connect(Btn_Browse, &QPushButton::clicked, this, &TFormMain::Btn_BrowseClick);

    GroupBox1 = MakeGroupBox(client, "GroupBox1", QStringLiteral("信息"), QRect(8, 42, 351, 196));

    const struct {
        QLineEdit** edit;
        const char* name;
        QString label;
    } fields[] = {
        {&Edt_Filename, "Edt_Filename", QStringLiteral("文件名:")},
        {&Edt_Filesize, "Edt_Filesize", QStringLiteral("文件大小:")},
        {&Edt_Nor, "Edt_Nor", QStringLiteral("表层扫描:")},
        {&Edt_Jt, "Edt_Jt", QStringLiteral("具体信息:")},
        {&Edt_Enter, "Edt_Enter", QStringLiteral("入口点:")},
        {&Edt_Py, "Edt_Py", QStringLiteral("文件偏移:")},
    };
    int y = 24;
    for (const auto& field : fields) {
        auto* edit = MakeControl<QLineEdit>(GroupBox1, field.name, QRect(86, y, kNorWideWidth, 24));
        edit->setAcceptDrops(false);
        AttachLabel(GroupBox1, field.label, edit, 10, y + 1);
        *field.edit = edit;
        y += 28;
    }

    Button1 = MakeButton(GroupBox1, "Button1", QStringLiteral("查看(&E)"),
                         QRect(86 + kNorNarrowWidth + 6, Edt_Nor->y() - 1, kNorWideWidth - kNorNarrowWidth - 6, 26));
    Button1->hide();
    connect(Button1, &QPushButton::clicked, this, &TFormMain::Button1Click);

    Bevel1 = MakeControl<QFrame>(client, "Bevel1", QRect(8, 244, 351, 4));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Raised);

    Label5 = MakeLabel(client, "Label5", QStringLiteral("官方网站"), QRect(10, 256, 60, 26));
    Label5->setCursor(Qt::PointingHandCursor);
    Label5->setTextInteractionFlags(Qt::NoTextInteraction);
    Label5->installEventFilter(this);
    SetLabel5Colour(false);

    const struct {
        QPushButton** button;
        const char* name;
        QString caption;
        int x;
        int width;
        void (TFormMain::*handler)();
    } buttons[] = {
        {&Btn_PE, "Btn_PE", QStringLiteral("PE详情(&I)"), 76, 86, &TFormMain::Btn_PEClick},
        {&Btn_Section, "Btn_Section", QStringLiteral("查看区段(&S)"), 166, 94, &TFormMain::Btn_SectionClick},
        {&Btn_Up, "Btn_Up", tessaly::ui::UpdateCheck::IdleCaption(), 264, 95, &TFormMain::Btn_UpClick},
    };
    for (const auto& b : buttons) {
        QPushButton* button = MakeButton(client, b.name, b.caption, QRect(b.x, 256, b.width, 26));
        connect(button, &QPushButton::clicked, this, b.handler);
        *b.button = button;
    }

    // The export panel sits right of the narrow width and shows once the window widens.
    ListView = MakeControl<QTreeWidget>(client, "ListView", QRect(kNarrowWidth + 2, 10, 258, 272));
    ListView->setColumnCount(3);
    ListView->setHeaderLabels({QStringLiteral("序列"), QStringLiteral("地址"), QStringLiteral("名称")});
    ListView->setRootIsDecorated(false);
    ListView->setUniformRowHeights(true);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setColumnWidth(0, 44);
    ListView->setColumnWidth(1, 76);
    ListView->setAccessibleName(QStringLiteral("导出函数"));

    Button2 = MakeButton(client, "Button2", QStringLiteral("<"), QRect(kNarrowWidth + 264, 10, 24, 272));
    Button2->setAccessibleDescription(QStringLiteral("关闭导出列表"));
    connect(Button2, &QPushButton::clicked, this, &TFormMain::Button2Click);

    OD = new QFileDialog(this);
    OD->setObjectName(QStringLiteral("OD"));
    OD->setFileMode(QFileDialog::AnyFile);
    OD->setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's own dialog honours HideNameFilterDetails, so the captions read as designed while the
    // trailing pattern lists (space-separated, "*" for all files) do the filtering.
    OD->setOption(QFileDialog::DontUseNativeDialog);
    OD->setOption(QFileDialog::HideNameFilterDetails);
    OD->setNameFilters({QStringLiteral("所有文件(*.*) (*)"),
                        QStringLiteral("PE文件(*.exe;*.dll;*.ocx) (*.exe *.dll *.ocx)")});
}

void TFormMain::BuildIdentifyMenu() {
    IdentifyMenu = new QMenu(this);
    IdentifyMenu->setObjectName(QStringLiteral("IdentifyMenu"));
    IdentifyDetailsAction = IdentifyMenu->addAction(QStringLiteral("识别详情…"));
    IdentifyDetailsAction->setObjectName(QStringLiteral("IdentifyDetailsAction"));
    connect(IdentifyDetailsAction, &QAction::triggered, this, &TFormMain::IdentifyDetailsClick);
    ExtendedIdentifyAction = IdentifyMenu->addAction(QStringLiteral("扩展识别"));
    ExtendedIdentifyAction->setObjectName(QStringLiteral("ExtendedIdentifyAction"));
    ExtendedIdentifyAction->setCheckable(true);
    ExtendedIdentifyAction->setChecked(tessaly::ui::ExtendedIdentificationSetting());
    RunThread->SetIdentifyInRun(ExtendedIdentifyAction->isChecked());
    connect(ExtendedIdentifyAction, &QAction::toggled, this, &TFormMain::ExtendedIdentifyToggle);
    SignatureLibrariesAction = IdentifyMenu->addAction(QStringLiteral("签名库…"));
    SignatureLibrariesAction->setObjectName(QStringLiteral("SignatureLibrariesAction"));
    connect(SignatureLibrariesAction, &QAction::triggered, this, &TFormMain::SignatureLibrariesClick);

    // The fields keep their own edit menu; the identification actions come below it.
    for (QLineEdit* field : {Edt_Filename, Edt_Filesize, Edt_Nor, Edt_Jt, Edt_Enter, Edt_Py}) {
        field->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(field, &QWidget::customContextMenuRequested, this, [this, field](const QPoint& pos) {
            QMenu* menu = CreateFieldMenu(field);
            menu->addAction(SignatureLibrariesAction);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(field->mapToGlobal(pos));
        });
    }

    IdentifyMenuShortcut = new QAction(this);
    IdentifyMenuShortcut->setObjectName(QStringLiteral("IdentifyMenuShortcut"));
    IdentifyMenuShortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    IdentifyMenuShortcut->setShortcutContext(Qt::WindowShortcut);
    addAction(IdentifyMenuShortcut);
    connect(IdentifyMenuShortcut, &QAction::triggered, this, [this] {
        IdentifyMenu->popup(GroupBox1->mapToGlobal(QPoint(Edt_Jt->x(), Edt_Jt->y() + Edt_Jt->height())));
        // Ctrl+D, Enter opens the details.
        IdentifyMenu->setActiveAction(IdentifyDetailsAction);
    });
}

QMenu* TFormMain::CreateFieldMenu(QLineEdit* field) {
    QMenu* menu = field->createStandardContextMenu();
    menu->addSeparator();
    menu->addAction(IdentifyDetailsAction);
    menu->addAction(ExtendedIdentifyAction);
    return menu;
}

void TFormMain::IdentifyDetailsClick() {
    const std::string path = SelectedPath();
    if (!tessaly::IsExistingRegularFile(path)) {
        tessaly::ui::ShowMessage(this, QStringLiteral("识别详情"), QStringLiteral("请先选择文件"));
        return;
    }
    TIdentifyDetailsFrm dlg(path, this, LoadedUserSignatures());
    tessaly::ui::ShowModal(dlg);
}

void TFormMain::SignatureLibrariesClick() {
    TSignatureLibrariesFrm dlg(this);
    if (tessaly::ui::ShowModal(dlg) != QDialog::Accepted) return;
    // Read the databases again even when the list is the same: their contents may have changed.
    userSignatures_.reset();
    // The six fields use the databases only with 扩展识别 on.
    if (ExtendedIdentifyAction->isChecked()) RerunShownFile();
}

void TFormMain::ExtendedIdentifyToggle(bool on) {
    tessaly::ui::SetExtendedIdentificationSetting(on);
    RunThread->SetIdentifyInRun(on);
    RerunShownFile();
}

void TFormMain::SetWindowWidth(int width) { setFixedSize(width, kWindowHeight); }

void TFormMain::SetPathBoxColour(bool black) {
    edtSelectFile->setStyleSheet(black ? QStringLiteral("color: rgb(0, 0, 0);")
                                       : QStringLiteral("color: rgb(128, 128, 128);"));
}

void TFormMain::SetLabel5Colour(bool hovered) {
    label5Hovered_ = hovered;
    Label5->setStyleSheet(hovered ? QStringLiteral("color: rgb(0, 0, 255); text-decoration: underline;")
                                  : QStringLiteral("color: rgb(128, 128, 128); text-decoration: underline;"));
}

bool TFormMain::RunActive() const { return RunThread->Active(); }

void TFormMain::SetPathBox(const QString& shown, const QByteArray& path) {
    pathBoxShown_ = shown;
    pathBoxBytes_ = path;
    edtSelectFile->setText(shown);
}

std::string TFormMain::SelectedPath() const {
    const QString text = edtSelectFile->text();
    if (text == pathBoxShown_) return pathBoxBytes_.toStdString();
    return EncodePath(text);
}

void TFormMain::SetCommandLine(const QStringList& arguments) { commandLine_ = tessaly::ui::EncodeArguments(arguments); }

void TFormMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    closed_ = false;
    if (shownOnce_) return;
    shownOnce_ = true;
    Btn_Browse->setFocus();
    if (!commandLine_.isEmpty()) FormShow(commandLine_);
}

void TFormMain::FormShow(const QList<QByteArray>& arguments) {
    if (arguments.isEmpty()) return;
    const QByteArray joined = tessaly::ui::JoinArguments(arguments);
    edtSelectFile->clear();
    SetPathBox(QFile::decodeName(joined), joined);
    if (tessaly::IsExistingRegularFile(SelectedPath())) StartRun();
}

void TFormMain::FormShow(const QStringList& arguments) { FormShow(tessaly::ui::EncodeArguments(arguments)); }

void TFormMain::StartRun() { StartRunOn(SelectedPath()); }

void TFormMain::StartRunOn(const std::string& path) {
    // Only the worker opens the inspected file. Files that cannot be read and malformed entries
    // are left out (签名库 and 识别详情 name them).
    if (ExtendedIdentifyAction->isChecked()) LoadedUserSignatures();
    RunThread->SetUserSignaturesInRun(ExtendedIdentifyAction->isChecked() ? runSignatures_ : nullptr);
    RunThread->Execute(path, [this] { OBThread1begin(); });
}

std::shared_ptr<const tessaly::UserSignatures> TFormMain::LoadedUserSignatures() {
    // Parsed and compiled here once and kept until 签名库 changes.
    const SignatureLibraryFiles files = LoadSignatureLibraries();
    if (!userSignatures_ || files != userSignatureFiles_) {
        std::vector<std::string> userdb, yara;
        for (const QString& file : files.userdb) userdb.push_back(EncodePath(file));
        for (const QString& file : files.yara) yara.push_back(EncodePath(file));
        auto loaded = std::make_shared<const tessaly::UserSignatures>(tessaly::LoadUserSignatures(userdb, yara));
        runSignatures_ = std::make_shared<const tessaly::UserSignatures>(loaded->databasesOnly());
        userSignatures_ = std::move(loaded);
        userSignatureFiles_ = files;
    }
    return userSignatures_;
}

void TFormMain::RerunShownFile() {
    if (shownPath_.empty()) return;
    // A run under way shows the old settings: run again once it has finished.
    if (RunThread->Active()) {
        rerunPending_ = true;
        return;
    }
    if (tessaly::IsExistingRegularFile(shownPath_)) StartRunOn(shownPath_);
}

void TFormMain::OBThread1begin() {
    Edt_Nor->clear();
    Edt_Jt->clear();
    Edt_Enter->clear();
    Edt_Py->clear();
}

void TFormMain::OBThread1Finish(const tessaly::FileReport& report, const std::string& path) {
    using tessaly::ImageKind;
    const tessaly::AnalysisResult& result = report.result;
    if (result.kind && *result.kind != ImageKind::NotPe && result.header) {
        PeInfor->RecordedCharacteristics = result.header->characteristics;
        PeInfor->LoadSummary(*result.header);
    }
    if (result.kind) {
        const bool dll = *result.kind == ImageKind::Dll;
        Button1->setVisible(dll);
        Edt_Nor->resize(dll ? kNorNarrowWidth : kNorWideWidth, Edt_Nor->height());
    }
    tessaly::DisplayOptions display;
    display.extendedIdentification = ExtendedIdentifyAction->isChecked() && report.identification.has_value();
    const tessaly::DisplayTexts texts = tessaly::ComposeDisplayTexts(report, path, display);
    Edt_Nor->setText(QString::fromUtf8(texts.surfaceScan));
    Edt_Enter->setText(QString::fromUtf8(texts.entryPoint));
    Edt_Py->setText(QString::fromUtf8(texts.fileOffset));
    Edt_Jt->setText(QString::fromUtf8(texts.specificInfo));
    Edt_Filename->setText(QFile::decodeName(QByteArray::fromStdString(texts.fileName)));
    Edt_Filesize->setText(QString::fromUtf8(texts.fileSize));
    for (QLineEdit* edit : {Edt_Filename, Edt_Filesize, Edt_Nor, Edt_Jt, Edt_Enter, Edt_Py})
        edit->setCursorPosition(0);
    shownPath_ = path;
    emit RunFinished();
    if (rerunPending_) {
        rerunPending_ = false;
        RerunShownFile();
    }
}

bool TFormMain::DropFile(const QString& path) { return DropFile(path, QFile::encodeName(path)); }

bool TFormMain::DropFile(const QString& shown, const QByteArray& path) {
    if (path.isEmpty() || !tessaly::IsExistingRegularFile(path.toStdString())) return false;
    SetPathBox(shown, path);
    StartRun();
    return true;
}

void TFormMain::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TFormMain::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first item counts; the rest of a multiple drop is ignored.
    if (!urls.isEmpty() && urls.first().isLocalFile()) {
        const QUrl& url = urls.first();
        if (url.host().isEmpty()) {
            const QByteArray path = tessaly::ui::DroppedPathBytes(url);
            DropFile(QFile::decodeName(path), path);
        } else {
            DropFile(url.toLocalFile());
        }
    }
    event->acceptProposedAction();
}

void TFormMain::Btn_BrowseClick() {
    if (tessaly::ui::ShowModal(*OD) != QDialog::Accepted) return;
    const QStringList chosen = OD->selectedFiles();
    if (chosen.isEmpty()) return;
    const QString path = QDir::toNativeSeparators(chosen.first());
    SetPathBox(path, tessaly::ui::FileSystemBytes(path));
    StartRun();
}

void TFormMain::edtSelectFileChange() {
    if (pathBoxBlack_) return;
    pathBoxBlack_ = true;
    SetPathBoxColour(true);
}

void TFormMain::Btn_PEClick() { tessaly::ui::ShowModal(*PeInfor); }

void TFormMain::Btn_SectionClick() {
    const std::string path = SelectedPath();
    if (!tessaly::IsExistingRegularFile(path)) return;
    TSectionsFrm dlg(path, this);
    tessaly::ui::ShowModal(dlg);
}

void TFormMain::Button1Click() {
    ListView->clear();
    // The listing the CLI gives, read here on the user's click (the file is opened for it).
    tessaly::AnalysisRequest request;
    request.exports = true;
    const tessaly::FileReport report = tessaly::AnalysePath(SelectedPath(), request, tessaly::ReadMode::OpenOnce);
    if (!report.exports) return;
    for (const tessaly::ExportRow& row : report.exports->rows) AddExportRow(row.name, row.ordinal, row.address);
    // A file that cannot be listed keeps the rows it gave and the window narrow.
    if (report.exports->error.empty()) SetWindowWidth(kWideWidth);
}

bool TFormMain::AddExportRow(const std::string& name, std::int32_t ordinal, std::uint32_t address) {
    auto* row = new QTreeWidgetItem(ListView);
    row->setText(0, QString::number(ordinal));
    row->setText(1, tessaly::ui::HexText8(address));
    row->setText(2, QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    return true;
}

void TFormMain::Button2Click() { SetWindowWidth(kNarrowWidth); }

void TFormMain::Label5MouseEnter() { SetLabel5Colour(true); }

void TFormMain::Label5MouseLeave() { SetLabel5Colour(false); }

void TFormMain::Label5Click() { tessaly::ui::OpenUrl(QUrl(SiteBaseAddress() + QStringLiteral("/soft"))); }

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Label5) {
        switch (event->type()) {
        case QEvent::Enter: Label5MouseEnter(); break;
        case QEvent::Leave: Label5MouseLeave(); break;
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && Label5->rect().contains(mouse->position().toPoint()))
                Label5Click();
            break;
        }
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFormMain::SetUpCaption(const QString& caption) {
    Btn_Up->setText(caption);
    Btn_Up->setAccessibleName(SpokenCaption(caption));
}

void TFormMain::closeEvent(QCloseEvent* event) {
    closed_ = true;
    QWidget::closeEvent(event);
}

void TFormMain::Btn_UpClick() { updateCheck_->Run(Btn_Up->text()); }
