#include "IdentifyDetails.h"

#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTreeWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <string_view>

#include "Controls.h"
#include "io/ByteSource.h"
#include "HexHelpers.h"
#include "Modal.h"
#include "RunThread.h"
#include "DisplayTexts.h"
#include "Settings.h"
#include "SignatureLibraries.h"
#include "texts/FactTexts.h"

using tessaly::ui::MakeButton;
using tessaly::ui::MakeControl;
using tessaly::ui::MakeGroupBox;
using tessaly::ui::MakeLabel;

namespace tessaly::ui {

bool ExtendedIdentificationSetting() { return settings::ExtendedIdentification(); }

void SetExtendedIdentificationSetting(bool on) { settings::SetExtendedIdentification(on); }

QString FindingTypeCaption(tessaly::FindingType type) { return QString::fromUtf8(tessaly::FindingTypeLabel(type)); }

QString OverlayKindCaption(tessaly::OverlayKind kind) {
    using tessaly::OverlayKind;
    switch (kind) {
        case OverlayKind::AppendedData: return QStringLiteral("附加数据");
        case OverlayKind::SymbolTable: return QStringLiteral("COFF 符号表");
        case OverlayKind::CertificateTable: return QStringLiteral("证书表");
        case OverlayKind::DataAfterCertificate: return QStringLiteral("证书后的附加数据");
    }
    return QString::fromLatin1(tessaly::OverlayKindName(kind));
}

QString ProblemCaption(const tessaly::SignatureProblem& problem) {
    using Kind = tessaly::SignatureProblem::Kind;
    const QString file = QFile::decodeName(QByteArray::fromStdString(problem.file));
    switch (problem.kind) {
        case Kind::Unreadable: return file + QStringLiteral("：无法读取");
        case Kind::Directory: return file + QStringLiteral("：是一个目录");
        case Kind::NoEntries: return file + QStringLiteral("：没有签名条目（不是 PEiD 格式的签名库？）");
        case Kind::MoreDiagnostics: return file + QStringLiteral("：另有 %1 条").arg(problem.count);
        // The parser's and libyara's own messages, with the line they name.
        case Kind::Skipped:
        case Kind::RulesError:
        case Kind::Warning: break;
    }
    return QString::fromLocal8Bit(problem.text);
}

QString ScanFailureCaption(const tessaly::YaraFailure& failure) {
    // YaraScan's words for a scan that failed.
    static const std::pair<std::string_view, QString> kScanErrors[] = {
        {"timeout", QStringLiteral("超时")},
        {"cannot be read", QStringLiteral("无法读取")},
        {"cannot be opened", QStringLiteral("无法打开")},
        {"cannot be mapped", QStringLiteral("无法映射")},
        {"out of memory", QStringLiteral("内存不足")},
        {"corrupt compiled rules", QStringLiteral("已编译的规则已损坏")},
        {"compiled rules of another YARA version", QStringLiteral("由其他版本的 YARA 编译的规则")},
        {"the file changed while it was scanned", QStringLiteral("扫描时文件被改动")},
        {"too many matches of one string", QStringLiteral("单个字符串的匹配过多")},
    };
    QString shown = QString::fromLocal8Bit(failure.error);
    for (const auto& [english, chinese] : kScanErrors)
        if (failure.error == english) shown = chinese;
    return QFile::decodeName(QByteArray::fromStdString(failure.file)) + QStringLiteral("：扫描失败：") + shown;
}

QString ListText(const QTreeWidget* list) {
    QStringList lines;
    QStringList header;
    for (int c = 0; c < list->columnCount(); ++c) header.append(list->headerItem()->text(c));
    lines.append(header.join(QLatin1Char('\t')));
    const std::function<void(const QTreeWidgetItem*, int)> add = [&](const QTreeWidgetItem* item, int depth) {
        QStringList cells;
        for (int c = 0; c < list->columnCount(); ++c) cells.append(item->text(c));
        lines.append(QString(depth * 2, QLatin1Char(' ')) + cells.join(QLatin1Char('\t')));
        for (int i = 0; i < item->childCount(); ++i) add(item->child(i), depth + 1);
    };
    for (int i = 0; i < list->topLevelItemCount(); ++i) add(list->topLevelItem(i), 0);
    return lines.join(QLatin1Char('\n'));
}

void AddCopyActions(QTreeWidget* list) {
    auto* copyValue = new QAction(QStringLiteral("复制值"), list);
    copyValue->setObjectName(QStringLiteral("CopyValueAction"));
    copyValue->setShortcut(QKeySequence::Copy);
    copyValue->setShortcutContext(Qt::WidgetShortcut);
    auto* copyAll = new QAction(QStringLiteral("复制全部"), list);
    copyAll->setObjectName(QStringLiteral("CopyAllAction"));
    list->addAction(copyValue);
    list->addAction(copyAll);
    QObject::connect(copyValue, &QAction::triggered, list, [list] {
        const int column = std::max(0, list->currentColumn());
        QList<QTreeWidgetItem*> rows = list->selectedItems();
        if (rows.size() <= 1) rows = {list->currentItem()};
        QStringList values;
        for (const QTreeWidgetItem* row : rows)
            if (row) values.append(row->text(column));
        if (!values.isEmpty()) QApplication::clipboard()->setText(values.join(QLatin1Char('\n')));
    });
    QObject::connect(copyAll, &QAction::triggered, list, [list] { QApplication::clipboard()->setText(ListText(list)); });
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list, &QWidget::customContextMenuRequested, list, [list, copyValue, copyAll](const QPoint& at) {
        // The cell under the pointer is the one 复制值 copies.
        if (QTreeWidgetItem* item = list->itemAt(at)) {
            const int column = list->columnAt(at.x());
            list->setCurrentItem(item, column < 0 ? 0 : column);
        }
        copyValue->setEnabled(list->currentItem() != nullptr);
        copyAll->setEnabled(list->topLevelItemCount() > 0);
        QMenu menu(list);
        menu.addAction(copyValue);
        menu.addAction(copyAll);
        menu.exec(list->viewport()->mapToGlobal(at));
    });
}

}  // namespace tessaly::ui

