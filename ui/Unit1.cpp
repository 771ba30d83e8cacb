#include "Unit1.h"

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QUrl>
#include <charconv>
#include <cmath>
#include <dirent.h>
#include <limits>

#include "Controls.h"
#include "DllTool.h"
#include "HexHelpers.h"
#include "Modal.h"
#include "RunThread.h"
#include "Sections.h"
#include "UPeInfor.h"
#include "Version.h"


using tessaly::ui::MakeButton;
using tessaly::ui::MakeControl;
using tessaly::ui::MakeGroupBox;
using tessaly::ui::MakeLabel;
using tessaly::ui::SpokenCaption;

namespace {

const QString kPathHint = QStringLiteral("(支持拖拽)");
const QString kUpIdle = QStringLiteral("检查更新(&U)");
const QString kUpBusy = QStringLiteral("正在连接服务器");
const QString kCaption = QStringLiteral("检查更新 - Tessaly");
const QString kNewerCaption = QStringLiteral("检查更新 -Tessaly");
const QString kOwnVersionText = QString::fromLatin1(tessaly::kVersionText);
constexpr int kWindowHeight = 292;

// Strips bytes up to 0x20 from both ends, as the command line and the version file want.
QByteArray TrimControls(const QByteArray& bytes) {
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && static_cast<unsigned char>(bytes.at(begin)) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(bytes.at(end - 1)) <= 0x20) --end;
    return bytes.mid(begin, end - begin);
}

// Blanks around the number, an optional sign, digits with an optional point and fraction, an
// optional exponent; nothing else.
bool ConvertFloatText(const QString& text, long double& value) {
    const QByteArray ascii = text.toLatin1();
    if (text != QString::fromLatin1(ascii)) return false;
    qsizetype i = 0;
    qsizetype end = ascii.size();
    while (i < end && ascii.at(i) == ' ') ++i;
    while (end > i && ascii.at(end - 1) == ' ') --end;
    const QByteArray number = ascii.mid(i, end - i);

    qsizetype p = 0;
    bool negative = false;
    if (p < number.size() && (number.at(p) == '+' || number.at(p) == '-')) negative = number.at(p++) == '-';
    const qsizetype mantissaStart = p;
    int digits = 0;
    while (p < number.size() && std::isdigit(static_cast<unsigned char>(number.at(p)))) ++p, ++digits;
    if (p < number.size() && number.at(p) == '.') {
        ++p;
        while (p < number.size() && std::isdigit(static_cast<unsigned char>(number.at(p)))) ++p, ++digits;
    }
    if (digits == 0) return false;
    if (p < number.size() && (number.at(p) == 'e' || number.at(p) == 'E')) {
        ++p;
        if (p < number.size() && (number.at(p) == '+' || number.at(p) == '-')) ++p;
        int expDigits = 0;
        while (p < number.size() && std::isdigit(static_cast<unsigned char>(number.at(p)))) ++p, ++expDigits;
        if (expDigits == 0) return false;
    }
    if (p != number.size()) return false;

    const char* first = number.constData() + mantissaStart;
    const char* last = number.constData() + number.size();
    long double parsed = 0;
    const auto [ptr, ec] = std::from_chars(first, last, parsed);
    if (ec != std::errc() || ptr != last) return false;
    value = negative ? -parsed : parsed;
    return true;
}

QString MarkerFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::ConfigLocation);
    if (base.isEmpty()) return {};
    return base + QStringLiteral("/Mervane/Tsly/Setting");
}

// The file dialog hands back text, in which a name that is not UTF-8 has lost its bytes (shown
// with U+FFFD). Each such component is looked up among its folder's entries; only a single entry
// that shows as exactly that text counts, anything else keeps the plain encoding.
QByteArray FileSystemBytes(const QString& path) {
    const QByteArray plain = QFile::encodeName(path);
    if (!path.startsWith(QLatin1Char('/')) || !path.contains(QChar::ReplacementCharacter)) return plain;
    QByteArray resolved;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        QByteArray entry = QFile::encodeName(part);
        if (part.contains(QChar::ReplacementCharacter)) {
            DIR* folder = opendir(resolved.isEmpty() ? "/" : resolved.constData());
            if (!folder) return plain;
            int matches = 0;
            while (const dirent* found = readdir(folder)) {
                if (QFile::decodeName(found->d_name) != part) continue;
                entry = found->d_name;
                ++matches;
            }
            closedir(folder);
            if (matches != 1) return plain;
        }
        resolved += '/' + entry;
    }
    return resolved;
}

