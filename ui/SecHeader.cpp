#include "SecHeader.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

#include "HexHelpers.h"
#include "Modal.h"
#include "SecFlag.h"

namespace {

// Accepts anything and turns typed letters into capitals.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

}  // namespace

TSecHeaderFrm::TSecHeaderFrm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SecHeaderFrm"));
    setWindowTitle(QStringLiteral("编辑区段"));
    setFont(tessaly::ui::SongtiFont());
    setFixedSize(305, 185);

    GroupBox1 = new QGroupBox(QStringLiteral("区段"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setAccessibleName(GroupBox1->title());
    GroupBox1->setGeometry(8, 4, 197, 173);

    auto* upperCase = new UpperCaseValidator(this);
    struct Row {
        const char* label;
        const char* field;
        QLineEdit** edit;
    };
    const Row rows[] = {
        {"名称:", "NEdit", &NEdit},       {"虚拟地址:", "VAEdit", &VAEdit},
        {"虚拟大小:", "VSEdit", &VSEdit}, {"物理地址", "ROEdit", &ROEdit},
        {"物理大小", "RSEdit", &RSEdit},  {"标志:", "FEdit", &FEdit},
    };
    int number = 1;
    for (const Row& row : rows) {
        const int top = 20 + 24 * (number - 1);
        auto* label = new QLabel(QString::fromUtf8(row.label), GroupBox1);
        label->setObjectName(QStringLiteral("Label%1").arg(number));
        label->setAccessibleName(label->text());
        label->setGeometry(10, top, 62, 20);
        auto* edit = new QLineEdit(GroupBox1);
        edit->setObjectName(QString::fromLatin1(row.field));
        edit->setAccessibleName(label->text());
        edit->setMaxLength(8);
        edit->setGeometry(76, top, 110, 20);
        label->setBuddy(edit);
        *row.edit = edit;
        ++number;
    }
    for (QLineEdit* edit : {VAEdit, VSEdit, ROEdit, RSEdit, FEdit}) edit->setValidator(upperCase);
    FEdit->setGeometry(76, FEdit->y(), 86, 20);

    CharMBtn = new QPushButton(QStringLiteral("..."), GroupBox1);
    CharMBtn->setObjectName(QStringLiteral("CharMBtn"));
    CharMBtn->setAccessibleName(CharMBtn->text());
    CharMBtn->setAccessibleDescription(QStringLiteral("修改"));
    CharMBtn->setToolTip(QStringLiteral("修改"));
    CharMBtn->setGeometry(166, FEdit->y(), 20, 20);
    connect(CharMBtn, &QPushButton::clicked, this, &TSecHeaderFrm::CharMBtnClick);

    Button1 = new QPushButton(QStringLiteral("确定"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAccessibleName(Button1->text());
    Button1->setGeometry(214, 12, 83, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TSecHeaderFrm::Button1Click);

    Button2 = new QPushButton(QStringLiteral("取消"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setAccessibleName(Button2->text());
    Button2->setGeometry(214, 44, 83, 25);
    connect(Button2, &QPushButton::clicked, this, &TSecHeaderFrm::Button2Click);
}

void TSecHeaderFrm::CharMBtnClick() {
    TSecFlagFrm flags(this);
    tessaly::ui::CentreOnScreen(flags);
    flags.Open(SelectedSectionFlags, FEdit->text());
    if (tessaly::ui::ShowModal(flags) == QDialog::Accepted) {
        FEdit->setText(QStringLiteral("%1").arg(flags.ComposeValue(), 8, 16, QLatin1Char('0')).toUpper());
    }
}

// Nothing typed here is kept: both buttons only close the dialog.
void TSecHeaderFrm::Button1Click() { accept(); }
void TSecHeaderFrm::Button2Click() { reject(); }
