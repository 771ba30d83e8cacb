// The subsystem picker "子系统标识": one of thirteen subsystems, shown as its code.
#pragma once

#include <QDialog>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;

class TSubSystemFrm : public QDialog {
    Q_OBJECT
public:
    explicit TSubSystemFrm(QWidget* parent = nullptr);

    // Selects the item whose code equals text (none if no code does); the label shows text as is.
    void Open(const QString& text);
    // Selected item, or -1.
    int ItemIndex() const;
    void SetItemIndex(int index);

    QGroupBox* FlagRadio = nullptr;
    QButtonGroup* FlagRadioItems = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* ValueLabel = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

    void FlagRadioClick();
    void Button1Click();
    void Button2Click();
};
