// The update check against a real HTTP server on 127.0.0.1 run by this test process: what is
// requested, with which headers, and what the user is told for each version file.
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <functional>

#include "Modal.h"
#include "Unit1.h"

namespace {

// Presses the update button of a real TFormMain and compares the requests that reach a local
// server, and the boxes and pages that follow, with what each case expects. init() builds a new
// SiteServer, points TESSALY_SITE_BASE_ADDRESS at it, redirects boxes and links into one event
// list and only then creates the window. A test sets its routes, and pressAndWait() runs the event
// loop until the check ends. Server and window share that loop and thread, so a request is served
// only while the test waits. The marker folder decides whether the news page is requested before
// the version file.
struct Reply {
    int status = 200;
    QByteArray body;
    QByteArray extraHeaders;  // "Name: value\r\n" lines
};

struct Request {
    QByteArray target;
    QMap<QByteArray, QByteArray> headers;  // lower-case names
};

// A one-request-per-connection HTTP/1.1 server that records what it was asked.
class SiteServer : public QObject {
public:
    // One newConnection signal may stand for several waiting sockets, so the loop drains them all.
    // Each socket deletes itself once it has disconnected.
    SiteServer() {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // No port is given, so the system picks a free one. Tests must therefore take the address
        // from base().
        server_.listen(QHostAddress::LocalHost);
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    QStringList targets() const {
        QStringList list;
        for (const Request& r : requests) list.append(QString::fromLatin1(r.target));
        return list;
    }

    // Keyed by the exact request target, query string included. A target without an entry is
    // answered with 404.
    QMap<QByteArray, Reply> routes;
    // In order of arrival. An entry is added before onRequest runs, so the callback already finds
    // its own request here.
    QList<Request> requests;
    // Called when a request has arrived, before it is answered.
    std::function<void(const Request&)> onRequest;

private:
    // Runs whenever bytes arrive and may see only part of a request. The pieces collect in
    // buffers_ until the blank line that ends the headers; a request body is not read, which is
    // enough for GET.
    void serve(QTcpSocket* socket) {
        QByteArray& pending = buffers_[socket];
        pending += socket->readAll();
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QList<QByteArray> lines = pending.left(end).split('\n');
        Request request;
        // Splitting at '\n' leaves a '\r' on each line, which does no harm: "GET /soft/Tsly/v.txt
        // HTTP/1.1\r" still has the target as its second word, and header lines are trimmed below.
        request.target = lines.value(0).split(' ').value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0) request.headers[line.left(colon).toLower()] = line.mid(colon + 1).trimmed();
        }
        // Ends the life of the entry that pending refers to, so pending must not be used from here
        // on. The lines were copied out before.
        buffers_.remove(socket);
        requests.append(request);
        if (onRequest) onRequest(request);
        // Looked up after onRequest, so the callback can still change the route for the request it
        // is handling.
        const Reply reply = routes.value(request.target, Reply{404, "not found", {}});
        socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Length: " +
                      QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n" + reply.extraHeaders +
                      "\r\n" + reply.body);
        // Closes only after the written reply has been sent, which matches the "Connection: close"
        // header.
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QMap<QTcpSocket*, QByteArray> buffers_;
};

const QByteArray kNews = "/soft/getnews.asp?soft=4";
const QByteArray kVersion = "/soft/Tsly/v.txt";
const QString kIdle = QStringLiteral("检查更新(&U)");
const QString kNetworkError =
    QStringLiteral("错误！你尚未联网或服务器错误。如果你已经联网，请直接到官方网站下载最新版本");

QString MarkerFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + QStringLiteral("/Mervane/Tsly/Setting");
}

}  // namespace

class UpdateCheckTest : public QObject {
    Q_OBJECT
private slots:
    // The order matters: the server must exist before its address can be published, and the marker
    // folder is removed so that each test or data row starts as a first check.
    void init() {
        server = std::make_unique<SiteServer>();
        qputenv("TESSALY_SITE_BASE_ADDRESS", server->base().toLatin1());
        events.clear();
        tessaly::ui::SetMessageSink([this](const tessaly::ui::MessageRequest& m) {
            const QString icon = m.icon == QMessageBox::Critical ? QStringLiteral("error") : QStringLiteral("info");
            events.append(QStringLiteral("box[%1|%2] %3").arg(m.title, icon, m.text));
        });
        tessaly::ui::SetUrlOpener([this](const QUrl& url) { events.append(QStringLiteral("open ") + url.toString()); });
        QDir(MarkerFolder()).removeRecursively();
        window = std::make_unique<TFormMain>();
        window->show();
    }
    // The window goes first, while the server it may still be talking to exists. The sinks refer
    // to this object and are removed as well.
    void cleanup() {
        window.reset();
        server.reset();
        tessaly::ui::SetMessageSink({});
        tessaly::ui::SetUrlOpener({});
        qunsetenv("TESSALY_SITE_BASE_ADDRESS");
    }

