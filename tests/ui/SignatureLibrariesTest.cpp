// The "签名库" dialog keeps its lists in the settings only on OK, and the files it lists are run
// against a file on a worker thread.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <thread>

#include "Modal.h"
#include "Settings.h"
#include "SignatureLibraries.h"
#include "IdentifyDetails.h"
#include "Unit1.h"

namespace {

// Signature files the dialog accepts: it refuses, as the command line does, one that gives nothing.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return f.fileName();
}
const QByteArray kDatabase = "[x]\nsignature = 4D 5A\n";
const QByteArray kRules = "rule r { condition: true }\n";

}  // namespace

class SignatureLibrariesTest : public QObject {
    Q_OBJECT
    QTemporaryDir home;

private slots:
    void initTestCase() {
        // The settings land under this test's own home, apart from tests run beside it.
        QVERIFY(home.isValid());
        qputenv("HOME", QFile::encodeName(home.path()));
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationName(QStringLiteral("TessalySignatureLibrariesTest"));
    }
    void init() {
        QSettings().clear();
        QFile::remove(tessaly::ui::settings::FilePath());
    }
    void cleanupTestCase() {
        QSettings().clear();
        QFile::remove(tessaly::ui::settings::FilePath());
        TSignatureLibrariesFrm::SetFileChooser({});
    }

    // One file holds every setting the window keeps, under the test location in test mode; the
    // lists earlier versions kept in Qt's default store move into it once.
    void oneSettingsFile() {
        const QString file = tessaly::ui::settings::FilePath();
        QVERIFY(file.startsWith(home.path()));
        QVERIFY(file.contains(QStringLiteral("/.qttest/")));
        SaveSignatureLibraries({{QStringLiteral("/db/a.txt")}, {QStringLiteral("/r/b.yar")}});
        tessaly::ui::settings::SetExtendedIdentification(true);
        QVERIFY(tessaly::ui::settings::ExtendedIdentification());
        QStringList keys = QSettings(file, QSettings::IniFormat).allKeys();
        keys.sort();
        QCOMPARE(keys, (QStringList{QStringLiteral("Identify/Extended"), QStringLiteral("UserSignatures/userdb"),
                                    QStringLiteral("UserSignatures/yara")}));
        QVERIFY(QSettings().allKeys().isEmpty());

        QVERIFY(QFile::remove(file));
        {
            QSettings old;
            old.setValue(QStringLiteral("UserSignatures/userdb"), QStringList{QStringLiteral("/old/db.txt")});
            old.setValue(QStringLiteral("UserSignatures/yara"), QStringList{QStringLiteral("/old/r.yar")});
        }
        const SignatureLibraryFiles moved{{QStringLiteral("/old/db.txt")}, {QStringLiteral("/old/r.yar")}};
        QCOMPARE(LoadSignatureLibraries(), moved);
        QVERIFY(QSettings().allKeys().isEmpty());
        QVERIFY(!tessaly::ui::settings::ExtendedIdentification());
        SaveSignatureLibraries({});
        QCOMPARE(LoadSignatureLibraries(), SignatureLibraryFiles{});  // emptied lists do not come back
    }

