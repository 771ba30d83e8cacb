#include "Modal.h"

#include <QDesktopServices>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tessaly::ui {
namespace {
ModalRunner& modalRunner() { static ModalRunner r; return r; }
MessageSink& messageSink() { static MessageSink s; return s; }
UrlOpener& urlOpener() { static UrlOpener o; return o; }
}  // namespace

int ShowModal(QDialog& dialog) {
    if (modalRunner()) return modalRunner()(dialog);
    return dialog.exec();
}

void ShowMessage(QWidget* parent, const QString& title, const QString& text, QMessageBox::Icon icon) {
    if (messageSink()) {
        messageSink()({parent, title, text, icon});
        return;
    }
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ShowApplicationError(QWidget* parent, const QString& message) {
    ShowMessage(parent, QStringLiteral("Tessaly"), message + QLatin1Char('.'), QMessageBox::Critical);
}

void OpenUrl(const QUrl& url) {
    if (urlOpener()) {
        urlOpener()(url);
        return;
    }
    QDesktopServices::openUrl(url);
}

void SetModalRunner(ModalRunner runner) { modalRunner() = std::move(runner); }
void SetMessageSink(MessageSink sink) { messageSink() = std::move(sink); }
void SetUrlOpener(UrlOpener opener) { urlOpener() = std::move(opener); }

void CentreOnScreen(QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    window.move(area.width() / 2 - window.width() / 2, area.height() / 2 - window.height() / 2);
}

}  // namespace tessaly::ui
