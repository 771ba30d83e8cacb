#include "SubSystem.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "HexHelpers.h"

using tessaly::ui::kSubsystemItems;

TSubSystemFrm::TSubSystemFrm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SubSystemFrm"));
    setWindowTitle(QStringLiteral("子系统标识"));
    setFont(tessaly::ui::SongtiFont());
    setFixedSize(321, 273);

    FlagRadio = new QGroupBox(QStringLiteral("设置标识"), this);
    FlagRadio->setObjectName(QStringLiteral("FlagRadio"));
    FlagRadio->setAccessibleName(FlagRadio->title());
    FlagRadio->setGeometry(8, 4, 209, 261);
    FlagRadioItems = new QButtonGroup(this);
    FlagRadioItems->setExclusive(true);
    for (std::size_t i = 0; i < kSubsystemItems.size(); ++i) {
        auto* item = new QRadioButton(QString::fromLatin1(kSubsystemItems[i].caption), FlagRadio);
        item->setObjectName(QStringLiteral("FlagRadioItem%1").arg(i));
        item->setAccessibleName(item->text());
        item->setGeometry(10, 20 + 18 * static_cast<int>(i), 190, 18);
        FlagRadioItems->addButton(item, static_cast<int>(i));
    }
    connect(FlagRadioItems, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) FlagRadioClick();
    });

    Button1 = new QPushButton(QStringLiteral("确定"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAccessibleName(Button1->text());
    Button1->setGeometry(228, 12, 85, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TSubSystemFrm::Button1Click);

    Button2 = new QPushButton(QStringLiteral("取消"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setAccessibleName(Button2->text());
    Button2->setGeometry(228, 44, 85, 25);
    connect(Button2, &QPushButton::clicked, this, &TSubSystemFrm::Button2Click);

    GroupBox1 = new QGroupBox(QStringLiteral("当前值"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setAccessibleName(GroupBox1->title());
    GroupBox1->setGeometry(228, 213, 85, 52);
    ValueLabel = new QLabel(QStringLiteral("..."), GroupBox1);
    ValueLabel->setObjectName(QStringLiteral("ValueLabel"));
    ValueLabel->setAccessibleName(GroupBox1->title());
    ValueLabel->setTextFormat(Qt::PlainText);
    ValueLabel->setGeometry(10, 22, 65, 18);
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
