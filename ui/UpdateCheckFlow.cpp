// The update check's requests and messages.
#include <QDir>
#include <QCoreApplication>
#include <QEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>
#include <cmath>

#include "Modal.h"
#include "UpdateCheck.h"
#include "Version.h"

namespace tessaly::ui {

namespace {

const QString kCaption = QStringLiteral("检查更新 - Tessaly");
// "-Tessaly" without a blank is how this message has always been captioned (UpdateCheckTest).
const QString kNewerCaption = QStringLiteral("检查更新 -Tessaly");

QString MarkerFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::ConfigLocation);
    if (base.isEmpty()) return {};
    return base + QStringLiteral("/Mervane/Tsly/Setting");
}

// The request as the site has always been asked (UpdateCheckTest checks each header).
QNetworkRequest UpdateRequest(const QString& path) {
    QNetworkRequest request(QUrl(SiteBaseAddress() + path));
    request.setRawHeader("User-Agent", "Mozilla/3.0 (compatible; Indy Library)");
    request.setRawHeader("Accept", "text/html, */*");
    request.setRawHeader("Content-Type", "text/html");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

}  // namespace

const QString& UpdateCheck::IdleCaption() {
    static const QString caption = QStringLiteral("检查更新(&U)");
    return caption;
}

const QString& UpdateCheck::BusyCaption() {
    static const QString caption = QStringLiteral("正在连接服务器");
    return caption;
}

UpdateCheck::UpdateCheck(QWidget* owner, QNetworkAccessManager* http, std::function<void(const QString&)> setCaption,
                         std::function<bool()> ownerClosed)
    : QObject(owner), owner_(owner), http_(http), setCaption_(std::move(setCaption)),
      ownerClosed_(std::move(ownerClosed)) {}

void UpdateCheck::Get(const QString& path, Step then) {
    QNetworkReply* reply = http_->get(UpdateRequest(path));
    // A reply beyond the cap is no version file. The network thread stops taking in data once
    // one byte past the cap waits unread, and Collect then ends the transfer.
    reply->setReadBufferSize(kVersionBodyLimit + 1);
    reply_ = reply;
    body_.clear();
    tooLarge_ = false;
    then_ = then;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > kVersionBodyLimit) Refuse(reply);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { Collect(reply); });
    // Queued: an abort from inside the reply's own signals ends the step after they return.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { Arrived(reply); }, Qt::QueuedConnection);
}

void UpdateCheck::Collect(QNetworkReply* reply) {
    if (tooLarge_) return;
    body_ += reply->read(kVersionBodyLimit + 1 - body_.size());
    if (body_.size() > kVersionBodyLimit) Refuse(reply);
}

void UpdateCheck::Refuse(QNetworkReply* reply) {
    if (tooLarge_) return;
    tooLarge_ = true;
    reply->abort();
}

void UpdateCheck::Arrived(QNetworkReply* reply) {
    Collect(reply);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    Fetch fetch;
    fetch.ok = !tooLarge_ && reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    if (fetch.ok) fetch.body = body_;
    body_.clear();
    reply_ = nullptr;
    reply->deleteLater();
    // A closed window ends the check without a word; its caption stays as it was.
    if (!owner_ || ownerClosed_()) {
        End();
        return;
    }
    (this->*then_)(fetch);
}

void UpdateCheck::Run(const QString& buttonCaption) {
    const QString marker = MarkerFolder();
    const bool firstCheck = marker.isEmpty() || !QDir(marker).exists();
    // A marker that cannot be made only means the news page is asked for again next time.
    if (firstCheck && !marker.isEmpty()) QDir().mkpath(marker);

    if (buttonCaption == BusyCaption() || running_) return;
    setCaption_(BusyCaption());
    owner_->repaint();

    running_ = true;
    QCoreApplication::instance()->installEventFilter(this);
    if (firstCheck) Get(QStringLiteral("/soft/getnews.asp?soft=4"), &UpdateCheck::NewsArrived);
    else Get(QStringLiteral("/soft/Tsly/v.txt"), &UpdateCheck::VersionArrived);
}

void UpdateCheck::NewsArrived(const Fetch&) { Get(QStringLiteral("/soft/Tsly/v.txt"), &UpdateCheck::VersionArrived); }

void UpdateCheck::End() {
    running_ = false;
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

UpdateCheck::~UpdateCheck() { End(); }

void UpdateCheck::VersionArrived(const Fetch& version) {
    End();  // the window takes input again, the message boxes included
    QWidget* owner = owner_;
    if (!version.ok) {
        ShowMessage(owner, kCaption,
                    QStringLiteral("错误！你尚未联网或服务器错误。如果你已经联网，请直接到官方网站下载最新版本"));
        setCaption_(IdleCaption());
        return;
    }

    const VersionText remote = ParseVersionText(version.body);
    if (!remote.ok) {
        setCaption_(IdleCaption());
        ShowApplicationError(owner, QStringLiteral("'%1' is 不是一个有效的浮点值").arg(remote.convertedText));
        return;
    }
    setCaption_(IdleCaption());

    if (!std::isfinite(remote.value)) {
        ShowMessage(owner, kCaption, QStringLiteral("比较版本时发现错误！"));
        return;
    }
    // "，" after a blank, as the message has always read (UpdateCheckTest pins it).
    const QString versions = QStringLiteral("最新版本是：") + remote.shownText + QStringLiteral(" ，你的版本是：") +
                             QString::fromLatin1(kVersionText);
    if (IsNewerVersion(remote.value)) {
        ShowMessage(owner, kNewerCaption, versions + QStringLiteral("。请你访问官方网站下载最新版本。"));
        OpenUrl(QUrl(SiteBaseAddress() + QStringLiteral("/soft/tsly.html")));
    } else {
        ShowMessage(owner, kCaption, versions + QStringLiteral("。你不用升级！"));
    }
}

bool UpdateCheck::eventFilter(QObject* watched, QEvent* event) {
    if (running_ && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == owner_) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::ContextMenu:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
            case QEvent::TouchBegin:
            case QEvent::TabletPress:
                return true;
            case QEvent::Close:
                // Closing still works, and ends the check.
                if (watched == owner_ && reply_) reply_->abort();
                break;
            default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tessaly::ui
