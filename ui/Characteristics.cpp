#include "Characteristics.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "HexHelpers.h"

using tessaly::ui::HexToInt;

namespace {
constexpr bool BitsAgree() {
    for (const auto& entry : kCharacteristicsBits) {
        if (HexToInt(entry.bitText) != entry.bit) return false;
    }
    return true;
}
static_assert(BitsAgree(), "each box's bit and its text must name the same bit");
}  // namespace

TCharacteristicsFrm::TCharacteristicsFrm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CharacteristicsFrm"));
    setWindowTitle(QStringLiteral("特性"));
    setFont(tessaly::ui::SmallSansFont());
    setFixedSize(305, 281);

    GroupBox1 = new QGroupBox(QStringLiteral("设置标志"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setAccessibleName(GroupBox1->title());
    GroupBox1->setGeometry(8, 4, 189, 269);
    for (std::size_t i = 0; i < CheckBoxes.size(); ++i) {
        auto* box = new QCheckBox(QString::fromLatin1(kCharacteristicsBits[i].caption), GroupBox1);
        box->setObjectName(QStringLiteral("CheckBox%1").arg(i + 1));
        box->setAccessibleName(box->text());
        box->setGeometry(10, 20 + 16 * static_cast<int>(i), 175, 16);
        connect(box, &QCheckBox::toggled, this, &TCharacteristicsFrm::CheckBoxClick);
        CheckBoxes[i] = box;
    }

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setGeometry(204, 4, 93, 269);

    Button1 = new QPushButton(QStringLiteral("确定"), Panel1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAccessibleName(Button1->text());
    Button1->setGeometry(8, 8, 77, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TCharacteristicsFrm::Button1Click);

    Button2 = new QPushButton(QStringLiteral("取消"), Panel1);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setAccessibleName(Button2->text());
    Button2->setGeometry(8, 40, 77, 25);
    connect(Button2, &QPushButton::clicked, this, &TCharacteristicsFrm::Button2Click);

    GroupBox2 = new QGroupBox(QStringLiteral("当前值"), Panel1);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setAccessibleName(GroupBox2->title());
    GroupBox2->setGeometry(8, 209, 77, 52);
    ValueLabel = new QLabel(QStringLiteral("..."), GroupBox2);
    ValueLabel->setObjectName(QStringLiteral("ValueLabel"));
    ValueLabel->setAccessibleName(GroupBox2->title());
    ValueLabel->setTextFormat(Qt::PlainText);
    ValueLabel->setGeometry(10, 22, 60, 18);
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
        if (CheckBoxes[i]->isChecked()) value += HexToInt(kCharacteristicsBits[i].bitText);
    }
    return value;
}

void TCharacteristicsFrm::CheckBoxClick() {
    ValueLabel->setText(QStringLiteral("%1").arg(ComposeValue(), 4, 16, QLatin1Char('0')).toUpper());
}

void TCharacteristicsFrm::Button1Click() { accept(); }
void TCharacteristicsFrm::Button2Click() { reject(); }
