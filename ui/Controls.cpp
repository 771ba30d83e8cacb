#include "Controls.h"

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tessaly::ui {

QString SpokenCaption(const QString& caption) {
    QString spoken = caption;
    return spoken.remove(QLatin1Char('&'));
}

void SetUpDialog(QDialog& dialog, QAnyStringView objectName, const QString& title, const QFont& font, QSize size) {
    dialog.setObjectName(objectName);
    dialog.setWindowTitle(title);
    dialog.setFont(font);
    dialog.setFixedSize(size);
}

QPushButton* MakeButton(QWidget* parent, QAnyStringView objectName, const QString& caption,
                        const QRect& geometry, const QString& spokenName) {
    auto* button = MakeControl<QPushButton>(parent, objectName, geometry, caption);
    button->setAccessibleName(spokenName.isEmpty() ? SpokenCaption(caption) : spokenName);
    return button;
}

QGroupBox* MakeGroupBox(QWidget* parent, QAnyStringView objectName, const QString& title,
                        const QRect& geometry) {
    auto* box = MakeControl<QGroupBox>(parent, objectName, geometry, title);
    box->setAccessibleName(title);
    return box;
}

QLabel* MakeLabel(QWidget* parent, QAnyStringView objectName, const QString& text, const QRect& geometry) {
    auto* label = MakeControl<QLabel>(parent, objectName, geometry, text);
    label->setAccessibleName(text);
    return label;
}

QLineEdit* MakeLabeledEdit(QWidget* parent, QAnyStringView labelName, const QString& caption,
                           const QRect& labelGeometry, QAnyStringView editName, const QRect& editGeometry,
                           const QString& hint) {
    QLabel* label = MakeLabel(parent, labelName, caption, labelGeometry);
    auto* edit = MakeControl<QLineEdit>(parent, editName, editGeometry);
    edit->setAccessibleName(caption);
    if (!hint.isEmpty()) {
        label->setToolTip(hint);
        edit->setToolTip(hint);
    }
    label->setBuddy(edit);
    return edit;
}

std::pair<QPushButton*, QPushButton*> MakeOkCancel(QWidget* parent, QPoint topLeft, int width) {
    QPushButton* ok = MakeButton(parent, "Button1", QStringLiteral("确定"), QRect(topLeft, QSize(width, 25)));
    ok->setDefault(true);
    QPushButton* cancel =
        MakeButton(parent, "Button2", QStringLiteral("取消"), QRect(topLeft + QPoint(0, 32), QSize(width, 25)));
    return {ok, cancel};
}

std::tuple<QPushButton*, QPushButton*, QGroupBox*, QLabel*> MakePickerControls(
    QWidget* parent, int left, int width, int buttonsTop, QAnyStringView boxName, int boxTop, int valueWidth) {
    const auto [ok, cancel] = MakeOkCancel(parent, QPoint(left, buttonsTop), width);
    QGroupBox* box = MakeGroupBox(parent, boxName, QStringLiteral("当前值"), QRect(left, boxTop, width, 52));
    auto* value = MakeControl<QLabel>(box, "ValueLabel", QRect(10, 22, valueWidth, 18), QStringLiteral("..."));
    value->setAccessibleName(box->title());
    value->setTextFormat(Qt::PlainText);
    return {ok, cancel, box, value};
}

QCheckBox* MakeColumnCheckBox(QWidget* group, int number, const QString& caption, int width,
                              const QString& hint) {
    auto* box = MakeControl<QCheckBox>(group, QStringLiteral("CheckBox%1").arg(number),
                                       QRect(10, 20 + 16 * (number - 1), width, 16), caption);
    box->setAccessibleName(caption);
    if (!hint.isEmpty()) box->setToolTip(hint);
    return box;
}

}  // namespace tessaly::ui