void AttachLabel(QWidget* parent, const QString& text, QLineEdit* edit, int x, int y) {
    auto* label = MakeControl<QLabel>(parent, edit->objectName() + QStringLiteral("Label"), QRect(x, y, 66, 22), text);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setBuddy(edit);
    edit->setAccessibleName(text);
}

}  // namespace

QString SiteBaseAddress() {
    const QByteArray fromEnvironment = qgetenv("TESSALY_SITE_BASE_ADDRESS");
    QString base = fromEnvironment.isEmpty() ? QString::fromLatin1(tessaly::kSiteBaseAddressDefault)
                                             : QString::fromLocal8Bit(fromEnvironment);
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base;
}

VersionText ParseVersionText(const QByteArray& body) {
    VersionText version;
    version.shownText = QString::fromLatin1(TrimControls(body));
    version.convertedText = version.shownText;
    if (version.shownText.contains(QStringLiteral("Beta"), Qt::CaseSensitive))
        version.convertedText.remove(QStringLiteral("beta"), Qt::CaseInsensitive);
    long double value = 0;
    if (!ConvertFloatText(version.convertedText, value)) return version;
    version.ok = true;
    // Values past single precision's range turn into infinities; the comparison refuses them.
    version.value = std::fabs(value) > std::numeric_limits<float>::max()
                        ? std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(value))
                        : static_cast<float>(value);
    return version;
}

bool IsNewerVersion(float published) {
    // Single precision against the extended 1.04: a published "1.04" rounds below it.
    return static_cast<long double>(published) > tessaly::kVersionNumber;
}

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

    IdHTTP1 = new QNetworkAccessManager(this);
    IdHTTP1->setObjectName(QStringLiteral("IdHTTP1"));
    IdHTTP1->setProxy(QNetworkProxy::NoProxy);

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
        {&Btn_Up, "Btn_Up", kUpIdle, 264, 95, &TFormMain::Btn_UpClick},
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

static QList<QByteArray> EncodeArguments(const QStringList& arguments) {
    QList<QByteArray> encoded;
    for (const QString& argument : arguments) encoded.append(QFile::encodeName(argument));
    return encoded;
}

void TFormMain::SetCommandLine(const QStringList& arguments) { commandLine_ = EncodeArguments(arguments); }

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
    // Joining with single blanks rebuilds a path with blanks that arrived without quotes.
    QByteArray joined;
    for (const QByteArray& argument : arguments) joined += ' ' + argument;
    joined = TrimControls(joined);
    edtSelectFile->clear();
    SetPathBox(QFile::decodeName(joined), joined);
    if (tessaly::IsExistingRegularFile(SelectedPath())) StartRun();
}

void TFormMain::FormShow(const QStringList& arguments) { FormShow(EncodeArguments(arguments)); }

void TFormMain::StartRun() {
    RunThread->Execute(SelectedPath(), [this] { OBThread1begin(); });
}

void TFormMain::OBThread1begin() {
    Edt_Nor->clear();
    Edt_Jt->clear();
    Edt_Enter->clear();
    Edt_Py->clear();
}

