#include "Sections.h"

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>

#include "Analysis.h"
#include "Controls.h"
#include "Modal.h"
#include "HexHelpers.h"
#include "SecHeader.h"

using tessaly::ui::MakeButton;
using tessaly::ui::MakeControl;

namespace {

const QString kAppTitle = QStringLiteral("Tessaly");

struct SectionRead {
    tessaly::SectionTableStatus status = tessaly::SectionTableStatus::Ok;
    std::vector<tessaly::SectionRow> rows;
};

// The section table through the engine, as the export listing is read: the rows by the header
// reader's rule, and what the dialog calls a file it cannot list (an empty one cannot be mapped).
SectionRead ReadSections(const std::string& path) {
    tessaly::AnalysisRequest request;
    request.sections = true;
    tessaly::FileReport report = tessaly::AnalysePath(path, request, tessaly::ReadMode::OpenOnce);
    switch (report.kind) {
        case tessaly::FileKind::Missing:
        case tessaly::FileKind::Unreadable: return {tessaly::SectionTableStatus::CannotOpen, {}};
        case tessaly::FileKind::NotPe:
            return {report.size == 0 ? tessaly::SectionTableStatus::CannotMap : tessaly::SectionTableStatus::NotPe, {}};
        case tessaly::FileKind::Dll:
        case tessaly::FileKind::Exe: break;
    }
    return {tessaly::SectionTableStatus::Ok, report.sections ? std::move(*report.sections) : std::vector<tessaly::SectionRow>{}};
}

}  // namespace

TSectionsFrm::TSectionsFrm(const QString& path, QWidget* parent)
    : TSectionsFrm(QFile::encodeName(path).toStdString(), parent) {}

TSectionsFrm::TSectionsFrm(const std::string& path, QWidget* parent) : QDialog(parent), path_(path) {
    tessaly::ui::SetUpDialog(*this, "SectionsFrm", QStringLiteral("查看区段"), tessaly::ui::SongtiFont(),
                             QSize(505, 240));

    SectionListView = MakeControl<QTreeWidget>(this, "SectionListView", QRect(8, 8, 489, 185));
    SectionListView->setAccessibleName(QStringLiteral("区段列表"));
    SectionListView->setRootIsDecorated(false);
    SectionListView->setItemsExpandable(false);
    SectionListView->setUniformRowHeights(true);
    SectionListView->setSelectionMode(QAbstractItemView::SingleSelection);
    SectionListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    SectionListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SectionListView->setHeaderLabels({QStringLiteral("名称"), QStringLiteral("虚拟地址"), QStringLiteral("虚拟大小"),
                                      QStringLiteral("物理地址"), QStringLiteral("物理大小"), QStringLiteral("标志")});
    SectionListView->header()->setStretchLastSection(false);
    for (int column = 0; column < 6; ++column) SectionListView->setColumnWidth(column, 80);
    connect(SectionListView, &QTreeWidget::itemDoubleClicked, this, &TSectionsFrm::SectionListViewDblClick);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    V1 = PopupMenu1->addAction(QStringLiteral("查看信息(&V)"));
    V1->setObjectName(QStringLiteral("V1"));
    connect(V1, &QAction::triggered, this, &TSectionsFrm::V1Click);
    H1 = PopupMenu1->addAction(QStringLiteral("可用的提示(&H)"));
    H1->setObjectName(QStringLiteral("H1"));
    connect(H1, &QAction::triggered, this, &TSectionsFrm::H1Click);
    SectionListView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(SectionListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenu1->popup(SectionListView->viewport()->mapToGlobal(pos));
    });

    Button1 = MakeButton(this, "Button1", QStringLiteral("查看信息(&V)"), QRect(280, 208, 105, 22),
                         QStringLiteral("查看信息"));
    connect(Button1, &QPushButton::clicked, this, &TSectionsFrm::Button1Click);

    Button2 = MakeButton(this, "Button2", QStringLiteral("关闭(&C)"), QRect(392, 208, 105, 22), QStringLiteral("关闭"));
    connect(Button2, &QPushButton::clicked, this, &TSectionsFrm::Button2Click);

    FormCreate();
}

