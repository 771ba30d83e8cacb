// Special paths through the window: entered into the path box and run, listed for exports and
// opened in the section list. Nothing may block the window or end it, and a name that is not
// UTF-8 works as long as it arrives as bytes (command line, drop, file dialog).
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <sys/stat.h>
#include <unistd.h>

#include "Modal.h"
#include "Sections.h"
#include "Unit1.h"

namespace {
const QString kNoInfo = QStringLiteral("无信息");

void DropUrl(QWidget* window, const QUrl& url) {
    QMimeData mime;
    mime.setUrls({url});
    const QPointF where(window->width() / 2, window->height() / 2);
    QDragEnterEvent enter(where.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QDropEvent drop(where, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
}
}  // namespace

class OddPathsWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        messages.clear();
        sectionRows = -1;
        browseTo.clear();
        tessaly::ui::SetMessageSink([this](const tessaly::ui::MessageRequest& m) { messages.append(m.text); });
        tessaly::ui::SetModalRunner([this](QDialog& dialog) {
            if (auto* sections = qobject_cast<TSectionsFrm*>(&dialog))
                sectionRows = sections->SectionListView->topLevelItemCount();
            if (auto* files = qobject_cast<QFileDialog*>(&dialog); files && !browseTo.isEmpty()) {
                files->selectFile(browseTo);
                return int(QDialog::Accepted);
            }
            return int(QDialog::Rejected);
        });
    }
    void cleanup() {
        tessaly::ui::SetMessageSink({});
        tessaly::ui::SetModalRunner({});
    }

    void paths_data() {
        QTest::addColumn<QByteArray>("path");  // file-system bytes; "@" stands for the temporary folder
        QTest::addColumn<QString>("entry");    // typed, command line, drop or browse
        QTest::addColumn<QString>("surface");  // Edt_Nor after the run
        QTest::addColumn<QString>("specific");
        QTest::addColumn<QStringList>("messages");  // from the section list
        const QString notPe = QStringLiteral("非有效的PE文件");
        const QString dll = QStringLiteral(".Net  (dll)");
        const QString typed = QStringLiteral("typed");
        QTest::newRow("FIFO") << QByteArray("@/fifo.dll") << typed << QString() << kNoInfo << QStringList{};
        QTest::newRow("/dev/zero") << QByteArray("/dev/zero") << typed << QString() << kNoInfo << QStringList{};
        QTest::newRow("/dev/urandom") << QByteArray("/dev/urandom") << typed << QString() << kNoInfo << QStringList{};
        QTest::newRow("/proc file") << QByteArray("/proc/self/status") << typed << notPe
                                    << QStringLiteral("真实扩展名:未知")
                                    << QStringList{QStringLiteral("不能映射内存文件!")};
        QTest::newRow("dangling link") << QByteArray("@/dangling.dll") << typed << QString() << kNoInfo
                                       << QStringList{};
        QTest::newRow("link loop") << QByteArray("@/loop.dll") << typed << QString() << kNoInfo << QStringList{};
        QTest::newRow("too long") << QByteArray("@/") + QByteArray(5000, 'x') << typed << QString() << kNoInfo
                                  << QStringList{};
        QTest::newRow("4,000 bytes") << QByteArray("@/long") << typed << dll << QString() << QStringList{};
        QTest::newRow("newline in name") << QByteArray("@/two\nlines.dll") << typed << dll << QString()
                                         << QStringList{};
        for (const char* entry : {"command line", "drop", "browse"}) {
            QTest::addRow("Latin-1 name, %s", entry)
                << QByteArray("@/caf\xe9.dll") << QString::fromLatin1(entry) << dll << QString() << QStringList{};
        }
    }
    void paths() {
        QFETCH(QByteArray, path);
        QFETCH(QString, entry);
        QFETCH(QString, surface);
        QFETCH(QString, specific);
        QFETCH(QStringList, messages);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray root = QFile::encodeName(dir.path());
        const QByteArray fixture = TESSALY_FIXTURE_DIR "/exports32.dll";
        QVERIFY(mkfifo(root + "/fifo.dll", 0600) == 0);
        QVERIFY(symlink(root + "/nowhere.dll", root + "/dangling.dll") == 0);
        QVERIFY(symlink(root + "/loop.dll", root + "/loop.dll") == 0);
        QFile::copy(QString::fromLatin1(fixture), dir.filePath(QStringLiteral("two\nlines.dll")));
        QVERIFY(link(fixture, root + "/caf\xe9.dll") == 0 || symlink(fixture, root + "/caf\xe9.dll") == 0);
        // QTemporaryDir cannot remove a name that is not UTF-8.
        const auto unlinkLatin1 = qScopeGuard([&] { unlink(root + "/caf\xe9.dll"); });
        if (path == "@/long") {
            // 4,000 bytes in components of 200.
            QByteArray deep = root;
            while (deep.size() + 201 < 3990) deep += '/' + QByteArray(200, 'd');
            QVERIFY(QDir().mkpath(QFile::decodeName(deep)));
            path = deep + '/' + QByteArray(4000 - deep.size() - 1, 'f');
            QCOMPARE(path.size(), 4000);
            QVERIFY(QFile::copy(QString::fromLatin1(fixture), QFile::decodeName(path)));
        }
        path.replace("@", root);

        TFormMain window;
        QSignalSpy finished(&window, &TFormMain::RunFinished);
        if (entry == QLatin1String("command line")) window.SetRawCommandLine({path});
        window.show();
        if (entry == QLatin1String("typed")) {
            window.edtSelectFile->setText(QFile::decodeName(path));
            window.StartRun();
        } else if (entry == QLatin1String("drop")) {
            // As a file manager sends it: the bytes percent-encoded, whatever they are.
            DropUrl(&window, QUrl::fromEncoded("file://" + path.toPercentEncoding("/")));
        } else if (entry == QLatin1String("browse")) {
            browseTo = QFile::decodeName(path);
            window.Btn_Browse->click();
        }
        QVERIFY2(finished.wait(10000), "the run did not finish");
        const bool isDll = surface.endsWith(QStringLiteral("(dll)"));
        QCOMPARE(window.Edt_Nor->text(), surface);
        if (!specific.isNull()) QCOMPARE(window.Edt_Jt->text(), specific);
        QCOMPARE(window.Button1->isVisibleTo(&window), isDll);
        // The name is decoded for display only; the size comes from the file itself.
        QCOMPARE(window.Edt_Filename->text(), QFile::decodeName(path.mid(path.lastIndexOf('/') + 1)));
        if (isDll) {
            const qint64 size = QFileInfo(QString::fromLatin1(fixture)).size();
            QCOMPARE(window.Edt_Filesize->text(), QStringLiteral("%1 KB").arg(size / 1024));
        }

        window.Btn_Section->click();
        QCOMPARE(this->messages, messages);
        // The section list opens for regular files only, and lists the DLL's sections.
        if (isDll)
            QVERIFY2(sectionRows > 0, qPrintable(QString::number(sectionRows)));
        else
            QCOMPARE(sectionRows, surface.isEmpty() ? -1 : 0);
        window.Button1Click();
        QCOMPARE(window.ListView->topLevelItemCount(), isDll ? 4 : 0);
    }