void TFormMain::OBThread1Finish(const tessaly::AnalysisResult& result, const std::string& path) {
    using tessaly::ImageKind;
    if (result.kind && *result.kind != ImageKind::NotPe && result.header) {
        PeInfor->RecordedCharacteristics = result.header->characteristics;
        PeInfor->LoadSummary(*result.header);
    }
    if (result.kind) {
        const bool dll = *result.kind == ImageKind::Dll;
        Button1->setVisible(dll);
        Edt_Nor->resize(dll ? kNorNarrowWidth : kNorWideWidth, Edt_Nor->height());
    }
    const tessaly::DisplayTexts texts = tessaly::ComposeDisplayTexts(result, path);
    Edt_Nor->setText(QString::fromUtf8(texts.surfaceScan));
    Edt_Enter->setText(QString::fromUtf8(texts.entryPoint));
    Edt_Py->setText(QString::fromUtf8(texts.fileOffset));
    Edt_Jt->setText(QString::fromUtf8(texts.specificInfo));
    Edt_Filename->setText(QFile::decodeName(QByteArray::fromStdString(texts.fileName)));
    Edt_Filesize->setText(QString::fromUtf8(texts.fileSize));
    for (QLineEdit* edit : {Edt_Filename, Edt_Filesize, Edt_Nor, Edt_Jt, Edt_Enter, Edt_Py})
        edit->setCursorPosition(0);
    emit RunFinished();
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
            // The percent-encoded path keeps the file system's bytes, also those that are no UTF-8.
            const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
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
    SetPathBox(path, FileSystemBytes(path));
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
    try {
        tessaly::ListDLLExports(SelectedPath(),
                                [this](const std::string& name, std::int32_t ordinal, std::uint32_t address) {
                                    return AddExportRow(name, ordinal, address);
                                });
        SetWindowWidth(kWideWidth);
    } catch (const tessaly::DLLToolsError&) {
        // A file that cannot be listed keeps the rows it gave and the window narrow.
    } catch (const tessaly::ExportListError&) {
    }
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

TFormMain::Fetch TFormMain::Get(const QString& path) {
    QNetworkRequest request(QUrl(SiteBaseAddress() + path));
    request.setRawHeader("User-Agent", "Mozilla/3.0 (compatible; Indy Library)");
    request.setRawHeader("Accept", "text/html, */*");
    request.setRawHeader("Content-Type", "text/html");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply* reply = IdHTTP1->get(request);
    // A reply beyond the cap is no version file. The network thread stops taking in data once
    // one byte past the cap waits unread, and the reader below then ends the transfer.
    reply->setReadBufferSize(kVersionBodyLimit + 1);
    Fetch fetch;
    bool tooLarge = false;
    auto refuse = [&] {
        if (tooLarge) return;
        tooLarge = true;
        reply->abort();
    };
    auto collect = [&] {
        if (tooLarge) return;
        fetch.body += reply->read(kVersionBodyLimit + 1 - fetch.body.size());
        if (fetch.body.size() > kVersionBodyLimit) refuse();
    };
    auto checkLength = [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > kVersionBodyLimit) refuse();
    };
    QEventLoop loop;
    connect(reply, &QNetworkReply::metaDataChanged, &loop, checkLength);
    connect(reply, &QNetworkReply::readyRead, &loop, collect);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    if (!reply->isFinished()) {
        // The application is quitting under us.
        reply->abort();
        delete reply;
        return {};
    }
    if (!tooLarge) collect();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    fetch.ok = !tooLarge && reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    delete reply;
    if (!fetch.ok) fetch.body.clear();
    return fetch;
}

void TFormMain::Btn_UpClick() {
    const QString marker = MarkerFolder();
    const bool firstCheck = marker.isEmpty() || !QDir(marker).exists();
    // A marker that cannot be made only means the news page is asked for again next time.
    if (firstCheck && !marker.isEmpty()) QDir().mkpath(marker);

    if (Btn_Up->text() == kUpBusy) return;
    SetUpCaption(kUpBusy);
    repaint();

    // The window keeps handling events during the requests; a closed window ends the check.
    QPointer<TFormMain> self(this);
    auto windowGone = [&] { return !self || closed_; };

    if (firstCheck) Get(QStringLiteral("/soft/getnews.asp?soft=4"));
    if (windowGone()) return;

    const Fetch version = Get(QStringLiteral("/soft/Tsly/v.txt"));
    if (windowGone()) return;
    if (!version.ok) {
        tessaly::ui::ShowMessage(this, kCaption,
                                 QStringLiteral("错误！你尚未联网或服务器错误。如果你已经联网，请直接到官方网站下载最新版本"));
        SetUpCaption(kUpIdle);
        return;
    }

    const VersionText remote = ParseVersionText(version.body);
    if (!remote.ok) {
        SetUpCaption(kUpIdle);
        tessaly::ui::ShowApplicationError(this, QStringLiteral("'%1' is 不是一个有效的浮点值").arg(remote.convertedText));
        return;
    }
    SetUpCaption(kUpIdle);

    if (!std::isfinite(remote.value)) {
        tessaly::ui::ShowMessage(this, kCaption, QStringLiteral("比较版本时发现错误！"));
        return;
    }
    if (IsNewerVersion(remote.value)) {
        tessaly::ui::ShowMessage(this, kNewerCaption,
                                 QStringLiteral("最新版本是：") + remote.shownText + QStringLiteral(" ，你的版本是：") +
                                     kOwnVersionText + QStringLiteral("。请你访问官方网站下载最新版本。"));
        tessaly::ui::OpenUrl(QUrl(SiteBaseAddress() + QStringLiteral("/soft/tsly.html")));
    } else {
        tessaly::ui::ShowMessage(this, kCaption,
                                 QStringLiteral("最新版本是：") + remote.shownText + QStringLiteral(" ，你的版本是：") +
                                     kOwnVersionText + QStringLiteral("。你不用升级！"));
    }
}
