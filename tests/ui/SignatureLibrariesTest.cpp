// The "签名库" dialog keeps its lists in the settings only on OK, and the files it lists are run
// against a file on a worker thread.
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

#include "SignatureLibraries.h"
#include "UserSignatureRun.h"

class SignatureLibrariesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationName(QStringLiteral("TessalySignatureLibrariesTest"));
    }
    void init() { QSettings().clear(); }
    void cleanupTestCase() {
        QSettings().clear();
        TSignatureLibrariesFrm::SetFileChooser({});
    }

    void okSavesAndTheNextDialogShowsWhatWasSaved() {
        QStringList offered = {QStringLiteral("/db/a.txt"), QStringLiteral("/db/b 库.txt"), QStringLiteral("/db/a.txt")};
        TSignatureLibrariesFrm::SetFileChooser([&](QWidget*, const QString&, const QString&) { return offered; });
        {
            TSignatureLibrariesFrm dialog;
            QCOMPARE(dialog.UserDbList->count(), 0);
            QTest::mouseClick(dialog.AddUserDbButton, Qt::LeftButton);
            QTest::mouseClick(dialog.AddUserDbButton, Qt::LeftButton);  // the same files again add nothing
            offered = {QStringLiteral("/rules/r.yar"), QStringLiteral("/rules/s.yarc")};
            QTest::mouseClick(dialog.AddYaraButton, Qt::LeftButton);
            dialog.YaraList->item(0)->setSelected(true);
            QTest::mouseClick(dialog.RemoveYaraButton, Qt::LeftButton);
            QTest::mouseClick(dialog.OkButton, Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        const SignatureLibraryFiles expected{{QStringLiteral("/db/a.txt"), QStringLiteral("/db/b 库.txt")},
                                             {QStringLiteral("/rules/s.yarc")}};
        QCOMPARE(LoadSignatureLibraries(), expected);
        TSignatureLibrariesFrm again;
        QCOMPARE(again.files(), expected);
        QCOMPARE(again.UserDbList->item(1)->text(), QStringLiteral("/db/b 库.txt"));
    }

    void cancelKeepsWhatWasSaved() {
        const SignatureLibraryFiles saved{{QStringLiteral("/db/kept.txt")}, {}};
        SaveSignatureLibraries(saved);
        TSignatureLibrariesFrm::SetFileChooser(
            [](QWidget*, const QString&, const QString&) { return QStringList{QStringLiteral("/db/new.txt")}; });
        TSignatureLibrariesFrm dialog;
        QTest::mouseClick(dialog.AddUserDbButton, Qt::LeftButton);
        dialog.UserDbList->item(0)->setSelected(true);
        QTest::mouseClick(dialog.RemoveUserDbButton, Qt::LeftButton);
        QCOMPARE(dialog.files().userdb, QStringList{QStringLiteral("/db/new.txt")});
        QTest::mouseClick(dialog.CancelButton, Qt::LeftButton);
        QCOMPARE(LoadSignatureLibraries(), saved);
    }

    void savedFilesRunOnAWorkerThread() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto write = [&](const char* name, const QByteArray& bytes) {
            QFile f(dir.filePath(QString::fromLatin1(name)));
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
            return f.fileName();
        };
        // Headers only: the entry point (0) maps to offset 0, where "MZ" stands.
        QByteArray image(0x200, '\0');
        image[0] = 'M', image[1] = 'Z', image[0x3C] = char(0x80);
        image.replace(0x80, 4, QByteArray("PE\0\0", 4));
        const QString target = write("t.exe", image);
        const QString db = write("db.txt", "[mz]\nsignature = 4D 5A\n[mz then 90]\nsignature = 4D 5A 90\n[odd]\nsignature = 4\n");
        const QString rules = write("r.yar", "rule exe_named : named { condition: extension == \".exe\" }\n");
        const QString broken = write("broken.yar", "rule broken { condition: }\n");
        SaveSignatureLibraries({{db, dir.filePath(QStringLiteral("missing.txt"))}, {rules, broken}});

        const SignatureLibraryFiles files = LoadSignatureLibraries();
        std::vector<std::string> userdb, yara;
        for (const QString& f : files.userdb) userdb.push_back(QFile::encodeName(f).toStdString());
        for (const QString& f : files.yara) yara.push_back(QFile::encodeName(f).toStdString());
        tessaly::UserSignatureFindings found;
        std::thread worker([&] { found = tessaly::RunUserSignatures(QFile::encodeName(target).toStdString(), userdb, yara); });
        worker.join();
        QCOMPARE(found.userdbMatches, std::vector<std::string>{"mz"});
        QCOMPARE(found.userdbBest, std::optional<std::string>("mz"));
        QCOMPARE(found.yaraRules, std::vector<std::string>{"exe_named [named]"});
        // The malformed entry, the missing database and the rules that do not compile are told.
        QCOMPARE(found.problems.size(), std::size_t{3});
    }
};

QTEST_MAIN(SignatureLibrariesTest)
#include "SignatureLibrariesTest.moc"
