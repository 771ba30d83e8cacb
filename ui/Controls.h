// Builders for the windows' designed controls: each gives a control its designer name, its place
// and what a screen reader says for it, so every window builds a control kind the same way.
#pragma once

#include <QAnyStringView>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <array>
#include <cstddef>
#include <tuple>
#include <utility>

class QCheckBox;
class QDialog;
class QFont;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tessaly::ui {

// What a screen reader should say for a caption: the mnemonic marker dropped.
QString SpokenCaption(const QString& caption);

// A designed dialog's name, caption, font (before its controls, which take it up) and fixed size.
void SetUpDialog(QDialog& dialog, QAnyStringView objectName, const QString& title, const QFont& font, QSize size);

// A W made as W(args..., parent), named and placed.
template <class W, class... Args>
W* MakeControl(QWidget* parent, QAnyStringView objectName, const QRect& geometry, Args&&... args) {
    auto* control = new W(std::forward<Args>(args)..., parent);
    control->setObjectName(objectName);
    control->setGeometry(geometry);
    return control;
}

// Spoken as its caption without the mnemonic marker, or as spokenName where one is given.
QPushButton* MakeButton(QWidget* parent, QAnyStringView objectName, const QString& caption,
                        const QRect& geometry, const QString& spokenName = QString());
// Spoken as its title.
QGroupBox* MakeGroupBox(QWidget* parent, QAnyStringView objectName, const QString& title,
                        const QRect& geometry);
// Spoken as its text.
QLabel* MakeLabel(QWidget* parent, QAnyStringView objectName, const QString& text, const QRect& geometry);

// A caption (spoken as its text) and the field it names, which it returns: the field is spoken as
// the caption, shares the caption's hint (if any) and is the caption's buddy.
QLineEdit* MakeLabeledEdit(QWidget* parent, QAnyStringView labelName, const QString& caption,
                           const QRect& labelGeometry, QAnyStringView editName, const QRect& editGeometry,
                           const QString& hint = QString());

// Button1 "确定" (the default button) above Button2 "取消", 25 high and 32 apart from topLeft.
std::pair<QPushButton*, QPushButton*> MakeOkCancel(QWidget* parent, QPoint topLeft, int width);

// A picker's right-hand column, all `width` wide from `left`: OK and Cancel at buttonsTop, and at
// boxTop the "当前值" box with its ValueLabel ("..." until set, plain text, spoken as the box's
// title). Returns OK, Cancel, the box and the label.
std::tuple<QPushButton*, QPushButton*, QGroupBox*, QLabel*> MakePickerControls(
    QWidget* parent, int left, int width, int buttonsTop, QAnyStringView boxName, int boxTop, int valueWidth);

// Box number (from 1) of a column in a group, named CheckBox<number>, rows 16 high from y 20.
QCheckBox* MakeColumnCheckBox(QWidget* group, int number, const QString& caption, int width,
                              const QString& hint = QString());

// A column of check boxes, one per entry of a bit table: its caption (UTF-8), and its hint as tool tip
// where the table has hints.
template <class Entry, std::size_t N>
std::array<QCheckBox*, N> MakeCheckBoxColumn(QWidget* group, const std::array<Entry, N>& table, int width) {
    std::array<QCheckBox*, N> boxes{};
    for (std::size_t i = 0; i < N; ++i) {
        QString hint;
        if constexpr (requires { table[i].hint; }) hint = QString::fromLatin1(table[i].hint);
        boxes[i] = MakeColumnCheckBox(group, static_cast<int>(i) + 1, QString::fromUtf8(table[i].caption), width,
                                      hint);
    }
    return boxes;
}

}  // namespace tessaly::ui