    void newsOnFirstCheckOnly() {
        // The news page has no route and gets a 404. The check must still go on to the version
        // file and create the marker folder.
        server->routes[kVersion] = {200, "1.04", {}};
        pressAndWait();
        QCOMPARE(server->targets(), (QStringList{kNews, kVersion}));
        QVERIFY(QDir(MarkerFolder()).exists());
        for (const Request& request : server->requests) {
            // serve() stores header names in lower case, so they are looked up that way.
            QCOMPARE(request.headers.value("user-agent"), QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
            QCOMPARE(request.headers.value("accept"), QByteArray("text/html, */*"));
            QCOMPARE(request.headers.value("content-type"), QByteArray("text/html"));
        }

        server->requests.clear();
        pressAndWait();
        QCOMPARE(server->targets(), QStringList{kVersion});

        QVERIFY(QDir(MarkerFolder()).removeRecursively());
        server->requests.clear();
        pressAndWait();
        QCOMPARE(server->targets(), (QStringList{kNews, kVersion}));
        // One box for each of the three checks, since 1.04 is not newer. The news requests add no
        // event of their own.
        QCOMPARE(events.size(), 3);
    }

    void versionText_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");  // "%s" stands for the site's address
        const QString newer = QStringLiteral("box[检查更新 -Tessaly|info] 最新版本是：%1 ，你的版本是：1.04。请你访问官方网站下载最新版本。");
        const QString open = QStringLiteral("open %s/soft/tsly.html");
        const QString same = QStringLiteral("box[检查更新 - Tessaly|info] 最新版本是：%1 ，你的版本是：1.04。你不用升级！");
        const QString bad = QStringLiteral("box[Tessaly|error] '%1' is 不是一个有效的浮点值.");
        // The nearest float to 1.04 is about 1.03999996, just under the double. The fetched text
        // is expected to be compared in single precision, so equal versions do not count as newer.
        QTest::newRow("1.04 rounds below our 1.04") << QByteArray("1.04") << QStringList{same.arg("1.04")};
        QTest::newRow("1.05 and a line break") << QByteArray("1.05\r\n") << QStringList{newer.arg("1.05"), open};
        // The next float above is about 1.04000008. 1.0400001 rounds to it and counts as newer,
        // while 1.04000001 in the next row falls back to the float of 1.04.
        QTest::newRow("single precision just above") << QByteArray(" 1.0400001\n") << QStringList{newer.arg("1.0400001"), open};
        QTest::newRow("rounds down to 1.04's float") << QByteArray("1.04000001") << QStringList{same.arg("1.04000001")};
        QTest::newRow("older") << QByteArray("0.99") << QStringList{same.arg("0.99")};
        // The four Beta rows belong together: the exact spelling "Beta" must occur for the word to
        // be removed, and then other spellings go too, as in "Beta beta". With "beta" or "BETA"
        // alone the text stays whole and is refused.
        QTest::newRow("Beta") << QByteArray("1.05 Beta") << QStringList{newer.arg("1.05 Beta"), open};
        QTest::newRow("Beta beta") << QByteArray("1.05 Beta beta") << QStringList{newer.arg("1.05 Beta beta"), open};
        QTest::newRow("beta") << QByteArray("1.05 beta") << QStringList{bad.arg("1.05 beta")};
        QTest::newRow("BETA") << QByteArray("1.05 BETA") << QStringList{bad.arg("1.05 BETA")};
        QTest::newRow("empty") << QByteArray("") << QStringList{bad.arg("")};
        // Only the outer line break is trimmed; the inner one stays and makes the number invalid.
        QTest::newRow("two lines") << QByteArray("1.05\n1.06\n") << QStringList{bad.arg("1.05\n1.06")};
        // The literal is split because a hex escape takes in every hex digit that follows, so
        // "\xBF1" would be read as one escape. The box is expected to show the three bytes as
        // Latin-1 characters.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF" "1.05") << QStringList{bad.arg(QString::fromLatin1("\xEF\xBB\xBF" "1.05"))};
        QTest::newRow("markup stays text") << QByteArray("<b>2.0</b>") << QStringList{bad.arg("<b>2.0</b>")};
        QTest::newRow("exponent and sign") << QByteArray("+105e-2") << QStringList{newer.arg("+105e-2"), open};
        // The largest float is about 3.4e38, so 1e40 is a valid number that does not fit. It has a
        // box of its own, different from the one for bad text.
        QTest::newRow("beyond single precision") << QByteArray("1e40")
                                                 << QStringList{QStringLiteral("box[检查更新 - Tessaly|info] 比较版本时发现错误！")};
        QByteArray atLimit("1.05");
        // The size is still 4 when the count is worked out, so limit - 4 spaces bring the body to
        // exactly the limit. failures() covers one byte more.
        atLimit.append(QByteArray(TFormMain::kVersionBodyLimit - atLimit.size(), ' '));
        QTest::newRow("body exactly at the cap") << atLimit << QStringList{newer.arg("1.05"), open};
    }
    void versionText() {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        QVERIFY(QDir().mkpath(MarkerFolder()));
        server->routes[kVersion] = {200, body, {}};
        pressAndWait();
        // Each row has its own server and port, so the address can only be filled in here, not in
        // the data function.
        for (QString& line : expected) line.replace(QLatin1String("%s"), server->base());
        // Boxes and opened pages share one list, so this also checks that the box comes before the
        // download page.
        QCOMPARE(events, expected);
        QCOMPARE(window->Btn_Up->text(), kIdle);
        QCOMPARE(server->targets(), QStringList{kVersion});
    }