namespace {

const QString kBusyText = QStringLiteral("正在识别…");
const QString kNoneText = QStringLiteral("无");
const QString kFailedText = QStringLiteral("读取失败：");

// Why a file has no facts of its image.
QString MissingText(tessaly::FileKind kind) {
    switch (kind) {
        case tessaly::FileKind::Missing: return QStringLiteral("文件不存在");
        case tessaly::FileKind::Unreadable: return QStringLiteral("无法读取此文件");
        case tessaly::FileKind::NotPe: return QStringLiteral("不是 PE 映像");
        case tessaly::FileKind::Dll:
        case tessaly::FileKind::Exe: break;
    }
    return QStringLiteral("未读取");
}
constexpr std::size_t kCurvePoints = 512;

// Low entropy blue, compressed or encrypted data red.
QColor EntropyColour(double entropy) {
    const double t = std::clamp(entropy / 8.0, 0.0, 1.0);
    return QColor::fromHsvF(static_cast<float>((1.0 - t) * 0.66), 0.75f, 0.9f);
}

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Names from the file: valid UTF-8 as it is, other bytes one character each.
QString FileText(const std::string& text) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (decoder.hasError()) return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    return decoded;
}

QTreeWidgetItem* AddRow(QTreeWidget* list, QTreeWidgetItem* parent, const QStringList& texts) {
    auto* row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(list);
    for (int i = 0; i < texts.size(); ++i) {
        row->setText(i, texts[i]);
        row->setToolTip(i, texts[i]);
    }
    return row;
}

QString Hex(std::uint64_t value, int digits) {
    return QStringLiteral("0x") + QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

// A list of plain-text rows that the user can select but not edit.
QTreeWidget* MakeList(QWidget* parent, QAnyStringView name, const QRect& geometry, const QString& spoken,
                      const QStringList& columns, const QList<int>& widths) {
    auto* list = MakeControl<QTreeWidget>(parent, name, geometry);
    list->setAccessibleName(spoken);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setHeaderLabels(columns);
    for (int i = 0; i < widths.size(); ++i) list->setColumnWidth(i, widths[i]);
    return list;
}

QLabel* MakeValueLabel(QWidget* parent, QAnyStringView name, const QRect& geometry, const QString& spoken) {
    auto* label = MakeControl<QLabel>(parent, name, geometry, kBusyText);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setAccessibleName(spoken);
    return label;
}

}  // namespace

namespace {

// A page of the tab widget: a status line above a tree of plain-text rows, both as wide as the
// page and the tree as tall as it can be.
QTreeWidget* MakeFactsPage(QTabWidget* tabs, QAnyStringView name, const QString& title, QLabel** label,
                           const QStringList& columns, const QList<int>& widths, bool nested = true) {
    auto* page = new QWidget(tabs);
    page->setObjectName(QStringLiteral("%1Page").arg(name.toString()));
    *label = MakeValueLabel(page, QStringLiteral("%1Label").arg(name.toString()), QRect(6, 6, 566, 18), title);
    (*label)->setWordWrap(true);
    auto* list = MakeList(page, QStringLiteral("%1List").arg(name.toString()), QRect(6, 28, 566, 332), title, columns,
                          widths);
    // Functions under their DLL, signers' fields under the signer.
    list->setRootIsDecorated(nested);
    list->setItemsExpandable(nested);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(*label);
    layout->addWidget(list, 1);
    tabs->addTab(page, title);
    return list;
}

// The worker's own copy of each part it read, waiting for the user-interface thread; the
// dialog takes them on a timer, so a worker outliving the dialog reaches only this.
using Shown = std::function<void(TIdentifyDetailsFrm&)>;

}  // namespace

struct DetailsFeed {
    std::mutex mutex;
    std::vector<Shown> waiting;
    std::atomic<std::uint64_t> done{0}, total{0};
    void post(Shown shown) {
        const std::lock_guard<std::mutex> lock(mutex);
        waiting.push_back(std::move(shown));
    }
    std::vector<Shown> take() {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(waiting, {});
    }
};

namespace {

// Hands each part of the facts to the feed as ReadAll finishes it: a copy of that part only.
class FeedObserver final : public tessaly::facts::FactsObserver {
public:
    explicit FeedObserver(std::shared_ptr<DetailsFeed> feed) : feed_(std::move(feed)) {}
    void partRead(const tessaly::facts::Facts& facts, tessaly::facts::FactsPart part) override {
        using Part = tessaly::facts::FactsPart;
        tessaly::facts::Facts one;
        switch (part) {
            case Part::Imports: one.imports = facts.imports; break;
            case Part::Resources: one.resources = facts.resources; break;
            case Part::DebugInfo: one.debugInfo = facts.debugInfo; break;
            case Part::Signature: one.signature = facts.signature; break;
            case Part::Hashes: one.hashes = facts.hashes; break;
            case Part::Entropy: one.entropy = facts.entropy; break;
            case Part::EntropyCurve: one.entropyCurve = facts.entropyCurve; break;
            case Part::Mitigations: one.mitigations = facts.mitigations; break;
            case Part::Anomalies: one.anomalies = facts.anomalies; break;
            case Part::Similarity: return;
            case Part::ResourceEntries: one.resourceEntries = facts.resourceEntries; break;
        }
        feed_->post([one = std::move(one), part](TIdentifyDetailsFrm& dialog) { dialog.ShowPart(one, part); });
    }
    void streamed(std::uint64_t done, std::uint64_t total) override {
        feed_->total.store(total, std::memory_order_relaxed);
        feed_->done.store(done, std::memory_order_relaxed);
    }

private:
    std::shared_ptr<DetailsFeed> feed_;
};

}  // namespace

