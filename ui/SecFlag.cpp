#include "SecFlag.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "HexHelpers.h"

using tessaly::ui::HasFlags;
using tessaly::ui::HexToInt;

namespace {
constexpr bool TablesAgree() {
    for (const auto& entry : kSectionFlagBits) {
        if (HexToInt(entry.bitText) != entry.bit) return false;
    }
    for (std::size_t k = 0; k < kSectionAlignments.size(); ++k) {
        const auto& entry = kSectionAlignments[k];
        if (HexToInt(entry.valueText) != entry.value || entry.value != k << 20) return false;
    }
    return true;
}
static_assert(TablesAgree(), "each box and entry must name the same bits as its text");
}  // namespace

TSecFlagFrm::TSecFlagFrm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SecFlagFrm"));
    setWindowTitle(QStringLiteral("区段标志"));
    setFont(tessaly::ui::SongtiFont());
    setFixedSize(337, 313);

    GroupBox1 = new QGroupBox(QStringLiteral("设置标志"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setAccessibleName(GroupBox1->title());
    GroupBox1->setGeometry(8, 4, 229, 301);
    for (std::size_t i = 0; i < CheckBoxes.size(); ++i) {
        auto* box = new QCheckBox(QString::fromUtf8(kSectionFlagBits[i].caption), GroupBox1);
        box->setObjectName(QStringLiteral("CheckBox%1").arg(i + 1));
        box->setAccessibleName(box->text());
        box->setToolTip(QString::fromLatin1(kSectionFlagBits[i].hint));
        box->setGeometry(10, 20 + 16 * static_cast<int>(i), 212, 16);
        connect(box, &QCheckBox::toggled, this, &TSecFlagFrm::CheckBoxClick);
        CheckBoxes[i] = box;
    }

    Label1 = new QLabel(QStringLiteral("校准:"), GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAccessibleName(Label1->text());
    Label1->setGeometry(12, 268, 36, 20);
    ComboBox1 = new QComboBox(GroupBox1);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setAccessibleName(Label1->text());
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    for (const auto& entry : kSectionAlignments) ComboBox1->addItem(QString::fromLatin1(entry.entry));
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setGeometry(50, 268, 110, 20);
    Label1->setBuddy(ComboBox1);
    connect(ComboBox1, &QComboBox::currentTextChanged, this, &TSecFlagFrm::ComboBox1Change);
    Label2 = new QLabel(QStringLiteral("字节"), GroupBox1);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setAccessibleName(Label2->text());
    Label2->setGeometry(166, 268, 30, 20);

    Button1 = new QPushButton(QStringLiteral("确定"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAccessibleName(Button1->text());
    Button1->setGeometry(244, 12, 85, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TSecFlagFrm::Button1Click);

    Button2 = new QPushButton(QStringLiteral("取消"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setAccessibleName(Button2->text());
    Button2->setGeometry(244, 44, 85, 25);
    connect(Button2, &QPushButton::clicked, this, &TSecFlagFrm::Button2Click);

    GroupBox2 = new QGroupBox(QStringLiteral("当前值"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setAccessibleName(GroupBox2->title());
    GroupBox2->setGeometry(244, 253, 85, 52);
    ValueLabel = new QLabel(QStringLiteral("..."), GroupBox2);
    ValueLabel->setObjectName(QStringLiteral("ValueLabel"));
    ValueLabel->setAccessibleName(GroupBox2->title());
    ValueLabel->setTextFormat(Qt::PlainText);
    ValueLabel->setGeometry(10, 22, 70, 18);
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
        if (CheckBoxes[i]->isChecked()) value += HexToInt(kSectionFlagBits[i].bitText);
    }
    const int k = AlignmentIndex();
    if (k >= 0) value += HexToInt(kSectionAlignments[k].valueText);
    return value;
}

void TSecFlagFrm::showComposedValue() {
    ValueLabel->setText(QStringLiteral("%1").arg(ComposeValue(), 8, 16, QLatin1Char('0')).toUpper());
}

void TSecFlagFrm::CheckBoxClick() { showComposedValue(); }

void TSecFlagFrm::ComboBox1Change() {
    if (AlignmentIndex() >= 0) showComposedValue();
}

void TSecFlagFrm::Button1Click() { accept(); }
void TSecFlagFrm::Button2Click() { reject(); }
