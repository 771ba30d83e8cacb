#include "SubSystem.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "Controls.h"
#include "HexHelpers.h"

using tessaly::ui::kSubsystemItems;
using tessaly::ui::MakeControl;
using tessaly::ui::MakeGroupBox;
using tessaly::ui::MakePickerControls;

TSubSystemFrm::TSubSystemFrm(QWidget* parent) : QDialog(parent) {
    tessaly::ui::SetUpDialog(*this, "SubSystemFrm", QStringLiteral("子系统标识"), tessaly::ui::SongtiFont(),
                             QSize(321, 273));

    FlagRadio = MakeGroupBox(this, "FlagRadio", QStringLiteral("设置标识"), QRect(8, 4, 209, 261));
    FlagRadioItems = new QButtonGroup(this);
    FlagRadioItems->setExclusive(true);
    for (std::size_t i = 0; i < kSubsystemItems.size(); ++i) {
        auto* item = MakeControl<QRadioButton>(FlagRadio, QStringLiteral("FlagRadioItem%1").arg(i),
                                               QRect(10, 20 + 18 * static_cast<int>(i), 190, 18),
                                               QString::fromLatin1(kSubsystemItems[i].caption));
        item->setAccessibleName(item->text());
        FlagRadioItems->addButton(item, static_cast<int>(i));
    }
    connect(FlagRadioItems, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) FlagRadioClick();
    });

    std::tie(Button1, Button2, GroupBox1, ValueLabel) = MakePickerControls(this, 228, 85, 12, "GroupBox1", 213, 65);
    connect(Button1, &QPushButton::clicked, this, &TSubSystemFrm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TSubSystemFrm::Button2Click);
}

void TSubSystemFrm::Open(const QString& text) {
    const int index = tessaly::ui::SubsystemIndex(text);
    if (index >= 0) SetItemIndex(index);
    ValueLabel->setText(text);
}

int TSubSystemFrm::ItemIndex() const { return FlagRadioItems->checkedId(); }

void TSubSystemFrm::SetItemIndex(int index) {
    if (QAbstractButton* item = FlagRadioItems->button(index)) item->setChecked(true);
}

void TSubSystemFrm::FlagRadioClick() {
    const int index = ItemIndex();
    if (index >= 0) ValueLabel->setText(QString::fromLatin1(kSubsystemItems[index].code));
}

void TSubSystemFrm::Button1Click() { accept(); }
void TSubSystemFrm::Button2Click() { reject(); }