TIdentifyDetailsFrm::TIdentifyDetailsFrm(const std::string& path, QWidget* parent,
                                         std::shared_ptr<const tessaly::UserSignatures> signatures)
    : QDialog(parent), signatures_(std::move(signatures)), feed_(std::make_shared<DetailsFeed>()) {
    tessaly::ui::SetUpDialog(*this, "IdentifyDetailsFrm", QStringLiteral("识别详情"), tessaly::ui::SongtiFont(),
                             QSize(600, 444));
    // Long paths, signer names and import lists want room: the dialog grows with its layouts.
    setMinimumSize(600, 444);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setSizeGripEnabled(true);

    Tabs = MakeControl<QTabWidget>(this, "Tabs", QRect(6, 6, 588, 398));
    Tabs->setAccessibleName(QStringLiteral("识别详情"));
    auto* page = new QWidget(Tabs);
    page->setObjectName(QStringLiteral("IdentifyPage"));
    Tabs->addTab(page, QStringLiteral("识别"));

    StatusLabel = MakeValueLabel(page, "StatusLabel", QRect(6, 6, 566, 18), QStringLiteral("状态"));
    StatusLabel->setWordWrap(true);
    FindingList = MakeList(page, "FindingList", QRect(6, 28, 566, 150), QStringLiteral("识别结果"),
                           {QStringLiteral("类型"), QStringLiteral("名称"), QStringLiteral("版本"), QStringLiteral("依据")},
                           {70, 110, 90});

    auto* overlayCaption = MakeLabel(page, "OverlayCaption", QStringLiteral("附加数据:"), QRect(6, 186, 70, 18));
    OverlayLabel = MakeValueLabel(page, "OverlayLabel", QRect(78, 186, 300, 18), QStringLiteral("附加数据"));
    OverlayKindLabel = MakeValueLabel(page, "OverlayKindLabel", QRect(382, 186, 190, 18), QStringLiteral("附加数据类型"));
    overlayCaption->setTextFormat(Qt::PlainText);
    overlayCaption->setBuddy(OverlayLabel);

    QGroupBox* richBox = MakeGroupBox(page, "RichBox", QStringLiteral("Rich 头"), QRect(6, 210, 566, 150));
    RichLabel = MakeValueLabel(richBox, "RichLabel", QRect(10, 20, 546, 18), QStringLiteral("Rich 头"));
    RichList = MakeList(richBox, "RichList", QRect(10, 42, 546, 100), QStringLiteral("Rich 头工具"),
                        {QStringLiteral("产品编号"), QStringLiteral("工具"), QStringLiteral("生成号"),
                         QStringLiteral("数量")},
                        {110, 150, 90});
    auto* richLayout = new QVBoxLayout(richBox);
    richLayout->addWidget(RichLabel);
    richLayout->addWidget(RichList, 1);
    auto* overlayRow = new QHBoxLayout;
    overlayRow->addWidget(overlayCaption);
    overlayRow->addWidget(OverlayLabel, 3);
    overlayRow->addWidget(OverlayKindLabel, 2);
    auto* identifyLayout = new QVBoxLayout(page);
    identifyLayout->setContentsMargins(6, 6, 6, 6);
    identifyLayout->addWidget(StatusLabel);
    identifyLayout->addWidget(FindingList, 3);
    identifyLayout->addLayout(overlayRow);
    identifyLayout->addWidget(richBox, 2);

    ImportList = MakeFactsPage(Tabs, "Import", QStringLiteral("导入"), &ImportLabel,
                               {QStringLiteral("DLL / 函数"), QStringLiteral("函数数 / 序号"), QStringLiteral("说明")},
                               {300, 110});
    VersionList = MakeFactsPage(Tabs, "Version", QStringLiteral("版本信息"), &VersionLabel,
                                {QStringLiteral("项目"), QStringLiteral("值")}, {200});
    DebugList = MakeFactsPage(Tabs, "Debug", QStringLiteral("调试信息"), &DebugLabel,
                              {QStringLiteral("项目"), QStringLiteral("值")}, {160});
    SignatureList = MakeFactsPage(Tabs, "Signature", QStringLiteral("数字签名"), &SignatureLabel,
                                  {QStringLiteral("项目"), QStringLiteral("值")}, {160});
    HashList = MakeFactsPage(Tabs, "Hash", QStringLiteral("哈希"), &HashLabel,
                             {QStringLiteral("算法"), QStringLiteral("值")}, {100}, false);
    EntropyList = MakeFactsPage(Tabs, "Entropy", QStringLiteral("熵"), &EntropyLabel,
                                {QStringLiteral("区段"), QStringLiteral("原始大小"), QStringLiteral("熵"),
                                 QStringLiteral("可执行")},
                                {160, 110, 90}, false);
    EntropyChart = new EntropyPicture(EntropyList->parentWidget());
    EntropyChart->setObjectName(QStringLiteral("EntropyChart"));
    EntropyChart->setAccessibleName(QStringLiteral("熵图"));
    EntropyChart->setMinimumHeight(150);
    static_cast<QVBoxLayout*>(EntropyList->parentWidget()->layout())->addWidget(EntropyChart, 1);
    MitigationList = MakeFactsPage(Tabs, "Mitigation", QStringLiteral("安全特性"), &MitigationLabel,
                                   {QStringLiteral("特性"), QStringLiteral("有无")}, {260}, false);
    AnomalyList = MakeFactsPage(Tabs, "Anomaly", QStringLiteral("异常"), &AnomalyLabel,
                                {QStringLiteral("异常"), QStringLiteral("依据")}, {200});
    ResourceList = MakeFactsPage(Tabs, "Resource", QStringLiteral("资源"), &ResourceLabel,
                                 {QStringLiteral("类型"), QStringLiteral("名称"), QStringLiteral("语言"),
                                  QStringLiteral("大小"), QStringLiteral("文件偏移"), QStringLiteral("内容"),
                                  QStringLiteral("熵")},
                                 {90, 90, 50, 70, 80, 70}, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 8);
    layout->addWidget(Tabs, 1);

    // The signatures the window loaded: listed files that gave nothing still show their problems.
    const bool withUserSignatures = signatures_ && (!signatures_->empty() || !signatures_->problems.empty());
    if (withUserSignatures) {
        UserSignatureBox = MakeGroupBox(this, "UserSignatureBox", QStringLiteral("用户签名"), QRect(8, 412, 584, 150));
        UserSignatureLabel = MakeValueLabel(UserSignatureBox, "UserSignatureLabel", QRect(10, 20, 564, 18),
                                            QStringLiteral("用户签名"));
        UserSignatureList = MakeList(UserSignatureBox, "UserSignatureList", QRect(10, 42, 564, 100),
                                     QStringLiteral("用户签名结果"), {QStringLiteral("来源"), QStringLiteral("名称")},
                                     {90});
        auto* boxLayout = new QVBoxLayout(UserSignatureBox);
        boxLayout->addWidget(UserSignatureLabel);
        boxLayout->addWidget(UserSignatureList, 1);
        UserSignatureBox->setMinimumHeight(150);
        layout->addWidget(UserSignatureBox);
        setMinimumSize(600, 444 + 158);
        resize(600, 444 + 158);
    }

    Progress = MakeControl<QProgressBar>(this, "Progress", QRect(6, 412, 300, 20));
    Progress->setAccessibleName(QStringLiteral("读取进度"));
    Progress->setRange(0, 0);
    Progress->setFormat(QStringLiteral("正在读取文件 %p%"));
    ErrorLabel = MakeValueLabel(this, "ErrorLabel", QRect(6, 412, 300, 20), QStringLiteral("错误"));
    ErrorLabel->setWordWrap(true);
    ErrorLabel->setStyleSheet(QStringLiteral("color: #b00000"));
    ErrorLabel->hide();
    Button1 = MakeButton(this, "Button1", QStringLiteral("关闭(&C)"), QRect(487, 412, 105, 24));
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Progress, 1);
    bottom->addWidget(ErrorLabel, 1);
    bottom->addStretch();
    bottom->addWidget(Button1);
    layout->addLayout(bottom);

    for (QTreeWidget* list : findChildren<QTreeWidget*>()) tessaly::ui::AddCopyActions(list);

    feedTimer_ = new QTimer(this);
    feedTimer_->setInterval(40);
    connect(feedTimer_, &QTimer::timeout, this, &TIdentifyDetailsFrm::Drain);

    SetBusy(true);
    // Whole-file reads of large images stay off the user-interface thread. The worker hands over
    // its own copies through the feed, so closing the dialog early leaves it nothing to reach.
    feedTimer_->start();
    OBThread1::StartWorker(
        this,
        [feed = feed_, path] {
            tessaly::AnalysisRequest request;
            request.identify = true;
            const tessaly::FileReport first = OBThread1Execute(path, request);
            feed->post([identification = first.identification.value_or(tessaly::Identification{}),
                        kind = first.kind](TIdentifyDetailsFrm& dialog) { dialog.ShowIdentification(identification, kind); });
            if (first.kind == tessaly::FileKind::Missing || first.kind == tessaly::FileKind::Unreadable) return;
            // Then the facts, each tab as its reader ends; one pass over the file feeds the digests,
            // the entropies, the checksum and the picture's curve.
            FeedObserver observer(feed);
            tessaly::AnalysisRequest facts;
            facts.facts = tessaly::facts::FactsRequest::All();
            facts.facts.mitigations = facts.facts.anomalies = facts.facts.resourceEntries = true;
            facts.facts.entropyCurvePoints = kCurvePoints;
            facts.facts.observer = &observer;
            OBThread1Execute(path, facts);
        },
        [this, path, withUserSignatures](const QString& failure) mutable {
            Drain();
            feedTimer_->stop();
            ShowMissingParts(kind_, failure);
            identificationBusy_ = false;
            for (QTreeWidget* list : findChildren<QTreeWidget*>())
                if (list != UserSignatureList) list->setEnabled(true);
            Progress->hide();
            emit IdentificationLoaded();
            // A YARA scan may run to its time-out: it starts once the built-in answer is shown,
            // so it neither holds that back nor competes with it for the processor.
            if (withUserSignatures) StartUserSignatures(path);
            else Finish();
        });
}