    // The bytes that came with the path box's text count only while it shows that text.
    void bytesFollowTheirText() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray latin1 = QFile::encodeName(dir.path()) + "/caf\xe9.dll";
        QVERIFY(link(TESSALY_FIXTURE_DIR "/exports32.dll", latin1.constData()) == 0 ||
                symlink(TESSALY_FIXTURE_DIR "/exports32.dll", latin1.constData()) == 0);
        const auto unlinkLatin1 = qScopeGuard([&] { unlink(latin1.constData()); });
        TFormMain window;
        QSignalSpy finished(&window, &TFormMain::RunFinished);
        window.SetRawCommandLine({latin1});
        window.show();
        QVERIFY(finished.wait(10000));
        const QString shown = window.edtSelectFile->text();
        QCOMPARE(shown, QFile::decodeName(latin1));

        window.edtSelectFile->setText(QStringLiteral(TESSALY_FIXTURE_DIR "/hello32.exe"));
        QCOMPARE(window.SelectedPath(), std::string(TESSALY_FIXTURE_DIR "/hello32.exe"));
        window.StartRun();
        QVERIFY(finished.wait(10000));
        QVERIFY2(window.Edt_Nor->text().endsWith(QStringLiteral("(exe)")), qPrintable(window.Edt_Nor->text()));

        window.edtSelectFile->setText(shown);
        QCOMPARE(window.SelectedPath(), latin1.toStdString());
    }

private:
    QStringList messages;
    int sectionRows = -1;  // rows the section list showed; -1 when it did not open
    QString browseTo;      // what the file dialog answers with, when set
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    OddPathsWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "OddPathsWindowTest.moc"
