// A thousand runs in one window, as a long working session would make them: every run gives
// the same texts as the first run on that file, resident memory stays flat, and the window
// closes afterwards. Under the sanitizer build LeakSanitizer checks what is left at exit.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <fstream>
#include <unistd.h>

#include "Unit1.h"

namespace {

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

QStringList Texts(const TFormMain& w) {
    return {w.Edt_Filename->text(), w.Edt_Filesize->text(), w.Edt_Nor->text(),
            w.Edt_Jt->text(),       w.Edt_Enter->text(),    w.Edt_Py->text()};
}

}  // namespace

class LongUseTest : public QObject {
    Q_OBJECT
private slots:
    void thousandRunsKeepTextsAndMemoryThenClose() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString notPe = dir.filePath(QStringLiteral("notes.pdf"));
        {
            QFile f(notPe);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n");
        }
        QStringList paths;
        for (const char* name : {"hello32.exe", "hello64.exe", "exports32.dll", "exports64.dll", "nonames32.dll",
                                 "nonames64.dll"})
            paths.append(QStringLiteral(TESSALY_FIXTURE_DIR "/") + QLatin1String(name));
        paths.append(notPe);
        paths.append(dir.filePath(QStringLiteral("missing.exe")));

        TFormMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy finished(&window, &TFormMain::RunFinished);
        QMap<QString, QStringList> firstTexts;
        QMap<QString, int> firstExportRows;
        long residentAfterTenth = 0;
        constexpr int kRuns = 1000;
        for (int run = 1; run <= kRuns; ++run) {
            const QString path = paths.at(run % paths.size());
            window.edtSelectFile->setText(path);
            window.StartRun();
            QVERIFY2(finished.wait(30000), qPrintable(QStringLiteral("run %1 did not finish").arg(run)));
            const QStringList texts = Texts(window);
            // The export panel on every DLL, the way a user looks at it and closes it.
            int exportRows = -1;
            if (window.Button1->isVisible()) {
                window.Button1->click();
                exportRows = window.ListView->topLevelItemCount();
                window.Button2->click();
            }
            if (!firstTexts.contains(path)) {
                firstTexts[path] = texts;
                firstExportRows[path] = exportRows;
            }
            QCOMPARE(texts, firstTexts[path]);
            QCOMPARE(exportRows, firstExportRows[path]);
            if (run == 10) residentAfterTenth = ResidentBytes();
        }
        QCOMPARE(finished.size(), kRuns);
        QVERIFY(firstExportRows.value(paths.at(2)) > 0);
        QVERIFY(firstTexts.value(notPe).at(2) == QStringLiteral("非有效的PE文件"));

        const long growth = ResidentBytes() - residentAfterTenth;
        qInfo("resident memory after run 10: %ld KB, growth to run %d: %ld KB", residentAfterTenth / 1024, kRuns,
              growth / 1024);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers hold freed memory back on purpose; LeakSanitizer judges leaks there.
        qInfo("resident memory not judged under a sanitizer");
#else
        QVERIFY2(growth < 5 * 1024 * 1024, qPrintable(QStringLiteral("grew by %1 KB").arg(growth / 1024)));
#endif

        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    LongUseTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LongUseTest.moc"