void TIdentifyDetailsFrm::Drain() {
    for (Shown& shown : feed_->take()) shown(*this);
    const std::uint64_t total = feed_->total.load(std::memory_order_relaxed);
    if (total > 0 && identificationBusy_) {
        const std::uint64_t done = std::min(feed_->done.load(std::memory_order_relaxed), total);
        Progress->setRange(0, 1000);
        Progress->setValue(static_cast<int>(done * 1000 / total));
    }
}

void TIdentifyDetailsFrm::StartUserSignatures(const std::string& path) {
    auto report = std::make_shared<tessaly::FileReport>();
    OBThread1::StartWorker(
        this,
        [report, path, signatures = signatures_] {
            tessaly::AnalysisRequest request;
            request.signatures = signatures.get();
            *report = OBThread1Execute(path, request);
        },
        [this, report](const QString& failure) {
            ShowUserSignatures(*report);
            if (!failure.isEmpty()) UserSignatureLabel->setText(kFailedText + failure);
            Finish();
        });
}

void TIdentifyDetailsFrm::ShowUserSignatures(const tessaly::FileReport& report) {
    if (!UserSignatureList) return;
    UserSignatureList->clear();
    UserSignatureList->setEnabled(true);
    auto add = [this](const QString& source, const QString& name) {
        auto* row = new QTreeWidgetItem(UserSignatureList);
        row->setText(0, source);
        row->setText(1, name);
        row->setToolTip(1, name);
    };
    // Database entry names are UTF-8 (Latin-1 bytes were turned into UTF-8 when read).
    const tessaly::UserDbFindings userdb = report.userdb.value_or(tessaly::UserDbFindings{});
    const tessaly::YaraFindings yara = report.yara.value_or(tessaly::YaraFindings{});
    if (userdb.best) add(QStringLiteral("最佳匹配"), QString::fromStdString(*userdb.best));
    for (const std::string& name : userdb.matches) add(QStringLiteral("PEiD"), QString::fromStdString(name));
    for (const tessaly::YaraRuleMatch& m : yara.rules) {
        QString shown = Utf8(m.rule);
        if (!m.tags.empty()) {
            QStringList tags;
            for (const std::string& tag : m.tags) tags.append(Utf8(tag));
            shown += QStringLiteral(" [") + tags.join(QLatin1Char(' ')) + QLatin1Char(']');
        }
        add(QStringLiteral("YARA"), shown);
    }
    std::size_t problems = 0;
    if (signatures_)
        for (const tessaly::SignatureProblem& p : signatures_->problems) {
            add(QStringLiteral("问题"), tessaly::ui::ProblemCaption(p));
            ++problems;
        }
    for (const tessaly::YaraFailure& f : yara.failures) {
        add(QStringLiteral("问题"), tessaly::ui::ScanFailureCaption(f));
        ++problems;
    }
    UserSignatureLabel->setText(QStringLiteral("PEiD 匹配 %1 项，YARA 规则 %2 条，问题 %3 个")
                                    .arg(userdb.matches.size())
                                    .arg(yara.rules.size())
                                    .arg(problems));
}