// Shows the message for a failed read; false when the read went through.
bool TSectionsFrm::reportFailure(tessaly::SectionTableStatus status) {
    QString text;
    switch (status) {
        case tessaly::SectionTableStatus::Ok: return false;
        case tessaly::SectionTableStatus::CannotOpen: text = QStringLiteral("无法打开文件!"); break;
        case tessaly::SectionTableStatus::CannotMap: text = QStringLiteral("不能映射内存文件!"); break;
        case tessaly::SectionTableStatus::NotPe: text = QStringLiteral("文件不是一个有效的PE文件!"); break;
    }
    tessaly::ui::ShowMessage(isVisible() ? this : parentWidget(), kAppTitle, text, QMessageBox::NoIcon);
    return true;
}

void TSectionsFrm::FormCreate() {
    const SectionRead table = ReadSections(path_);
    for (const tessaly::SectionRow& row : table.rows) {
        const auto texts = row.hexTexts();
        auto* item = new QTreeWidgetItem(SectionListView);
        item->setText(0, QString::fromLatin1(row.name.data(), static_cast<qsizetype>(row.name.size())));
        for (int column = 0; column < 5; ++column) item->setText(column + 1, QString::fromStdString(texts[column]));
    }
    reportFailure(table.status);
}

void TSectionsFrm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    tessaly::ui::CentreOnScreen(*this);
}

std::uint32_t TSectionsFrm::FindSectionFlags(const std::string& name) {
    const SectionRead table = ReadSections(path_);
    reportFailure(table.status);
    std::uint32_t flags = 0;
    for (const tessaly::SectionRow& row : table.rows)
        if (row.name == name) flags = row.characteristics;
    return flags;
}

void TSectionsFrm::openSelectedHeader(bool quietWhenNone) {
    const QList<QTreeWidgetItem*> selected = SectionListView->selectedItems();
    if (selected.isEmpty()) {
        if (!quietWhenNone) {
            tessaly::ui::ShowMessage(this, QStringLiteral("查看区段"), QStringLiteral("请选择一项！"),
                                     QMessageBox::Information);
        }
        return;
    }
    const QTreeWidgetItem* row = selected.first();
    // The caption maps back to the file's bytes one to one.
    SelectedSectionFlags = FindSectionFlags(row->text(0).toLatin1().toStdString());

    TSecHeaderFrm header(this);
    tessaly::ui::CentreOnScreen(header);
    header.NEdit->setText(row->text(0));
    header.VAEdit->setText(row->text(1));
    header.VSEdit->setText(row->text(2));
    header.ROEdit->setText(row->text(3));
    header.RSEdit->setText(row->text(4));
    header.FEdit->setText(row->text(5));
    header.SelectedSectionFlags = SelectedSectionFlags;
    tessaly::ui::ShowModal(header);
}

void TSectionsFrm::Button1Click() { openSelectedHeader(false); }
void TSectionsFrm::V1Click() { openSelectedHeader(false); }
void TSectionsFrm::SectionListViewDblClick() { openSelectedHeader(true); }
void TSectionsFrm::Button2Click() { reject(); }

void TSectionsFrm::H1Click() {
    const QList<QTreeWidgetItem*> selected = SectionListView->selectedItems();
    if (selected.isEmpty()) {
        tessaly::ui::ShowMessage(this, QStringLiteral("查看区段"), QStringLiteral("请选择一项！"),
                                 QMessageBox::Information);
        return;
    }
    // Section names are raw bytes: only ASCII letters are folded.
    if (const auto* entry = tessaly::pe::FindSectionNameHint(selected.first()->text(0).toLatin1().toStdString())) {
        tessaly::ui::ShowMessage(this, kAppTitle, QString::fromUtf8(entry->hint), QMessageBox::NoIcon);
        return;
    }
    tessaly::ui::ShowMessage(this, kAppTitle, QStringLiteral("没有找到可用信息。"), QMessageBox::NoIcon);
}
