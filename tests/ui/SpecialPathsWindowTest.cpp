// Special paths through the window: typed into the path box and run, listed for exports and
// opened in the section list. Nothing may block the window or end it.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <sys/stat.h>
#include <unistd.h>

#include "Modal.h"
#include "Unit1.h"

namespace {
// Feeds one awkward path per data row to a real TFormMain and compares what its text fields,
// message sink and export list hold afterwards. init() routes messages and modal dialogs to
// callbacks, so nothing waits for a user, and cleanup() takes them out again. paths() builds its
// files in a fresh temporary folder, completes the row's path, starts a run and waits for
// RunFinished before reading the fields. The section and export lists are then tried on the same
// window.
const QString kNoInfo = QStringLiteral("无信息");
}

class SpecialPathsWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        messages.clear();
        tessaly::ui::SetMessageSink([this](const tessaly::ui::MessageRequest& m) { messages.append(m.text); });
        tessaly::ui::SetModalRunner([](QDialog&) { return int(QDialog::Rejected); });
    }
    void cleanup() {
        tessaly::ui::SetMessageSink({});
        tessaly::ui::SetModalRunner({});
    }

    void paths_data() {
        QTest::addColumn<QByteArray>("path");  // file-system bytes; "@" stands for the temporary folder
        QTest::addColumn<QString>("surface");  // Edt_Nor after the run
        // A null string here means "not compared", as in the rows that expect a DLL; see the
        // isNull() test in paths().
        QTest::addColumn<QString>("specific");
        QTest::addColumn<QStringList>("messages");  // from the section list
        const QString notPe = QStringLiteral("非有效的PE文件");
        const QString dll = QStringLiteral(".Net  (dll)");
        QTest::newRow("FIFO") << QByteArray("@/fifo.dll") << QString() << kNoInfo << QStringList{};
        QTest::newRow("/dev/zero") << QByteArray("/dev/zero") << QString() << kNoInfo << QStringList{};
        QTest::newRow("/dev/urandom") << QByteArray("/dev/urandom") << QString() << kNoInfo << QStringList{};
        // This row expects the run to read the file and call it no PE, yet the section list to
        // report that it cannot be mapped. No other row expects a message.
        QTest::newRow("/proc file") << QByteArray("/proc/self/status") << notPe << QStringLiteral("真实扩展名:未知")
                                    << QStringList{QStringLiteral("不能映射内存文件!")};
        QTest::newRow("dangling link") << QByteArray("@/dangling.dll") << QString() << kNoInfo << QStringList{};
        QTest::newRow("link loop") << QByteArray("@/loop.dll") << QString() << kNoInfo << QStringList{};
        // 5,000 bytes in one component exceed Linux's limits for a name (255) and for a path
        // (4,096).
        QTest::newRow("too long") << QByteArray("@/") + QByteArray(5000, 'x') << QString() << kNoInfo << QStringList{};
        QTest::newRow("4,000 bytes") << QByteArray("@/long") << dll << QString() << QStringList{};
        QTest::newRow("newline in name") << QByteArray("@/two\nlines.dll") << dll << QString() << QStringList{};
        QTest::newRow("Latin-1 name") << QByteArray("@/caf\xe9.dll") << dll << QString() << QStringList{};
    }
    void paths() {
        QFETCH(QByteArray, path);
        QFETCH(QString, surface);
        QFETCH(QString, specific);
        QFETCH(QStringList, messages);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray root = QFile::encodeName(dir.path());
        const QByteArray fixture = TESSALY_FIXTURE_DIR "/exports32.dll";
        // Opening a FIFO for reading normally blocks until a writer appears, and none ever does
        // here.
        QVERIFY(mkfifo(root + "/fifo.dll", 0600) == 0);
        QVERIFY(symlink(root + "/nowhere.dll", root + "/dangling.dll") == 0);
        QVERIFY(symlink(root + "/loop.dll", root + "/loop.dll") == 0);
        QFile::copy(QString::fromLatin1(fixture), dir.filePath(QStringLiteral("two\nlines.dll")));
        // A hard link fails across file systems, hence the symbolic link as second choice. Both
        // calls take the raw byte 0xE9 without any text conversion.
        QVERIFY(link(fixture, root + "/caf\xe9.dll") == 0 || symlink(fixture, root + "/caf\xe9.dll") == 0);
        if (path == "@/long") {
            // 4,000 bytes in components of 200.
            QByteArray deep = root;
            while (deep.size() + 201 < 3990) deep += '/' + QByteArray(200, 'd');
            QVERIFY(QDir().mkpath(QFile::decodeName(deep)));
            // The loop stops with 3,789 to 3,989 bytes, which leaves 10 to 210 for the file name,
            // within the 255 limit. A 20-byte root grows by 19 components to 3,839, and 3,839 + 1
            // + 160 = 4,000.
            path = deep + '/' + QByteArray(4000 - deep.size() - 1, 'f');
            QCOMPARE(path.size(), 4000);
            QVERIFY(QFile::copy(QString::fromLatin1(fixture), QFile::decodeName(path)));
        }
        path.replace("@", root);

        TFormMain window;
        window.show();
        QSignalSpy finished(&window, &TFormMain::RunFinished);
        window.edtSelectFile->setText(QFile::decodeName(path));
        window.StartRun();
        QVERIFY2(finished.wait(10000), "the run did not finish");
        // Known fault, reported: the path box holds text, and a name that is not UTF-8 does not
        // survive the way into it and back, so the file reads as missing.
        QEXPECT_FAIL("Latin-1 name", "non-UTF-8 file names are lost on the way through the path box", Abort);
        QCOMPARE(window.Edt_Nor->text(), surface);
        if (!specific.isNull()) QCOMPARE(window.Edt_Jt->text(), specific);
        QCOMPARE(window.Button1->isVisibleTo(&window), surface.endsWith(QStringLiteral("(dll)")));

        window.Btn_Section->click();
        // The fetched local hides the member of the same name, so this-> is needed to reach what
        // the sink collected.
        QCOMPARE(this->messages, messages);
        // Called directly, so the export list is also tried where the button is hidden; it must
        // then stay empty.
        window.Button1Click();
        QCOMPARE(window.ListView->topLevelItemCount(), surface.endsWith(QStringLiteral("(dll)")) ? 4 : 0);
    }

private:
    QStringList messages;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    SpecialPathsWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SpecialPathsWindowTest.moc"
