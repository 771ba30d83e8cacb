// The update check against servers on 127.0.0.1 that misbehave: one that never answers, one
// that sends 100 MB (announced, or until it closes), one that sends garbage instead of HTTP,
// one that resets the connection.
// The servers run on their own thread with plain sockets, independent of the window's events.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Modal.h"
#include "Unit1.h"

namespace {

enum class Behaviour { Silent, Huge, HugeUnannounced, Garbage, Reset };

constexpr long long kHugeBody = 100ll * 1024 * 1024;

class HostileServer {
public:
    explicit HostileServer(Behaviour behaviour) : behaviour_(behaviour) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 8);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HostileServer() { stop(); }
    // Ends the server, closes every connection it holds open and refuses new ones.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
    }
    QByteArray base() const { return "http://127.0.0.1:" + QByteArray::number(port_); }
    int requests() const { return requests_; }
    long long bodyBytesSent() const { return sent_; }

private:
    void serve() {
        std::vector<int> held;
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            readRequest(client);
            ++requests_;
            switch (behaviour_) {
                case Behaviour::Silent:
                    held.push_back(client);
                    continue;
                case Behaviour::Huge: sendHuge(client, true); break;
                case Behaviour::HugeUnannounced: sendHuge(client, false); break;
                case Behaviour::Garbage: sendGarbage(client); break;
                case Behaviour::Reset: {
                    linger hard{1, 0};  // close with RST instead of FIN
                    setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                    break;
                }
            }
            close(client);
        }
        for (const int fd : held) close(fd);
    }
    static void readRequest(int client) {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{client, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return;
            const ssize_t n = recv(client, buf, sizeof buf, 0);
            if (n <= 0) return;
            request.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Unannounced: no length, the body ends when the connection closes.
    void sendHuge(int client, bool announced) {
        const std::string head =
            announced ? "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(kHugeBody) +
                            "\r\n\r\n"
                      : std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
        if (send(client, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
        const std::vector<char> chunk(1 << 20, '1');
        while (sent_ < kHugeBody && !stop_) {
            const ssize_t n = send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) return;  // the client hung up
            sent_ += n;
        }
    }
    static void sendGarbage(int client) {
        std::vector<unsigned char> noise(256 * 1024);
        unsigned state = 12345;
        for (auto& byte : noise) byte = static_cast<unsigned char>((state = state * 1103515245 + 12345) >> 16);
        noise[0] = 0xFF;  // never the start of a status line
        send(client, noise.data(), noise.size(), MSG_NOSIGNAL);
    }

    Behaviour behaviour_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<long long> sent_{0};
};

const QString kIdle = QStringLiteral("检查更新(&U)");
const QString kBusy = QStringLiteral("正在连接服务器");
const QString kNetworkErrorBox =
    QStringLiteral("检查更新 - Tessaly|错误！你尚未联网或服务器错误。如果你已经联网，请直接到官方网站下载最新版本");

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

class UpdateCheckHostileTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        messages.clear();
        tessaly::ui::SetMessageSink(
            [this](const tessaly::ui::MessageRequest& m) { messages.append(m.title + QLatin1Char('|') + m.text); });
        tessaly::ui::SetUrlOpener([this](const QUrl& url) { messages.append(QStringLiteral("open ") + url.toString()); });
        // Past the first check: only the version file is asked for.
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) +
                      QStringLiteral("/Mervane/Tsly/Setting"));
    }
    void cleanup() {
        tessaly::ui::SetMessageSink({});
        tessaly::ui::SetUrlOpener({});
        qunsetenv("TESSALY_SITE_BASE_ADDRESS");
    }

    void misbehavingServersGiveTheNetworkErrorBox_data() {
        QTest::addColumn<int>("behaviour");
        QTest::newRow("100 MB body") << int(Behaviour::Huge);
        QTest::newRow("100 MB body, no length") << int(Behaviour::HugeUnannounced);
        QTest::newRow("garbage instead of HTTP") << int(Behaviour::Garbage);
        QTest::newRow("connection reset") << int(Behaviour::Reset);
    }
    void misbehavingServersGiveTheNetworkErrorBox() {
        QFETCH(int, behaviour);
        HostileServer server(static_cast<Behaviour>(behaviour));
        qputenv("TESSALY_SITE_BASE_ADDRESS", server.base());
        TFormMain window;
        window.show();

        const long residentBefore = ResidentBytes();
        QElapsedTimer timer;
        timer.start();
        window.Btn_Up->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.UpdateCheckRunning(), 15000);
        const qint64 elapsed = timer.elapsed();
        const long growth = ResidentBytes() - residentBefore;

        QCOMPARE(messages, QStringList{kNetworkErrorBox});
        QCOMPARE(window.Btn_Up->text(), kIdle);
        // The network layer may retry a broken exchange a few times, never endlessly.
        QVERIFY2(server.requests() >= 1 && server.requests() <= 5, qPrintable(QString::number(server.requests())));
        QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
        if (behaviour == int(Behaviour::Huge) || behaviour == int(Behaviour::HugeUnannounced)) {
            // The client hangs up before the end instead of taking in 100 MB and keeping it.
            server.stop();
            qInfo("body bytes sent before the client hung up: %lld; resident growth %ld KB", server.bodyBytesSent(),
                  growth / 1024);
            QVERIFY2(server.bodyBytesSent() < kHugeBody, qPrintable(QString::number(server.bodyBytesSent())));
            QVERIFY2(growth < 32 * 1024 * 1024, qPrintable(QString::number(growth)));
        }
    }

    // While the check waits on a server that never answers, the window still runs analyses;
    // closing it ends the check and the application's event loop at once. Runs last: it ends
    // an application event loop of its own.
    void silentServerLeavesWindowUsableAndCloseEndsTheAppPromptly() {
        HostileServer server(Behaviour::Silent);
        qputenv("TESSALY_SITE_BASE_ADDRESS", server.base());
        TFormMain window;
        window.show();

        QStringList seenWhileWaiting;
        QElapsedTimer sinceClose;
        bool clickReturned = false;
        // Everything below happens inside the check's wait, driven by the window's own events.
        QTimer::singleShot(0, &window, [&] {
            window.Btn_Up->click();
            clickReturned = true;
        });
        QTimer::singleShot(300, &window, [&] {
            window.edtSelectFile->setText(QStringLiteral(TESSALY_FIXTURE_DIR "/hello32.exe"));
            window.StartRun();
        });
        connect(&window, &TFormMain::RunFinished, &window, [&] {
            seenWhileWaiting = {window.Edt_Nor->text(), window.Btn_Up->text()};
            sinceClose.start();
            window.close();
        });
        // Should closing not end the wait, the server goes away and the loop is ended, so that
        // the test fails rather than hangs.
        QTimer::singleShot(20000, [&] {
            server.stop();
            QTimer::singleShot(2000, [] { QCoreApplication::exit(1); });
        });

        const int rc = QCoreApplication::exec();
        const qint64 afterClose = sinceClose.isValid() ? sinceClose.elapsed() : -1;

        QCOMPARE(rc, 0);
        QVERIFY(clickReturned);
        QCOMPARE(server.requests(), 1);
        QCOMPARE(seenWhileWaiting.size(), 2);
        QVERIFY2(seenWhileWaiting.at(0).endsWith(QStringLiteral("(exe)")), qPrintable(seenWhileWaiting.at(0)));
        QCOMPARE(seenWhileWaiting.at(1), kBusy);
        QVERIFY2(afterClose >= 0 && afterClose < 2000, qPrintable(QString::number(afterClose)));
        QVERIFY(messages.isEmpty());
    }

private:
    QStringList messages;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    UpdateCheckHostileTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "UpdateCheckHostileTest.moc"