void TIdentifyDetailsFrm::SetBusy(bool busy) {
    busy_ = identificationBusy_ = busy;
    for (QTreeWidget* list : findChildren<QTreeWidget*>()) list->setEnabled(!busy);
    if (busy) {
        for (QLabel* label : {StatusLabel, OverlayLabel, RichLabel, UserSignatureLabel, ImportLabel, VersionLabel,
                              DebugLabel, SignatureLabel, HashLabel, EntropyLabel, MitigationLabel, AnomalyLabel,
                              ResourceLabel})
            if (label) label->setText(kBusyText);
        OverlayKindLabel->clear();
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
    }
}

void TIdentifyDetailsFrm::Finish() {
    SetBusy(false);
    emit Loaded();
}

void TIdentifyDetailsFrm::ShowIdentification(const tessaly::Identification& identification, tessaly::FileKind kind) {
    kind_ = kind;
    FindingList->clear();
    for (const tessaly::Finding& finding : identification.findings) {
        auto* row = new QTreeWidgetItem(FindingList);
        row->setText(0, tessaly::ui::FindingTypeCaption(finding.type));
        row->setText(1, Utf8(finding.name));
        row->setText(2, Utf8(finding.version));
        row->setText(3, Utf8(finding.evidence));
        row->setToolTip(3, Utf8(finding.evidence));
    }
    StatusLabel->setText(!identification.findings.empty() ? QStringLiteral("共 %1 项发现。").arg(identification.findings.size())
                         : kind == tessaly::FileKind::Exe || kind == tessaly::FileKind::Dll
                             ? QStringLiteral("没有识别出编译器、链接器、壳或安装程序。")
                             : MissingText(kind));

    OverlayLabel->setText(identification.overlay
                              ? QStringLiteral("偏移 %1，大小 %2 字节")
                                    .arg(Hex(identification.overlay->offset, 8))
                                    .arg(identification.overlay->size)
                              : kNoneText);
    OverlayKindLabel->setText(identification.overlay
                                  ? QStringLiteral("（%1）").arg(tessaly::ui::OverlayKindCaption(identification.overlay->kind))
                                  : QString());

    RichList->clear();
    if (identification.rich) {
        const tessaly::RichHeader& rich = *identification.rich;
        RichLabel->setText(QStringLiteral("密钥 %1，%2 项，校验%3")
                               .arg(Hex(rich.key, 8))
                               .arg(rich.entries.size())
                               .arg(rich.checksumValid ? QStringLiteral("正确") : QStringLiteral("不符")));
        for (const tessaly::RichEntry& entry : rich.entries) {
            auto* row = new QTreeWidgetItem(RichList);
            row->setText(0, QStringLiteral("%1 (%2)").arg(entry.productId).arg(Hex(entry.productId, 4)));
            row->setText(1, Utf8(tessaly::RichProductName(entry.productId)));
            row->setText(2, QString::number(entry.build));
            row->setText(3, QString::number(entry.count));
        }
    } else {
        RichLabel->setText(kNoneText);
    }
    for (QTreeWidget* list : {FindingList, RichList}) list->setEnabled(true);
}

namespace {

// A fixed sentence of the readers in Chinese; values from the file inside it stay as read.
QString Words(tessaly::texts::FactText kind, const std::string& english) {
    return QString::fromUtf8(tessaly::texts::FactTextOr(kind, FileText(english).toStdString()));
}

QString StatusText(const QString& summary, const std::string& status) {
    return status.empty() ? summary : summary + QStringLiteral("（读取中止：%1）").arg(Words(tessaly::texts::FactText::Status, status));
}

void AddSigner(QTreeWidget* list, QTreeWidgetItem* parent, const tessaly::facts::SignerFacts& signer,
               const QString& caption) {
    // The verifier's verdict: the first check that failed, or 有效 when every offline check holds.
    QTreeWidgetItem* row = AddRow(list, parent, {caption, QString::fromUtf8(tessaly::facts::VerdictLabel(signer.verdict))});
    if (!signer.error.empty()) AddRow(list, row, {QStringLiteral("原因"), Words(tessaly::texts::FactText::Status, signer.error)});
    const QString source = signer.timeSource == "rfc3161"            ? QStringLiteral("（RFC 3161 时间戳）")
                           : signer.timeSource == "countersignature" ? QStringLiteral("（副署签名）")
                                                                     : QString();
    const struct {
        QString caption;
        QString value;
    } fields[] = {
        {QStringLiteral("签名者"), FileText(signer.subject)},
        {QStringLiteral("颁发者"), FileText(signer.issuer)},
        {QStringLiteral("序列号"), FileText(signer.serial)},
        {QStringLiteral("摘要算法"), FileText(signer.digestAlgorithm)},
        {QStringLiteral("签名时间"), signer.signingTime.empty() ? QStringLiteral("无时间戳")
                                                                 : FileText(signer.signingTime) + source},
        {QStringLiteral("签名中的摘要"), FileText(signer.signedDigest)},
        {QStringLiteral("文件的摘要"), FileText(signer.fileDigest)},
    };
    for (const auto& field : fields)
        if (!field.value.isEmpty()) AddRow(list, row, {field.caption, field.value});
    const auto yesNo = [](bool b) { return b ? QStringLiteral("是") : QStringLiteral("否"); };
    const QString passed = QStringLiteral("通过"), failed = QStringLiteral("未通过");
    QTreeWidgetItem* checks = AddRow(list, row, {QStringLiteral("离线验证"), QString::fromUtf8(tessaly::facts::VerdictLabel(signer.verdict))});
    AddRow(list, checks, {QStringLiteral("文件摘要"), signer.digestMatches ? passed : failed});
    AddRow(list, checks, {QStringLiteral("消息摘要"), signer.messageDigestMatches ? passed : failed});
    AddRow(list, checks, {QStringLiteral("签名者签名"), signer.signerSignatureValid ? passed : failed});
    AddRow(list, checks, {QStringLiteral("时间戳"), !signer.timestampValid ? QStringLiteral("无时间戳")
                                                    : *signer.timestampValid ? passed : failed});
    if (signer.signerValidAtSigningTime)
        AddRow(list, row, {QStringLiteral("签名时证书在有效期内"), yesNo(*signer.signerValidAtSigningTime)});
    if (signer.signerSelfSigned) AddRow(list, row, {QStringLiteral("签名者证书自签名"), yesNo(*signer.signerSelfSigned)});
    if (signer.bytesAfterPkcs7 > 0)
        AddRow(list, row, {QStringLiteral("证书项中 PKCS#7 之后的字节"), QString::number(signer.bytesAfterPkcs7)});
    for (const tessaly::facts::CertificateFacts& c : signer.certificates) {
        QTreeWidgetItem* cert = AddRow(list, row, {QStringLiteral("证书"), FileText(c.subject)});
        AddRow(list, cert, {QStringLiteral("颁发者"), FileText(c.issuer)});
        AddRow(list, cert, {QStringLiteral("序列号"), FileText(c.serial)});
        AddRow(list, cert, {QStringLiteral("有效期"), FileText(c.notBefore) + QStringLiteral(" 至 ") + FileText(c.notAfter)});
        AddRow(list, cert, {QStringLiteral("SHA-1 指纹"), FileText(c.sha1)});
        AddRow(list, cert, {QStringLiteral("SHA-256 指纹"), FileText(c.sha256)});
        AddRow(list, cert, {QStringLiteral("自签名"), yesNo(c.selfSigned)});
    }
    int n = 0;
    for (const tessaly::facts::SignerFacts& nested : signer.nested)
        AddSigner(list, row, nested, QStringLiteral("嵌套签名 %1").arg(++n));
    row->setExpanded(true);
}

}  // namespace