    void okSavesAndTheNextDialogShowsWhatWasSaved() {
        QTemporaryDir dir;
        const QString a = writeFile(dir, QStringLiteral("a.txt"), kDatabase);
        const QString b = writeFile(dir, QStringLiteral("b 库.txt"), kDatabase);
        const QString r = writeFile(dir, QStringLiteral("r.yar"), kRules);
        const QString s = writeFile(dir, QStringLiteral("s.yar"), kRules);
        QStringList offered = {a, b, a};
        TSignatureLibrariesFrm::SetFileChooser([&](QWidget*, const QString&, const QString&) { return offered; });
        {
            TSignatureLibrariesFrm dialog;
            QCOMPARE(dialog.UserDbList->count(), 0);
            QTest::mouseClick(dialog.AddUserDbButton, Qt::LeftButton);
            QTest::mouseClick(dialog.AddUserDbButton, Qt::LeftButton);  // the same files again add nothing
            offered = {r, s};
            QTest::mouseClick(dialog.AddYaraButton, Qt::LeftButton);
            dialog.YaraList->item(0)->setSelected(true);
            QTest::mouseClick(dialog.RemoveYaraButton, Qt::LeftButton);
            QTest::mouseClick(dialog.OkButton, Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        const SignatureLibraryFiles expected{{a, b}, {s}};
        QCOMPARE(LoadSignatureLibraries(), expected);
        TSignatureLibrariesFrm again;
        QCOMPARE(again.files(), expected);
        QCOMPARE(again.UserDbList->item(1)->text(), b);
    }

    void cancelKeepsWhatWasSaved() {
        QTemporaryDir dir;
        const SignatureLibraryFiles saved{{QStringLiteral("/db/kept.txt")}, {}};
        SaveSignatureLibraries(saved);
        const QString added = writeFile(dir, QStringLiteral("new.txt"), kDatabase);
        TSignatureLibrariesFrm::SetFileChooser(
            [&](QWidget*, const QString&, const QString&) { return QStringList{added}; });
        TSignatureLibrariesFrm dialog;
        QTest::mouseClick(dialog.AddUserDbButton, Qt::LeftButton);
        dialog.UserDbList->item(0)->setSelected(true);
        QTest::mouseClick(dialog.RemoveUserDbButton, Qt::LeftButton);
        QCOMPARE(dialog.files().userdb, QStringList{added});
        QTest::mouseClick(dialog.CancelButton, Qt::LeftButton);
        QCOMPARE(LoadSignatureLibraries(), saved);
    }

    void aFileThatWouldGiveNothingIsRefusedWhenAdded() {
        QTemporaryDir dir;
        const QString good = writeFile(dir, QStringLiteral("good.txt"), kDatabase);
        const QString empty = writeFile(dir, QStringLiteral("empty.txt"), QByteArray());
        const QString exe = writeFile(dir, QStringLiteral("a.exe"), QByteArray("MZ\0\0junk\n", 9).repeated(500));
        const QString missing = dir.filePath(QStringLiteral("missing.yar"));
        const QString broken = writeFile(dir, QStringLiteral("broken.yar"), "rule b { condition: }\n");
        std::vector<tessaly::ui::MessageRequest> told;
        tessaly::ui::SetMessageSink([&](const tessaly::ui::MessageRequest& m) { told.push_back(m); });
        QStringList offered = {empty, good, exe};
        TSignatureLibrariesFrm::SetFileChooser([&](QWidget*, const QString&, const QString&) { return offered; });
        TSignatureLibrariesFrm dialog;
        QTest::mouseClick(dialog.AddUserDbButton, Qt::LeftButton);
        offered = {missing, broken};
        QTest::mouseClick(dialog.AddYaraButton, Qt::LeftButton);
        tessaly::ui::SetMessageSink({});
        QCOMPARE(dialog.files(), (SignatureLibraryFiles{{good}, {}}));
        QCOMPARE(told.size(), std::size_t{2});
        // One line a refused file, naming it and why.
        const QStringList dbLines = told[0].text.split(QLatin1Char('\n'));
        QCOMPARE(dbLines.size(), 3);
        QVERIFY(dbLines[1].startsWith(empty) && dbLines[1].contains(QStringLiteral("no signature entries")));
        QVERIFY(dbLines[2].startsWith(exe) && dbLines[2].contains(QStringLiteral("no signature entries")));
        QVERIFY(told[1].text.contains(missing + QStringLiteral(": cannot be read")));
        QVERIFY(told[1].text.contains(broken + QStringLiteral(":1: ")));
    }

    // The window reads the listed files once; 识别详情 matches with that same set on a worker, so
    // a database removed after the load still matches there.
    void detailsUseTheWindowsLoadedSignatures() {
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

        TFormMain window;
        const auto loaded = window.LoadedUserSignatures();
        QVERIFY(loaded);
        QCOMPARE(window.LoadedUserSignatures(), loaded);  // kept while the list is the same
        // The malformed entry, the missing database and the rules that do not compile.
        QCOMPARE(loaded->problems.size(), std::size_t{3});
        QVERIFY(QFile::remove(db));

        QList<QStringList> rows;
        QString label;
        bool done = false;
        tessaly::ui::SetModalRunner([&](QDialog& dialog) {
            auto* details = qobject_cast<TIdentifyDetailsFrm*>(&dialog);
            if (!details) return int(QDialog::Rejected);
            QSignalSpy spy(details, &TIdentifyDetailsFrm::Loaded);
            done = !details->Busy() || spy.wait(30000);
            if (!details->UserSignatureList) return int(QDialog::Rejected);
            for (int i = 0; i < details->UserSignatureList->topLevelItemCount(); ++i) {
                const QTreeWidgetItem* row = details->UserSignatureList->topLevelItem(i);
                rows.append({row->text(0), row->text(1)});
            }
            label = details->UserSignatureLabel->text();
            return int(QDialog::Rejected);
        });
        window.edtSelectFile->setText(target);
        window.IdentifyDetailsAction->trigger();
        tessaly::ui::SetModalRunner({});
        QVERIFY(done);
        QCOMPARE(rows.size(), 6);
        QCOMPARE(rows[0], (QStringList{QStringLiteral("最佳匹配"), QStringLiteral("mz")}));
        QCOMPARE(rows[1], (QStringList{QStringLiteral("PEiD"), QStringLiteral("mz")}));
        QCOMPARE(rows[2], (QStringList{QStringLiteral("YARA"), QStringLiteral("exe_named [named]")}));
        QCOMPARE(rows[4], (QStringList{QStringLiteral("问题"), dir.filePath(QStringLiteral("missing.txt")) + QStringLiteral("：无法读取")}));
        QCOMPARE(label, QStringLiteral("PEiD 匹配 1 项，YARA 规则 1 条，问题 3 个"));
    }
};

QTEST_MAIN(SignatureLibrariesTest)
#include "SignatureLibrariesTest.moc"
