// The update check: the site's address, the version file read as text and compared with our own
// version (UpdateCheck.cpp, Qt Core only), and the requests and messages of a check
// (UpdateCheckFlow.cpp).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

// Scheme and host of the project's web site: the build default unless the environment
// variable TESSALY_SITE_BASE_ADDRESS names another.
QString SiteBaseAddress();

// A version file's text read the way the update check reads it.
struct VersionText {
    bool ok = false;        // convertedText is a number
    float value = 0;        // the number rounded to single precision
    QString shownText;      // the trimmed text, "Beta" and all, as the message shows it
    QString convertedText;  // the text handed to the conversion
};
VersionText ParseVersionText(const QByteArray& body);
// Whether a published version counts as newer than our own (tessaly::kVersionNumber).
bool IsNewerVersion(float published);

// Strips bytes up to 0x20 from both ends, as the command line and the version file want.
QByteArray TrimControls(const QByteArray& bytes);

namespace tessaly::ui {

// One check at a time: the news page on the first check ever, then the version file, then the
// message that tells the result. No nested event loop: each step starts when the reply before it
// has arrived, so a dialog cannot hold a result back. While the requests are under way the
// window takes no input (clicks, keys, shortcuts, drops are swallowed) but keeps painting; the
// rest of the desktop is not touched.
class UpdateCheck : public QObject {
public:
    static constexpr qint64 kVersionBodyLimit = 64 * 1024;

    // owner: the window the messages belong to; setCaption shows the button's state;
    // ownerClosed tells whether the window was closed meanwhile, which ends the check.
    UpdateCheck(QWidget* owner, QNetworkAccessManager* http, std::function<void(const QString&)> setCaption,
                std::function<bool()> ownerClosed);
    ~UpdateCheck() override;

    // The button's click: starts the check and returns. Ignored while a check is under way (the
    // caption says so).
    void Run(const QString& buttonCaption);
    bool Running() const { return running_; }

    static const QString& IdleCaption();
    static const QString& BusyCaption();

private:
    struct Fetch {
        bool ok = false;
        QByteArray body;
    };
    using Step = void (UpdateCheck::*)(const Fetch&);
    // GET of SiteBaseAddress + path; then runs once the reply has arrived.
    void Get(const QString& path, Step then);
    void Collect(QNetworkReply* reply);
    void Refuse(QNetworkReply* reply);
    void Arrived(QNetworkReply* reply);
    void NewsArrived(const Fetch& news);
    void VersionArrived(const Fetch& version);
    void End();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<QWidget> owner_;
    QNetworkAccessManager* http_;
    std::function<void(const QString&)> setCaption_;
    std::function<bool()> ownerClosed_;
    bool running_ = false;
    QPointer<QNetworkReply> reply_;
    QByteArray body_;
    bool tooLarge_ = false;
    Step then_ = nullptr;
};

}  // namespace tessaly::ui