void TIdentifyDetailsFrm::ShowFacts(const std::optional<tessaly::facts::Facts>& facts, tessaly::FileKind kind) {
    using Part = tessaly::facts::FactsPart;
    shown_.clear();
    if (facts) {
        const tessaly::facts::Facts& f = *facts;
        const std::pair<bool, Part> parts[] = {
            {f.imports.has_value(), Part::Imports},       {f.resources.has_value(), Part::Resources},
            {f.debugInfo.has_value(), Part::DebugInfo},   {f.signature.has_value(), Part::Signature},
            {f.hashes.has_value(), Part::Hashes},         {f.entropy.has_value(), Part::Entropy},
            {f.entropyCurve.has_value(), Part::EntropyCurve}, {f.mitigations.has_value(), Part::Mitigations},
            {f.anomalies.has_value(), Part::Anomalies},   {f.resourceEntries.has_value(), Part::ResourceEntries},
        };
        for (const auto& [present, part] : parts)
            if (present) ShowPart(f, part);
    }
    ShowMissingParts(kind, QString());
}

void TIdentifyDetailsFrm::ShowMissingParts(tessaly::FileKind kind, const QString& failure) {
    using Part = tessaly::facts::FactsPart;
    const QString why = !failure.isEmpty() ? kFailedText + failure : MissingText(kind);
    const std::pair<Part, QLabel*> tabs[] = {
        {Part::Imports, ImportLabel},         {Part::Resources, VersionLabel},     {Part::DebugInfo, DebugLabel},
        {Part::Signature, SignatureLabel},    {Part::Hashes, HashLabel},           {Part::Entropy, EntropyLabel},
        {Part::Mitigations, MitigationLabel}, {Part::Anomalies, AnomalyLabel},     {Part::ResourceEntries, ResourceLabel},
    };
    const auto done = [&](Part part) { return std::find(shown_.begin(), shown_.end(), part) != shown_.end(); };
    for (const auto& [part, label] : tabs)
        if (!done(part)) label->setText(why);
    // A file that is no PE image still has its bytes' entropy drawn.
    if (!done(Part::Entropy) && done(Part::EntropyCurve) && failure.isEmpty())
        EntropyLabel->setText(why + QStringLiteral("：只画出整个文件的熵"));
    if (!failure.isEmpty()) {
        if (StatusLabel->text() == kBusyText) StatusLabel->setText(why);
        for (QLabel* label : {OverlayLabel, RichLabel})
            if (label->text() == kBusyText) label->setText(QString());
        ErrorLabel->setText(why);
        ErrorLabel->setToolTip(why);
        ErrorLabel->show();
    }
}

