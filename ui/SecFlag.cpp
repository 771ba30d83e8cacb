#include "SecFlag.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "Controls.h"
#include "HexHelpers.h"

using tessaly::ui::HasFlags;
using tessaly::ui::MakeCheckBoxColumn;
using tessaly::ui::MakeControl;
using tessaly::ui::MakeGroupBox;
using tessaly::ui::MakeLabel;
using tessaly::ui::MakePickerControls;

TSecFlagFrm::TSecFlagFrm(QWidget* parent) : QDialog(parent) {
    tessaly::ui::SetUpDialog(*this, "SecFlagFrm", QStringLiteral("区段标志"), tessaly::ui::SongtiFont(),
                             QSize(337, 313));

    GroupBox1 = MakeGroupBox(this, "GroupBox1", QStringLiteral("设置标志"), QRect(8, 4, 229, 301));
    CheckBoxes = MakeCheckBoxColumn(GroupBox1, kSectionFlagBits, 212);
    for (QCheckBox* box : CheckBoxes) connect(box, &QCheckBox::toggled, this, &TSecFlagFrm::CheckBoxClick);

    Label1 = MakeLabel(GroupBox1, "Label1", QStringLiteral("校准:"), QRect(12, 268, 36, 20));
    ComboBox1 = MakeControl<QComboBox>(GroupBox1, "ComboBox1", QRect(50, 268, 110, 20));
    ComboBox1->setAccessibleName(Label1->text());
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    for (const auto& entry : kSectionAlignments) ComboBox1->addItem(QString::fromLatin1(entry.entry));
    ComboBox1->setCurrentIndex(-1);
    Label1->setBuddy(ComboBox1);
    connect(ComboBox1, &QComboBox::currentTextChanged, this, &TSecFlagFrm::ComboBox1Change);
    Label2 = MakeLabel(GroupBox1, "Label2", QStringLiteral("字节"), QRect(166, 268, 30, 20));

    std::tie(Button1, Button2, GroupBox2, ValueLabel) = MakePickerControls(this, 244, 85, 12, "GroupBox2", 253, 70);
    connect(Button1, &QPushButton::clicked, this, &TSecFlagFrm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TSecFlagFrm::Button2Click);
}

void TSecFlagFrm::Open(std::uint32_t flags, const QString& labelText) {
    for (std::size_t i = 0; i < CheckBoxes.size(); ++i) {
        CheckBoxes[i]->setChecked(HasFlags(kSectionFlagBits[i].bit, flags));
    }
    // Every entry's field contains the smaller ones, so the last match is the field itself
    // (and a field of 15 lands on the largest entry).
    int selected = 0;
    for (std::size_t k = 1; k < kSectionAlignments.size(); ++k) {
        if (HasFlags(kSectionAlignments[k].value, flags)) selected = static_cast<int>(k);
    }
    ComboBox1->setCurrentIndex(selected);
    ValueLabel->setText(labelText);
}

int TSecFlagFrm::AlignmentIndex() const {
    return ComboBox1->findText(ComboBox1->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

std::uint32_t TSecFlagFrm::ComposeValue() const {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < CheckBoxes.size(); ++i) {
        if (CheckBoxes[i]->isChecked()) value += kSectionFlagBits[i].bit;
    }
    const int k = AlignmentIndex();
    if (k >= 0) value += kSectionAlignments[k].value;
    return value;
}

void TSecFlagFrm::showComposedValue() {
    ValueLabel->setText(tessaly::ui::HexText8(ComposeValue()));
}

void TSecFlagFrm::CheckBoxClick() { showComposedValue(); }

void TSecFlagFrm::ComboBox1Change() {
    if (AlignmentIndex() >= 0) showComposedValue();
}

void TSecFlagFrm::Button1Click() { accept(); }
void TSecFlagFrm::Button2Click() { reject(); }
