// The section header dialog "编辑区段": one section's name, addresses, sizes and flags as
// editable texts that are never stored.
#pragma once

#include <QDialog>
#include <cstdint>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TSecHeaderFrm : public QDialog {
    Q_OBJECT
public:
    explicit TSecHeaderFrm(QWidget* parent = nullptr);

    // The section's flags as read from the file; what the flags dialog decodes.
    std::uint32_t SelectedSectionFlags = 0;

    QGroupBox* GroupBox1 = nullptr;
    QLineEdit* NEdit = nullptr;
    QLineEdit* VAEdit = nullptr;
    QLineEdit* VSEdit = nullptr;
    QLineEdit* ROEdit = nullptr;
    QLineEdit* RSEdit = nullptr;
    QLineEdit* FEdit = nullptr;
    QPushButton* CharMBtn = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

    void CharMBtnClick();
    void Button1Click();
    void Button2Click();
};