    void failures_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("server down") << "down";
        QTest::newRow("404") << "404";
        QTest::newRow("oversized body") << "oversized";
        QTest::newRow("redirect") << "redirect";
        QTest::newRow("server error") << "500";
    }
    // "404" needs no branch, as a missing route already gives that reply. The marker folder is not
    // created here, so the news page is requested too, and its failure must not add a second box.
    void failures() {
        QFETCH(QString, how);
        if (how == QLatin1String("down")) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            const quint16 port = closed.serverPort();
            // Listening and closing again yields a port on which nothing answers, so the
            // connection is refused.
            closed.close();
            qputenv("TESSALY_SITE_BASE_ADDRESS", QByteArray("http://127.0.0.1:") + QByteArray::number(port));
        } else if (how == QLatin1String("oversized")) {
            server->routes[kVersion] = {200, QByteArray(TFormMain::kVersionBodyLimit + 1, '1'), {}};
        } else if (how == QLatin1String("redirect")) {
            // Extra headers must end in a line break of their own, because serve() adds the blank
            // line straight after them. Had the redirect been followed, version 9.0 would have
            // shown up as newer.
            server->routes[kVersion] = {301, "moved", "Location: /soft/Tsly/v2.txt\r\n"};
            server->routes["/soft/Tsly/v2.txt"] = {200, "9.0", {}};
        } else if (how == QLatin1String("500")) {
            // The body is a valid newer version, so the test fails if the status is ignored.
            server->routes[kVersion] = {500, "1.05", {}};
        }
        pressAndWait();
        QCOMPARE(events, QStringList{QStringLiteral("box[检查更新 - Tessaly|info] ") + kNetworkError});
        QCOMPARE(window->Btn_Up->text(), kIdle);
        QVERIFY(!server->targets().contains(QStringLiteral("/soft/Tsly/v2.txt")));
    }

    void pressWhileBusyDoesNothing() {
        QVERIFY(QDir().mkpath(MarkerFolder()));
        server->routes[kVersion] = {200, "1.05", {}};
        QString captionWhileBusy;
        // The window keeps handling events while the check waits: the server's slot runs, and a
        // second press arrives in the middle of the first check.
        server->onRequest = [&](const Request&) {
            // Were the second press to start a check, its request would come back here and press
            // again. This guard stops that chain, and the extra target then shows up in the
            // comparison below.
            if (server->requests.size() > 1) return;
            captionWhileBusy = window->Btn_Up->text();
            window->Btn_Up->click();
        };
        pressAndWait();
        QCOMPARE(captionWhileBusy, QStringLiteral("正在连接服务器"));
        QCOMPARE(server->targets(), QStringList{kVersion});
        QCOMPARE(events.size(), 2);  // one box and the download page, from the first press only
        QCOMPARE(window->Btn_Up->text(), kIdle);
    }

    void parseVersionText_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("converted");
        QTest::newRow("blanks around") << QByteArray("\t 1.5 \r\n") << true << "1.5";
        // Blanks are trimmed before Beta is removed, so the tab in front of it stays behind and
        // spoils the number.
        QTest::newRow("inner tab") << QByteArray("1.05\tBeta") << false << "1.05\t";
        QTest::newRow("comma") << QByteArray("1,05") << false << "1,05";
        QTest::newRow("lone point") << QByteArray(".") << false << ".";
        QTest::newRow("leading point") << QByteArray(".5") << true << ".5";
        QTest::newRow("trailing point") << QByteArray("5.") << true << "5.";
        QTest::newRow("bare exponent") << QByteArray("1e") << false << "1e";
        QTest::newRow("infinity word") << QByteArray("inf") << false << "inf";
        QTest::newRow("hex") << QByteArray("0x1p0") << false << "0x1p0";
        QTest::newRow("two signs") << QByteArray("+-1") << false << "+-1";
        // The exact "Beta" at the end triggers the removal, which then takes the "bEtA" at the
        // front as well.
        QTest::newRow("Beta removed everywhere") << QByteArray("bEtA1.5Beta") << true << "1.5";
        QTest::newRow("high bytes") << QByteArray("1.5\xA0") << false << QString::fromLatin1("1.5\xA0");
    }
    void parseVersionText() {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, converted);
        const VersionText version = ParseVersionText(body);
        QCOMPARE(version.ok, ok);
        QCOMPARE(version.convertedText, converted);
    }

    // No nested event loop: the press returns before any reply, and a dialog cannot be opened
    // while the requests are under way, so it can hold no result back. The window takes input
    // again once the result box has been shown.
    void windowTakesNoInputWhileTheCheckWaits() {
        QVERIFY(QDir().mkpath(MarkerFolder()));
        server->routes[kVersion] = {200, "1.05", {}};
        int dialogsOpened = 0;
        tessaly::ui::SetModalRunner([&](QDialog&) {
            ++dialogsOpened;
            return int(QDialog::Rejected);
        });
        bool attempted = false;
        // The server holds its answer until the user has tried the details button, by mouse and
        // by its shortcut, and dropped nothing through.
        server->onRequest = [&](const Request&) {
            QTest::mouseClick(window->Btn_PE, Qt::LeftButton);
            QTest::keyClick(window.get(), Qt::Key_I, Qt::AltModifier);
            attempted = true;
        };
        // Pressed directly, not through pressAndWait(), because the next lines look at the window
        // before the event loop has run and any reply can have come.
        window->Btn_Up->click();
        QVERIFY(window->UpdateCheckRunning());
        QVERIFY(events.isEmpty());
        QCOMPARE(window->Btn_Up->text(), QStringLiteral("正在连接服务器"));
        QTRY_VERIFY_WITH_TIMEOUT(!window->UpdateCheckRunning(), 10000);
        QVERIFY(attempted);
        QCOMPARE(dialogsOpened, 0);
        QCOMPARE(events.size(), 2);  // the result box and the download page
        QVERIFY(events.first().contains(QStringLiteral("最新版本是：1.05")));
        QCOMPARE(window->Btn_Up->text(), kIdle);

        // The same click now opens a dialog, which shows that the zero above came from the waiting
        // check and not from a dead button.
        QTest::mouseClick(window->Btn_PE, Qt::LeftButton);
        QCOMPARE(dialogsOpened, 1);
        // The runner refers to the local dialogsOpened, and cleanup() does not replace it, so it
        // is taken out here.
        tessaly::ui::SetModalRunner({});
    }

private:
    // A press starts the check and returns at once; the result comes with the replies.
    void pressAndWait() {
        window->Btn_Up->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->UpdateCheckRunning(), 10000);
    }

    std::unique_ptr<SiteServer> server;
    std::unique_ptr<TFormMain> window;
    QStringList events;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Moves the standard paths to test locations. Without it, init() would delete the marker
    // folder in the user's own configuration.
    QStandardPaths::setTestModeEnabled(true);
    UpdateCheckTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "UpdateCheckTest.moc"