void TIdentifyDetailsFrm::ShowPart(const tessaly::facts::Facts& facts, tessaly::facts::FactsPart part) {
    using Part = tessaly::facts::FactsPart;
    using tessaly::texts::FactText;
    const auto noneOr = [](const QString& text) { return text.isEmpty() ? kNoneText : text; };
    const auto ready = [this, part](QTreeWidget* list) {
        if (std::find(shown_.begin(), shown_.end(), part) == shown_.end()) shown_.push_back(part);
        if (!list) return;
        list->clear();
        list->setEnabled(true);
    };

    if (part == Part::Imports && facts.imports) {
        ready(ImportList);
        const tessaly::facts::ImportFacts& imports = *facts.imports;
        std::size_t functions = 0;
        for (const tessaly::facts::ImportedDll& dll : imports.dlls) {
            functions += dll.functions.size();
            QTreeWidgetItem* row =
                AddRow(ImportList, nullptr,
                       {FileText(dll.name), QString::number(dll.functions.size()),
                        dll.delayLoad ? QStringLiteral("延迟加载") : QString()});
            for (const tessaly::facts::ImportedFunction& f : dll.functions) {
                const QString ordinal = f.ordinal ? QStringLiteral("序号 %1").arg(*f.ordinal) : QString();
                AddRow(ImportList, row,
                       {f.name.empty() ? ordinal : FileText(f.name), f.name.empty() ? QString() : ordinal,
                        f.name.empty() ? QString() : QStringLiteral("提示 %1").arg(f.hint)});
            }
        }
        ImportLabel->setText(StatusText(QStringLiteral("imphash %1；%2 个 DLL，%3 个函数")
                                            .arg(noneOr(FileText(imports.imphash)))
                                            .arg(imports.dlls.size())
                                            .arg(functions),
                                        imports.status));
    }

    if (part == Part::Resources && facts.resources) {
        ready(VersionList);
        const tessaly::facts::ResourceFacts& r = *facts.resources;
        AddRow(VersionList, nullptr, {QStringLiteral("文件版本"), noneOr(FileText(r.fileVersion))});
        AddRow(VersionList, nullptr, {QStringLiteral("产品版本"), noneOr(FileText(r.productVersion))});
        AddRow(VersionList, nullptr, {QStringLiteral("请求的执行级别"), noneOr(FileText(r.executionLevel))});
        for (const tessaly::facts::VersionStrings& table : r.strings) {
            QTreeWidgetItem* row = AddRow(VersionList, nullptr, {QStringLiteral("语言 %1").arg(FileText(table.language))});
            for (const auto& [key, value] : table.pairs) AddRow(VersionList, row, {FileText(key), FileText(value)});
            row->setExpanded(true);
        }
        VersionLabel->setText(StatusText(r.strings.empty() && r.fileVersion.empty() ? QStringLiteral("没有版本资源")
                                                                                    : QStringLiteral("版本资源"),
                                         r.status));
    }

    if (part == Part::DebugInfo && facts.debugInfo) {
        ready(DebugList);
        const tessaly::facts::DebugFacts& d = *facts.debugInfo;
        for (const tessaly::facts::DebugEntry& e : d.entries) {
            QTreeWidgetItem* row = AddRow(DebugList, nullptr, {FileText(e.typeName), QString()});
            if (!e.pdbPath.empty()) row->setText(1, FileText(e.pdbPath));
            AddRow(DebugList, row, {QStringLiteral("时间戳"), Hex(e.timestamp, 8)});
            AddRow(DebugList, row, {QStringLiteral("大小"), QStringLiteral("%1 字节").arg(e.size)});
            if (!e.codeViewFormat.empty()) {
                AddRow(DebugList, row, {QStringLiteral("格式"), FileText(e.codeViewFormat)});
                AddRow(DebugList, row, {QStringLiteral("PDB 路径"), FileText(e.pdbPath)});
                AddRow(DebugList, row, {QStringLiteral("GUID"), FileText(e.guid)});
                AddRow(DebugList, row, {QStringLiteral("Age"), QString::number(e.age)});
                row->setExpanded(true);
            }
        }
        DebugLabel->setText(StatusText(d.entries.empty() ? QStringLiteral("没有调试目录")
                                                         : QStringLiteral("共 %1 项调试信息").arg(d.entries.size()),
                                       d.status));
    }

    if (part == Part::Signature && facts.signature) {
        ready(SignatureList);
        const tessaly::facts::SignatureFacts& sig = *facts.signature;
        int n = 0;
        for (const tessaly::facts::SignerFacts& signer : sig.signatures)
            AddSigner(SignatureList, nullptr, signer, QStringLiteral("签名 %1").arg(++n));
        // Offline: each signature's checks are made, no certificate chain or trust is judged. A file
        // without a table may still be signed in a catalog, so it is never called unsigned.
        const QString verdict = QString::fromUtf8(tessaly::facts::VerdictLabel(tessaly::facts::SignatureVerdict(sig)));
        QString summary = !sig.present ? QStringLiteral("没有嵌入签名（可能由编录文件签名）")
                                       : QStringLiteral("%1 个签名；验证结果：%2；离线验证，不验证证书链")
                                             .arg(sig.signatures.size())
                                             .arg(verdict);
        if (sig.bytesAfterTable > 0) summary += QStringLiteral("；证书表之后有 %1 字节").arg(sig.bytesAfterTable);
        SignatureLabel->setText(StatusText(summary, sig.status));
    }

    if (part == Part::Hashes && facts.hashes) {
        ready(HashList);
        const tessaly::facts::HashFacts& h = *facts.hashes;
        AddRow(HashList, nullptr, {QStringLiteral("MD5"), noneOr(FileText(h.md5))});
        AddRow(HashList, nullptr, {QStringLiteral("SHA-1"), noneOr(FileText(h.sha1))});
        AddRow(HashList, nullptr, {QStringLiteral("SHA-256"), noneOr(FileText(h.sha256))});
        AddRow(HashList, nullptr, {QStringLiteral("Rich 哈希"), noneOr(FileText(h.richHash))});
        HashLabel->setText(StatusText(QStringLiteral("整个文件的哈希"), h.status));
    }

    if (part == Part::Entropy && facts.entropy) {
        ready(EntropyList);
        const tessaly::facts::EntropyFacts& e = *facts.entropy;
        for (const tessaly::facts::SectionEntropy& section : e.sections)
            AddRow(EntropyList, nullptr,
                   {FileText(section.name), QString::number(section.rawSize), QString::number(section.entropy, 'f', 2),
                    section.executable ? QStringLiteral("是") : QStringLiteral("否")});
        if (e.overlay)
            AddRow(EntropyList, nullptr,
                   {QStringLiteral("最后区段之后 (%1)").arg(Hex(e.overlayOffset, 8)), QString::number(e.overlaySize),
                    QString::number(*e.overlay, 'f', 2), QString()});
        EntropyLabel->setText(e.packed ? QStringLiteral("可能加壳（启发式判断）：%1").arg(Words(FactText::Evidence, e.evidence))
                                       : QStringLiteral("未见加壳迹象（启发式判断）"));
        std::vector<EntropyPicture::Bar> bars;
        for (const tessaly::facts::SectionEntropy& section : e.sections) bars.push_back({FileText(section.name), section.entropy});
        if (e.overlay) bars.push_back({QStringLiteral("附加数据"), *e.overlay});
        EntropyChart->setBars(std::move(bars));
    }

    if (part == Part::EntropyCurve && facts.entropyCurve) {
        ready(nullptr);
        ShowEntropyCurve(*facts.entropyCurve);
    }

    if (part == Part::Mitigations && facts.mitigations) {
        ready(MitigationList);
        for (const tessaly::facts::Mitigation& m : facts.mitigations->list) {
            QTreeWidgetItem* row = AddRow(MitigationList, nullptr,
                                          {Words(FactText::Mitigation, m.name),
                                           !m.value ? QStringLiteral("不适用或未判断") : *m.value ? QStringLiteral("有")
                                                                                                : QStringLiteral("无")});
            row->setToolTip(0, QString::fromLatin1(m.name));
        }
        MitigationLabel->setText(QStringLiteral("按 winchecksec 的定义；加载配置：%1")
                                     .arg(Words(FactText::LoadConfig, facts.mitigations->loadConfig)));
    }

    if (part == Part::Anomalies && facts.anomalies) {
        ready(AnomalyList);
        const tessaly::facts::AnomalyFacts& a = *facts.anomalies;
        for (const tessaly::facts::Anomaly& anomaly : a.anomalies) {
            QTreeWidgetItem* row = AddRow(AnomalyList, nullptr,
                                          {Words(FactText::Anomaly, anomaly.id), Words(FactText::Evidence, anomaly.evidence)});
            row->setToolTip(0, Utf8(anomaly.id));
        }
        for (const tessaly::facts::ImportGroup& group : a.importGroups) {
            QTreeWidgetItem* row = AddRow(AnomalyList, nullptr,
                                          {QStringLiteral("导入类别：%1").arg(Words(FactText::Behaviour, group.behaviour)),
                                           QString::number(group.functions.size())});
            for (const std::string& f : group.functions) AddRow(AnomalyList, row, {FileText(f), QString()});
        }
        AnomalyLabel->setText(QStringLiteral("%1 项异常；%2").arg(a.anomalies.size())
                                  .arg(a.checksumJudged ? QStringLiteral("已核对校验和") : QStringLiteral("未核对校验和")));
    }

    if (part == Part::ResourceEntries && facts.resourceEntries) {
        ready(ResourceList);
        const tessaly::facts::ResourceEntryFacts& r = *facts.resourceEntries;
        for (const tessaly::facts::ResourceEntry& entry : r.entries)
            AddRow(ResourceList, nullptr,
                   {FileText(entry.type), entry.id ? QString::number(*entry.id) : FileText(entry.name),
                    Hex(entry.language, 4), QString::number(entry.size),
                    entry.fileOffset ? Hex(*entry.fileOffset, 8) : kNoneText, Words(FactText::DataType, entry.dataType),
                    entry.entropy ? QString::number(*entry.entropy, 'f', 2) : QString()});
        ResourceLabel->setText(StatusText(QStringLiteral("%1 个资源").arg(r.entries.size()), r.status));
    }
}

