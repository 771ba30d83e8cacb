#include "SecHeader.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

#include "Controls.h"
#include "HexHelpers.h"
#include "Modal.h"
#include "SecFlag.h"

using tessaly::ui::MakeButton;
using tessaly::ui::MakeGroupBox;
using tessaly::ui::MakeLabeledEdit;
using tessaly::ui::MakeOkCancel;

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
    tessaly::ui::SetUpDialog(*this, "SecHeaderFrm", QStringLiteral("编辑区段"), tessaly::ui::SongtiFont(),
                             QSize(305, 185));

    GroupBox1 = MakeGroupBox(this, "GroupBox1", QStringLiteral("区段"), QRect(8, 4, 197, 173));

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
        QLineEdit* edit = MakeLabeledEdit(GroupBox1, QStringLiteral("Label%1").arg(number),
                                          QString::fromUtf8(row.label), QRect(10, top, 62, 20), row.field,
                                          QRect(76, top, 110, 20));
        edit->setMaxLength(8);
        *row.edit = edit;
        ++number;
    }
    for (QLineEdit* edit : {VAEdit, VSEdit, ROEdit, RSEdit, FEdit}) edit->setValidator(upperCase);
    FEdit->setGeometry(76, FEdit->y(), 86, 20);

    CharMBtn = MakeButton(GroupBox1, "CharMBtn", QStringLiteral("..."), QRect(166, FEdit->y(), 20, 20));
    CharMBtn->setAccessibleDescription(QStringLiteral("修改"));
    CharMBtn->setToolTip(QStringLiteral("修改"));
    connect(CharMBtn, &QPushButton::clicked, this, &TSecHeaderFrm::CharMBtnClick);

    std::tie(Button1, Button2) = MakeOkCancel(this, QPoint(214, 12), 83);
    connect(Button1, &QPushButton::clicked, this, &TSecHeaderFrm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TSecHeaderFrm::Button2Click);
}

void TSecHeaderFrm::CharMBtnClick() {
    TSecFlagFrm flags(this);
    tessaly::ui::CentreOnScreen(flags);
    flags.Open(SelectedSectionFlags, FEdit->text());
    if (tessaly::ui::ShowModal(flags) == QDialog::Accepted) {
        FEdit->setText(tessaly::ui::HexText8(flags.ComposeValue()));
    }
}

// Nothing typed here is kept: both buttons only close the dialog.
void TSecHeaderFrm::Button1Click() { accept(); }
void TSecHeaderFrm::Button2Click() { reject(); }
