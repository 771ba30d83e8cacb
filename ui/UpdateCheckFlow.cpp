// The update check's requests and messages.
#include <QDir>
#include <QEventLoop>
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

UpdateCheck::Fetch UpdateCheck::Get(const QString& path) {
    QNetworkReply* reply = http_->get(UpdateRequest(path));
    // A reply beyond the cap is no version file. The network thread stops taking in data once
    // one byte past the cap waits unread, and the reader below then ends the transfer.
    reply->setReadBufferSize(kVersionBodyLimit + 1);
    Fetch fetch;
    bool tooLarge = false;
    auto refuse = [&] {
        if (tooLarge) return;
        tooLarge = true;
        reply->abort();
    };
    auto collect = [&] {
        if (tooLarge) return;
        fetch.body += reply->read(kVersionBodyLimit + 1 - fetch.body.size());
        if (fetch.body.size() > kVersionBodyLimit) refuse();
    };
    auto checkLength = [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > kVersionBodyLimit) refuse();
    };
    QEventLoop loop;
    connect(reply, &QNetworkReply::metaDataChanged, &loop, checkLength);
    connect(reply, &QNetworkReply::readyRead, &loop, collect);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    if (!reply->isFinished()) {
        // The application is quitting under us.
        reply->abort();
        delete reply;
        return {};
    }
    if (!tooLarge) collect();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    fetch.ok = !tooLarge && reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    delete reply;
    if (!fetch.ok) fetch.body.clear();
    return fetch;
}

void UpdateCheck::Run(const QString& buttonCaption) {
    const QString marker = MarkerFolder();
    const bool firstCheck = marker.isEmpty() || !QDir(marker).exists();
    // A marker that cannot be made only means the news page is asked for again next time.
    if (firstCheck && !marker.isEmpty()) QDir().mkpath(marker);

    if (buttonCaption == BusyCaption()) return;
    setCaption_(BusyCaption());
    owner_->repaint();

    // The window keeps handling events during the requests; a closed window ends the check.
    QPointer<UpdateCheck> self(this);
    auto windowGone = [&] { return !self || !owner_ || ownerClosed_(); };

    if (firstCheck) Get(QStringLiteral("/soft/getnews.asp?soft=4"));
    if (windowGone()) return;

    const Fetch version = Get(QStringLiteral("/soft/Tsly/v.txt"));
    if (windowGone()) return;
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

}  // namespace tessaly::ui