void TIdentifyDetailsFrm::ShowEntropyCurve(const std::vector<double>& curve) { EntropyChart->setCurve(curve); }

EntropyPicture::EntropyPicture(QWidget* parent) : QWidget(parent) {}

void EntropyPicture::setBars(std::vector<Bar> bars) {
    bars_ = std::move(bars);
    update();
}

void EntropyPicture::setCurve(std::vector<double> curve) {
    curve_ = std::move(curve);
    update();
}

void EntropyPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    p.setPen(palette().mid().color());
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const int half = height() / 2;
    const QRectF barArea(30, 6, width() - 36, half - 20);
    const QRectF curveArea(30, half + 4, width() - 36, height() - half - 10);
    const auto yOf = [](const QRectF& area, double entropy) { return area.bottom() - area.height() * std::clamp(entropy, 0.0, 8.0) / 8.0; };
    p.setPen(palette().text().color());
    for (const QRectF& area : {barArea, curveArea}) {
        p.drawText(QRectF(0, area.top() - 6, 26, 12), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("8"));
        p.drawText(QRectF(0, area.bottom() - 6, 26, 12), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("0"));
    }
    if (!bars_.empty()) {
        const double slot = barArea.width() / static_cast<double>(bars_.size());
        for (std::size_t i = 0; i < bars_.size(); ++i) {
            const double x = barArea.left() + slot * static_cast<double>(i);
            const double top = yOf(barArea, bars_[i].entropy);
            p.fillRect(QRectF(x + 2, top, std::max(1.0, slot - 4), barArea.bottom() - top), EntropyColour(bars_[i].entropy));
            p.setPen(palette().text().color());
            p.drawText(QRectF(x, barArea.bottom() + 1, slot, 13), Qt::AlignHCenter | Qt::AlignTop,
                       p.fontMetrics().elidedText(bars_[i].name, Qt::ElideRight, static_cast<int>(slot)));
        }
    }
    if (curve_.size() > 1) {
        QPainterPath path;
        for (std::size_t i = 0; i < curve_.size(); ++i) {
            const QPointF point(curveArea.left() + curveArea.width() * static_cast<double>(i) / static_cast<double>(curve_.size() - 1),
                                yOf(curveArea, curve_[i]));
            if (i == 0) path.moveTo(point);
            else path.lineTo(point);
        }
        p.setPen(QPen(palette().highlight().color(), 1.2));
        p.drawPath(path);
    }
    // Where packed code starts, across both.
    p.setPen(QPen(QColor(200, 30, 30), 1, Qt::DashLine));
    for (const QRectF& area : {barArea, curveArea}) {
        const double y = yOf(area, tessaly::facts::kPackedEntropy);
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    }
    // At the right end above the line, on the background, so the curve does not run through it.
    const QString threshold = QStringLiteral("加壳阈值 %1").arg(tessaly::facts::kPackedEntropy, 0, 'f', 1);
    const double labelWidth = p.fontMetrics().horizontalAdvance(threshold) + 6;
    const QRectF label(curveArea.right() - labelWidth, yOf(curveArea, tessaly::facts::kPackedEntropy) - 15, labelWidth, 13);
    p.fillRect(label, palette().base());
    p.drawText(label, Qt::AlignCenter, threshold);
}

void TIdentifyDetailsFrm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    tessaly::ui::CentreOnScreen(*this);
}
