#include "UPeInfor.h"

#include <algorithm>

#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include "Characteristics.h"
#include "Controls.h"
#include "HexHelpers.h"
#include "Modal.h"
#include "SubSystem.h"

using tessaly::ui::MakeButton;
using tessaly::ui::MakeGroupBox;
using tessaly::ui::MakeLabeledEdit;

namespace {

struct FieldRow {
    const char* caption;
    const char* hint;     // the tooltip, spelled as designed ("SectionAligment" included)
    const char* control;  // the edit's object name
    const char* field;    // the engine's name of the value it shows
    QLineEdit* TPeInfor::*edit;
};

// Left column top to bottom, then the right column.
const FieldRow kFieldRows[16] = {
    {"入口点:", "EntryPoint", "EPEdit", "AddressOfEntryPoint", &TPeInfor::EPEdit},
    {"映像基址:", "ImageBase", "IBEdit", "ImageBase", &TPeInfor::IBEdit},
    {"映像大小:", "SizeOfImage", "SIEdit", "SizeOfImage", &TPeInfor::SIEdit},
    {"代码基址:", "BaseOfCode", "BCEdit", "BaseOfCode", &TPeInfor::BCEdit},
    {"数据基址:", "BaseOfData", "BDEdit", "BaseOfData", &TPeInfor::BDEdit},
    {"区段校正:", "SectionAligment", "SAEdit", "SectionAlignment", &TPeInfor::SAEdit},
    {"文件校正:", "FileAlignment", "FAEdit", "FileAlignment", &TPeInfor::FAEdit},
    {"幻数:", "Magic", "MagicEdit", "Magic", &TPeInfor::MagicEdit},
    {"子系统:", "Subsystem", "SubEdit", "Subsystem", &TPeInfor::SubEdit},
    {"区段数量:", "NumberOfSections", "NSEdit", "NumberOfSections", &TPeInfor::NSEdit},
    {"时间戳:", "TimeDateStamp", "TSEdit", "TimeDateStamp", &TPeInfor::TSEdit},
    {"头部大小:", "SizeOfHeaders", "SHEdit", "SizeOfHeaders", &TPeInfor::SHEdit},
    {"特性:", "Characteristics", "CharEdit", "Characteristics", &TPeInfor::CharEdit},
    {"校验和:", "Checksum", "CSEdit", "CheckSum", &TPeInfor::CSEdit},
    {"可选头部大小:", "SizeOfOptionalHeader", "SOHEdit", "SizeOfOptionalHeader", &TPeInfor::SOHEdit},
    {"Rva与大小的数量:", "NumOfRvaAndSizes", "NRSEdit", "NumberOfRvaAndSizes", &TPeInfor::NRSEdit},
};

constexpr int kDesignedLeft = 296;
constexpr int kDesignedTop = 228;

// A "..." button beside a field, off until there is something to pick from.
QPushButton* MakeEllipsisButton(QWidget* parent, const char* name, const QString& purpose, const QLineEdit* field) {
    QPushButton* button = MakeButton(parent, name, QStringLiteral("..."), QRect(field->x() + 77, field->y(), 20, 20));
    button->setAccessibleDescription(purpose);
    button->setEnabled(false);
    return button;
}

}  // namespace

TPeInfor::TPeInfor(QWidget* parent) : QDialog(parent) {
    tessaly::ui::SetUpDialog(*this, "PeInfor", QStringLiteral("PE文件详情"), tessaly::ui::SongtiFont(),
                             QSize(474, 212));

    GroupBox1 = MakeGroupBox(this, "GroupBox1", QStringLiteral("PE Header信息"), QRect(4, 0, 466, 210));

    for (int i = 0; i < 16; ++i) {
        const FieldRow& row = kFieldRows[i];
        const bool left = i < 8;
        const int top = 18 + 24 * (i % 8);
        QLineEdit* edit =
            MakeLabeledEdit(GroupBox1, QStringLiteral("Label%1").arg(i + 1), QString::fromUtf8(row.caption),
                            QRect(left ? 10 : 232, top, left ? 80 : 122, 20), row.control,
                            QRect(left ? 92 : 358, top, 97, 20), QString::fromLatin1(row.hint));
        edit->setReadOnly(true);
        this->*row.edit = edit;
    }
    // These two leave room for their "..." button.
    for (QLineEdit* edit : {SubEdit, CharEdit}) edit->setGeometry(edit->x(), edit->y(), 73, 20);
    SubBtn = MakeEllipsisButton(GroupBox1, "SubBtn", QStringLiteral("子系统"), SubEdit);
    connect(SubBtn, &QPushButton::clicked, this, &TPeInfor::SubBtnClick);
    CharBtn = MakeEllipsisButton(GroupBox1, "CharBtn", QStringLiteral("特性"), CharEdit);
    connect(CharBtn, &QPushButton::clicked, this, &TPeInfor::CharBtnClick);

    move(kDesignedLeft, kDesignedTop);
}

QLineEdit* TPeInfor::fieldByName(const char* name) const {
    for (const FieldRow& row : kFieldRows) {
        if (qstrcmp(row.field, name) == 0) return this->*row.edit;
    }
    return nullptr;
}

void TPeInfor::LoadSummary(const tessaly::PeHeaderSummary& summary) {
    for (const auto& field : summary.fields()) {
        if (QLineEdit* edit = fieldByName(field.name)) {
            edit->setText(QString::fromStdString(field.text));
        }
    }
    SubBtn->setEnabled(true);
    CharBtn->setEnabled(true);
}

void TPeInfor::SubBtnClick() {
    TSubSystemFrm picker(this);
    tessaly::ui::CentreOnScreen(picker);
    picker.Open(SubEdit->text());
    if (tessaly::ui::ShowModal(picker) != QDialog::Accepted) return;
    const int index = picker.ItemIndex();
    if (index >= 0) SubEdit->setText(QString::fromLatin1(tessaly::ui::kSubsystemItems[index].code));
}

void TPeInfor::CharBtnClick() {
    TCharacteristicsFrm picker(this);
    tessaly::ui::CentreOnScreen(picker);
    picker.Open(RecordedCharacteristics, CharEdit->text());
    if (tessaly::ui::ShowModal(picker) != QDialog::Accepted) return;
    CharEdit->setText(tessaly::ui::HexText4(picker.ComposeValue()));
}

void TPeInfor::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Keep the designed place, but never let a small screen cut the dialog off.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = frameGeometry();
    const int x = std::max(area.left(), std::min(frame.x(), area.right() + 1 - frame.width()));
    const int y = std::max(area.top(), std::min(frame.y(), area.bottom() + 1 - frame.height()));
    if (x != frame.x() || y != frame.y()) move(x, y);
}
