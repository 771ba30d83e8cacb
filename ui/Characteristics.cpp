#include "Characteristics.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "Controls.h"
#include "HexHelpers.h"

using tessaly::ui::MakeCheckBoxColumn;
using tessaly::ui::MakeControl;
using tessaly::ui::MakeGroupBox;
using tessaly::ui::MakePickerControls;

TCharacteristicsFrm::TCharacteristicsFrm(QWidget* parent) : QDialog(parent) {
    tessaly::ui::SetUpDialog(*this, "CharacteristicsFrm", QStringLiteral("特性"), tessaly::ui::SmallSansFont(),
                             QSize(305, 281));

    GroupBox1 = MakeGroupBox(this, "GroupBox1", QStringLiteral("设置标志"), QRect(8, 4, 189, 269));
    CheckBoxes = MakeCheckBoxColumn(GroupBox1, kCharacteristicsBits, 175);
    for (QCheckBox* box : CheckBoxes) connect(box, &QCheckBox::toggled, this, &TCharacteristicsFrm::CheckBoxClick);

    Panel1 = MakeControl<QFrame>(this, "Panel1", QRect(204, 4, 93, 269));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    std::tie(Button1, Button2, GroupBox2, ValueLabel) = MakePickerControls(Panel1, 8, 77, 8, "GroupBox2", 209, 60);
    connect(Button1, &QPushButton::clicked, this, &TCharacteristicsFrm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TCharacteristicsFrm::Button2Click);
}

void TCharacteristicsFrm::Open(std::uint32_t word, const QString& labelText) {
    for (std::size_t i = 0; i < CheckBoxes.size(); ++i) {
        CheckBoxes[i]->setChecked(tessaly::ui::HasFlags(kCharacteristicsBits[i].bit, word));
    }
    ValueLabel->setText(labelText);
}

std::uint32_t TCharacteristicsFrm::ComposeValue() const {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < CheckBoxes.size(); ++i) {
        if (CheckBoxes[i]->isChecked()) value += kCharacteristicsBits[i].bit;
    }
    return value;
}

void TCharacteristicsFrm::CheckBoxClick() {
    ValueLabel->setText(tessaly::ui::HexText4(ComposeValue()));
}

void TCharacteristicsFrm::Button1Click() { accept(); }
void TCharacteristicsFrm::Button2Click() { reject(); }
