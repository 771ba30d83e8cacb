// Seams around what blocks on the user: modal dialogs, message boxes and the browser.
// Production goes through QDialog::exec, QMessageBox and QDesktopServices; tests swap in
// their own handlers to drive and observe them.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <functional>

class QDialog;
class QWidget;

namespace tessaly::ui {

struct MessageRequest {
    QWidget* parent = nullptr;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::Information;
};

using ModalRunner = std::function<int(QDialog&)>;
using MessageSink = std::function<void(const MessageRequest&)>;
using UrlOpener = std::function<void(const QUrl&)>;

// Shows a dialog modally and returns its result (QDialog::Accepted / Rejected).
int ShowModal(QDialog& dialog);
// A plain message box with an OK button; the text is always plain text, never markup.
void ShowMessage(QWidget* parent, const QString& title, const QString& text,
                 QMessageBox::Icon icon = QMessageBox::Information);
// The application's general error box: title "Tessaly", error icon, message and a full stop.
void ShowApplicationError(QWidget* parent, const QString& message);
// Opens an address in the user's default browser.
void OpenUrl(const QUrl& url);

// Test hooks; an empty function restores the production behaviour.
void SetModalRunner(ModalRunner runner);
void SetMessageSink(MessageSink sink);
void SetUrlOpener(UrlOpener opener);

// Centres a top-level window on its screen: left = width div 2 - window width div 2, likewise top.
void CentreOnScreen(QWidget& window);

}  // namespace tessaly::ui
