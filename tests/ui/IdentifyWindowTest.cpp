// The toolchain identification in the window: the menu on the result fields and Ctrl+D, the
// "扩展识别" setting, the "识别详情" dialog on real mingw-built fixtures, and the six texts with
// the option off (as before) and on.
#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <algorithm>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTabWidget>
#include <QTreeWidget>
#include <memory>
#include <stdexcept>
#include <utility>

#include "IdentifyDetails.h"
#include "Modal.h"
#include "RunThread.h"
#include "SignatureLibraries.h"
#include "yara/UserSignatureSet.h"
#include "Unit1.h"
#include "DisplayTexts.h"
#include "texts/FactTexts.h"

namespace {

// The window worker's report for path, with identification or without.
tessaly::FileReport Analyse(const std::string& path, bool identify) {
    // The other request fields keep their defaults, so identification is the one difference
    // between the two kinds of report. The path is a byte string in the file system's encoding,
    // which is why callers pass it through QFile::encodeName first.
    tessaly::AnalysisRequest request;
    request.identify = identify;
    return OBThread1Execute(path, request);
}
// The report is a temporary, so the identification is copied out by value before the report goes
// away. The dereference has no check of its own and relies on identify being true.
tessaly::Identification IdentificationOf(const std::string& path) { return *Analyse(path, true).identification; }

// An empty name gives the fixture directory itself with a trailing slash;
// userSignaturesInDetailsAndTexts passes one and then replaces the path.
QString Fixture(const QString& name) { return QStringLiteral(TESSALY_FIXTURE_DIR "/") + name; }

// The spy starts listening inside this call, so a RunFinished emitted earlier does not count and
// the wait would run into its 30 seconds. Call it directly after the step that starts the run,
// with no event processing in between.
bool WaitForRun(TFormMain& window) {
    QSignalSpy finished(&window, &TFormMain::RunFinished);
    return finished.wait(30000);
}

// The order is the contract here: 0 is the name, 1 the size, 2 the surface scan, 3 the specific
// information, 4 the entry point and 5 the offset. Tests pick entries by these indexes, and
// ToStrings and the list of JSON keys for the command line follow the same order.
QStringList FieldTexts(const TFormMain& window) {
    QStringList texts;
    for (const QLineEdit* edit :
         {window.Edt_Filename, window.Edt_Filesize, window.Edt_Nor, window.Edt_Jt, window.Edt_Enter, window.Edt_Py})
        texts.append(edit->text());
    return texts;
}

// The file name holds file-system bytes and is decoded with decodeName, while the other five texts
// are UTF-8. Decoding the name as UTF-8 too could break the comparison for names in another
// encoding.
QStringList ToStrings(const tessaly::DisplayTexts& t) {
    return {QFile::decodeName(QByteArray::fromStdString(t.fileName)), QString::fromStdString(t.fileSize),
            QString::fromStdString(t.surfaceScan), QString::fromStdString(t.specificInfo),
            QString::fromStdString(t.entryPoint), QString::fromStdString(t.fileOffset)};
}

// Children are left out, so this fits the flat lists; AllTexts is the helper that also goes down
// into child rows.
QList<QStringList> Rows(const QTreeWidget* list) {
    QList<QStringList> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QStringList row;
        for (int c = 0; c < list->columnCount(); ++c) row.append(list->topLevelItem(i)->text(c));
        rows.append(row);
    }
    return rows;
}

// Holds every worker at its start until released; restores the free-running worker on exit.
class HeldWorkers {
public:
    // The hook captures its own copy of the shared pointer. A worker still inside acquire
    // therefore keeps the semaphore alive even when this object has already been destroyed at the
    // end of a test.
    HeldWorkers() { OBThread1::WorkerStartHook = [gate = gate_] { gate->acquire(); }; }
    ~HeldWorkers() {
        // Once the hook is gone, workers that start later skip the gate and take none of its
        // permits. The 100 permits then free the workers already waiting, also when a failed check
        // leaves the test early.
        OBThread1::WorkerStartHook = {};
        gate_->release(100);
    }
    // One call hands out one permit and lets one worker through. detailsDialogShowsBuiltInFirst
    // depends on this to stop between its first and its second worker.
    void release() { gate_->release(); }

private:
    // With zero permits at the start, the first acquire blocks until release is called.
    std::shared_ptr<QSemaphore> gate_ = std::make_shared<QSemaphore>(0);
};

// A bare PE32 image whose entry point (0x1000, file offset 0x200) holds code no toolchain writes.
QByteArray BarePe32() {
    // The image has two halves of 0x200 bytes: the headers, then the raw data of the single
    // section. Everything not written below stays zero.
    QByteArray image(0x400, '\0');
    // Writes a value in little-endian order, as PE headers need. For example, put(0x84, 0x14C, 2)
    // stores 4C at 0x84 and 01 at 0x85.
    auto put = [&](int at, quint32 value, int size) {
        for (int i = 0; i < size; ++i) image[at + i] = char(value >> (8 * i));
    };
    image[0] = 'M', image[1] = 'Z';
    // The field at 0x3C holds the offset of the PE signature. From 0x80 the rest follows: the file
    // header starts at 0x84 after the four signature bytes, and the optional header at 0x98, 20
    // bytes later.
    put(0x3C, 0x80, 4);
    // The explicit length keeps the two NUL bytes, which a plain C string would lose. Four bytes
    // replace four, so later offsets do not move.
    image.replace(0x80, 4, QByteArray("PE\0\0", 4));
    put(0x84, 0x14C, 2);        // i386
    put(0x86, 1, 2);            // one section
    put(0x94, 0xE0, 2);         // optional header size
    put(0x96, 0x102, 2);        // executable, 32-bit
    put(0x98, 0x10B, 2);        // PE32
    put(0xA8, 0x1000, 4);       // entry point
    put(0xB4, 0x400000, 4);     // image base
    put(0xB8, 0x1000, 4);       // section alignment
    put(0xBC, 0x200, 4);        // file alignment
    put(0xC8, 4, 2);            // subsystem version 4.0
    put(0xD0, 0x2000, 4);       // image size
    put(0xD4, 0x200, 4);        // header size
    put(0xDC, 2, 2);            // GUI
    put(0xF4, 16, 4);           // data directories
    // The section table comes straight after the optional header, so the sum 0x98 + 0xE0 puts it
    // at 0x178. A different optional header size at 0x94 would have to be changed here as well.
    const int section = 0x98 + 0xE0;
    // Five bytes replace five; the other three of the eight-byte name field stay zero and pad it.
    image.replace(section, 5, ".text");
    // Virtual size, address, raw size and raw position, in this order. They map the entry point to
    // the file: 0x1000 minus the section address 0x1000 plus the raw position 0x200 gives 0x200,
    // where the code is put below.
    put(section + 8, 0x200, 4);
    put(section + 12, 0x1000, 4);
    put(section + 16, 0x200, 4);
    put(section + 20, 0x200, 4);
    put(section + 36, 0x60000020, 4);
    // Eight bytes overwrite eight, so the image stays 0x400 bytes long. EntrySignature takes six
    // or eight bytes from here, which covers at most this run of code.
    image.replace(0x200, 8, QByteArray::fromHex("87DBF4EBFE9031C0"));
    return image;
}

// The first bytes at the entry point as a PEiD signature line.
QByteArray EntrySignature(const QString& path, int count) {
    // The entry point's file offset comes from the engine's own report, so the signature describes
    // the same place the engine looks at. Identification is left off because the offset does not
    // depend on it.
    const tessaly::AnalysisResult result = Analyse(QFile::encodeName(path).toStdString(), false).result;
    bool ok = false;
    // The text is read as hexadecimal: "200" becomes 512. A text that is no number clears ok, and
    // the function then returns an empty array, as it does when the file cannot be opened or
    // positioned.
    const qint64 offset = QString::fromStdString(result.offsetText).toLongLong(&ok, 16);
    QFile file(path);
    if (!ok || !file.open(QIODevice::ReadOnly) || !file.seek(offset)) return {};
    const QByteArray bytes = file.read(count);
    // A short read gives an empty result, not a shorter signature. For the bare image and a count
    // of 6 the result is "87 DB F4 EB FE 90".
    return bytes.size() == count ? bytes.toHex(' ').toUpper() : QByteArray();
}

// Every text the dialog shows: its labels and each cell of its trees, children included.
QStringList AllTexts(const QWidget& dialog) {
    // Both searches are recursive, so labels and trees inside tabs and group boxes are found too.
    // The const_cast is needed because QTreeWidgetItemIterator takes a non-const tree; nothing is
    // changed through it.
    QStringList texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) texts.append(label->text());
    for (const QTreeWidget* list : dialog.findChildren<QTreeWidget*>())
        for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(list)); *it; ++it)
            for (int c = 0; c < list->columnCount(); ++c) texts.append((*it)->text(c));
    return texts;
}

// The top-level row whose first cell is caption, or null.
QTreeWidgetItem* RowNamed(const QTreeWidget* list, const QString& caption) {
    // When several rows share a caption, the first one wins.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == caption) return list->topLevelItem(i);
    return nullptr;
}
// Accepts a null row, because the loop condition tests it before childCount. The marker text
// stands for a missing child and makes a failed comparison readable, where an empty string could
// be mistaken for an empty cell.
QString ChildValue(const QTreeWidgetItem* row, const QString& caption) {
    for (int i = 0; row && i < row->childCount(); ++i)
        if (row->child(i)->text(0) == caption) return row->child(i)->text(1);
    return QStringLiteral("<none>");
}

// Runs a command; true when it exited with 0.
bool Run(const QString& program, const QStringList& args) {
    // waitForFinished also returns false when the program could not start or ran longer than 60
    // seconds. The exit status is tested before the exit code, since the code means nothing after
    // a crash.
    QProcess process;
    process.start(program, args);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// qWaitFor runs the event loop while it polls, so calls that workers have queued for the window
// can be delivered meanwhile. The count covers all workers of the process, not those of one
// window.
bool WaitForNoWorkers() {
    return QTest::qWaitFor([] { return OBThread1::RunningWorkers() == 0; }, 30000);
}

}  // namespace

// Qt Test runs the private slots: initTestCase once, then init and cleanup around each test and
// each data row. The tests share process-wide state, namely the settings, the worker start hook,
// the modal runner and the message sink, so whatever a test sets must be undone. Many of them
// compute the expected texts by calling the engine directly and compare these with what the
// widgets show after an asynchronous run.
class IdentifyWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir home;

private slots:
    void initTestCase() {
        // Settings land under this test's own home, so tests run side by side never see the option on.
        QVERIFY(home.isValid());
        // HOME must be set before the first settings path is resolved, hence here and not in a
        // single test.
        qputenv("HOME", QFile::encodeName(home.path()));
        QStandardPaths::setTestModeEnabled(true);
    }
    // A missing settings file is no error, so the result of remove is ignored. Without this step
    // an option switched on by one test would still be on in the next window.
    void init() {
        QFile::remove(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) +
                      QStringLiteral("/Mervane/Tsly/tessaly.ini"));
    }
    // Runs after a failed test too. The runners and hooks capture locals of the test by reference,
    // so one left installed would reach into a stack frame that is gone. The hook is cleared
    // before the wait, and the wait keeps a late worker from running into the next test and its
    // worker counts.
    void cleanup() {
        tessaly::ui::SetModalRunner({});
        OBThread1::WorkerStartHook = {};
        QVERIFY(WaitForNoWorkers());
    }

    void menuOnFieldsAndCtrlD() {
        TFormMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(window.IdentifyDetailsAction->text(), QStringLiteral("识别详情…"));
        QCOMPARE(window.ExtendedIdentifyAction->text(), QStringLiteral("扩展识别"));
        QVERIFY(window.ExtendedIdentifyAction->isCheckable());
        QVERIFY(!window.ExtendedIdentifyAction->isChecked());

        // Each result field keeps its own edit actions and gains the two below them.
        for (QLineEdit* field : {window.Edt_Filename, window.Edt_Filesize, window.Edt_Nor, window.Edt_Jt,
                                 window.Edt_Enter, window.Edt_Py}) {
            // Both calls create a menu that belongs to the caller, so each is held in a
            // unique_ptr. The untouched standard menu serves as the reference for the extended
            // one.
            std::unique_ptr<QMenu> standard(field->createStandardContextMenu());
            std::unique_ptr<QMenu> menu(window.CreateFieldMenu(field));
            const QList<QAction*> actions = menu->actions();
            // The three extra entries are the separator, the details action and the option, in
            // this order. With 10 standard actions the menu has 13, and the extras are at the
            // indexes 10, 11 and 12.
            QCOMPARE(actions.size(), standard->actions().size() + 3);
            for (int i = 0; i < standard->actions().size(); ++i)
                QCOMPARE(actions[i]->text(), standard->actions()[i]->text());
            QVERIFY(actions[actions.size() - 3]->isSeparator());
            QCOMPARE(actions[actions.size() - 2], window.IdentifyDetailsAction);
            QCOMPARE(actions.last(), window.ExtendedIdentifyAction);
        }

        // A right-click on a field pops its menu up; so does Ctrl+D anywhere in the window.
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5), window.Edt_Jt->mapToGlobal(QPoint(5, 5)));
        // sendEvent returns after the handler has run, so the popup can be looked up without
        // waiting. This needs a handler that pops the menu up and returns; one that ran the menu
        // in its own loop would block here.
        QApplication::sendEvent(window.Edt_Jt, &rightClick);
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(popup);
        QVERIFY(popup->actions().contains(window.IdentifyDetailsAction));
        QVERIFY(popup->actions().contains(window.ExtendedIdentifyAction));
        popup->close();
        // The old popup must be gone before Ctrl+D is tried, otherwise the next lookup could find
        // this menu again.
        QVERIFY(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));

        // One button and one edit field, since an edit handles keys of its own and could swallow
        // the shortcut. The casts give both pointers the one type the initializer list needs.
        for (QWidget* focus : {static_cast<QWidget*>(window.Btn_Browse), static_cast<QWidget*>(window.Edt_Nor)}) {
            focus->setFocus();
            QTest::keyClick(focus, Qt::Key_D, Qt::ControlModifier);
            QCOMPARE(QApplication::activePopupWidget(), window.IdentifyMenu);
            window.IdentifyMenu->close();
            QVERIFY(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
        }
    }

    void optionKeptInSettings() {
        {
            // The braces destroy this window before the next is built, so the second one can learn
            // the state from the settings alone. The sequence covers both directions: off to on,
            // read back, then on to off, read back.
            TFormMain window;
            QVERIFY(!window.ExtendedIdentifyAction->isChecked());
            window.ExtendedIdentifyAction->trigger();
            QVERIFY(window.ExtendedIdentifyAction->isChecked());
        }
        QVERIFY(tessaly::ui::ExtendedIdentificationSetting());
        {
            TFormMain window;
            QVERIFY(window.ExtendedIdentifyAction->isChecked());
            window.ExtendedIdentifyAction->trigger();
        }
        TFormMain window;
        QVERIFY(!window.ExtendedIdentifyAction->isChecked());
        QVERIFY(!tessaly::ui::ExtendedIdentificationSetting());
    }

    void textsWithOptionOffAndOn_data() {
        // The kind column is the suffix expected in the surface field: "exe" leads to "GCC
        // (exe)", with two spaces before the parenthesis.
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("kind");
        QTest::newRow("exe 32") << "hello32.exe" << "exe";
        QTest::newRow("exe 64") << "hello64.exe" << "exe";
        QTest::newRow("dll 32") << "exports32.dll" << "dll";
        QTest::newRow("dll 64") << "exports64.dll" << "dll";
    }
    // Three runs on the same file in one window: option off, on, and off again. The last must give
    // exactly the first texts, which shows that nothing of the extended run is left behind.
    void textsWithOptionOffAndOn() {
        QFETCH(QString, fixture);
        QFETCH(QString, kind);
        const QString path = Fixture(fixture);
        const std::string bytes = QFile::encodeName(path).toStdString();
        TFormMain window;
        window.show();

        QVERIFY(window.DropFile(path));
        QVERIFY(WaitForRun(window));
        const QStringList plain = FieldTexts(window);
        // The expected texts come from a direct engine call with the same path bytes, so the
        // window is checked against the display rules and not against strings fixed in this test.
        QCOMPARE(plain, ToStrings(tessaly::ComposeDisplayTexts(Analyse(bytes, false), bytes)));
        QVERIFY(!window.RunThread->LastRunIdentified());

        window.ExtendedIdentifyAction->trigger();
        QVERIFY(window.DropFile(path));
        QVERIFY(WaitForRun(window));
        const QStringList extended = FieldTexts(window);
        // Two switches belong together: identify makes the engine fill the identification, and
        // this one lets the composed texts use it.
        tessaly::DisplayOptions display;
        display.extendedIdentification = true;
        const tessaly::DisplayTexts expected = tessaly::ComposeDisplayTexts(Analyse(bytes, true), bytes, display);
        QCOMPARE(extended, ToStrings(expected));
        // mingw-w64's gcc built these: the surface field names it with the stub rule's kind suffix.
        QCOMPARE(window.Edt_Nor->text(), QStringLiteral("GCC  (%1)").arg(kind));
        QVERIFY(window.RunThread->LastRunIdentified());
        // The name, size, entry point and offset never change.
        for (int i : {0, 1, 4, 5}) QCOMPARE(extended[i], plain[i]);

        window.ExtendedIdentifyAction->trigger();
        QVERIFY(window.DropFile(path));
        QVERIFY(WaitForRun(window));
        QCOMPARE(FieldTexts(window), plain);
    }

    // Files from other toolchains: the surface field names the one that built them, and 具体信息
    // takes the summary only where the entry-point table had nothing.
    void extendedTextsOnToolchainFixtures_data() {
        // The surface column is the field's full text. The row for the installer expects a
        // compiler there too, because what wraps a program shows up in the summary and not in the
        // surface field.
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("surface");
        QTest::newRow("Go amd64") << "go-amd64.exe" << "Go  (exe)";
        QTest::newRow("Go 386 stripped") << "go-386-stripped.exe" << "Go  (exe)";
        QTest::newRow("Rust gnu") << "rust64.exe" << "Rust  (exe)";
        QTest::newRow("clang-14 + lld") << "clang64.exe" << "Clang  (exe)";
        QTest::newRow("mcs assembly") << "cs.dll" << ".NET  (dll)";
        QTest::newRow("NSIS installer") << "nsis.exe" << "GCC  (exe)";
    }
    void extendedTextsOnToolchainFixtures() {
        QFETCH(QString, fixture);
        QFETCH(QString, surface);
        const QString path = QStringLiteral(IDENTIFY_FIXTURE_DIR "/") + fixture;
        // QSKIP ends the current data row and the remaining rows still run, so one absent
        // toolchain does not hide the others.
        if (!QFileInfo::exists(path)) QSKIP("its toolchain is not installed");
        TFormMain window;
        QVERIFY(window.DropFile(path));
        QVERIFY(WaitForRun(window));
        const QStringList plain = FieldTexts(window);
        window.ExtendedIdentifyAction->trigger();
        QVERIFY(window.DropFile(path));
        QVERIFY(WaitForRun(window));
        const QStringList extended = FieldTexts(window);
        window.ExtendedIdentifyAction->trigger();

        QCOMPARE(extended[2], surface);
        const tessaly::Identification id = IdentificationOf(QFile::encodeName(path).toStdString());
        const std::string summary = tessaly::IdentificationSummary(id);
        QVERIFY(!summary.empty());
        // The entry-point table has precedence: its text stays as it is, and only "无信息" gives way
        // to the summary.
        QCOMPARE(extended[3], plain[3] == QStringLiteral("无信息") ? QString::fromStdString(summary) : plain[3]);
        // The summary starts with what wraps the program (an installer, a packer), else with the
        // compiler that built it.
        const tessaly::Finding* wrapper = nullptr;
        // The test on wrapper keeps the first match when several findings qualify. The pointer
        // refers into id.findings, so id has to stay alive and unchanged while it is used.
        for (const tessaly::Finding& f : id.findings)
            if (!wrapper && (f.type == tessaly::FindingType::Packer || f.type == tessaly::FindingType::Installer)) wrapper = &f;
        // section cuts the expected surface text at its first space, so "Go  (exe)" gives "Go" and
        // ".NET  (dll)" gives ".NET".
        const QString first = wrapper ? QString::fromStdString(wrapper->name) : surface.section(QLatin1Char(' '), 0, 0);
        if (plain[3] == QStringLiteral("无信息")) QVERIFY(extended[3].startsWith(first));
    }

    void detailsDialogListsFindings_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("appended");  // bytes added past the last section: the overlay
        QTest::newRow("exe 32") << "hello32.exe" << 0;
        QTest::newRow("dll 64") << "exports64.dll" << 0;
        QTest::newRow("exe 64 with overlay") << "hello64.exe" << 1000;
    }
    void detailsDialogListsFindings() {
        QFETCH(QString, fixture);
        QFETCH(int, appended);
        // Declared outside the block below, because the copy with the overlay has to exist until
        // the dialog has read it.
        QTemporaryDir dir;
        QString path = Fixture(fixture);
        // Measured before anything is appended, so this size is also the offset at which the
        // overlay will start. That holds as long as the fixture brings no overlay of its own.
        const qint64 imageSize = QFileInfo(path).size();
        if (appended) {
            const QString copy = dir.filePath(fixture);
            QVERIFY(QFile::copy(path, copy));
            // The object goes out of scope at the end of the block, which closes the file and
            // writes its buffer. Both the engine call and the dialog read the copy after that.
            QFile file(copy);
            QVERIFY(file.open(QIODevice::Append));
            file.write(QByteArray(appended, '\x5a'));
            path = copy;
        }
        const tessaly::Identification id = IdentificationOf(QFile::encodeName(path).toStdString());

        TFormMain window;
        window.edtSelectFile->setText(path);
        QList<QStringList> rows;
        QString overlay, rich, title;
        QStringList headers, unnamed;
        bool busyAtFirst = false, loaded = false;
        // The runner takes the place of showing the dialog modally. It copies what it finds into
        // locals and leaves the checks for later: QVERIFY and QCOMPARE contain a plain return,
        // which does not fit a lambda that returns an int.
        tessaly::ui::SetModalRunner([&](QDialog& dialog) {
            auto* details = qobject_cast<TIdentifyDetailsFrm*>(&dialog);
            // Any other dialog is turned away with loaded still false, so the check after the
            // trigger fails.
            if (!details) return int(QDialog::Rejected);
            busyAtFirst = details->Busy();
            QSignalSpy done(details, &TIdentifyDetailsFrm::Loaded);
            // Busy is asked first, since waiting for a Loaded that has already been emitted would
            // time out. Between the question and the wait no events are processed, so the signal
            // cannot slip through.
            loaded = !details->Busy() || done.wait(30000);
            rows = Rows(details->FindingList);
            overlay = details->OverlayLabel->text();
            rich = details->RichLabel->text();
            title = details->windowTitle();
            for (int c = 0; c < details->FindingList->columnCount(); ++c)
                headers.append(details->FindingList->headerItem()->text(c));
            // Collects trees, labels and push buttons that lack an object name or an accessible
            // name. Other widgets, such as the internal parts of the trees, are passed over. The
            // list must end up empty, and its entries carry name and class so that a failure tells
            // which control it was.
            for (QWidget* control : details->findChildren<QWidget*>()) {
                if (!qobject_cast<QTreeWidget*>(control) && !qobject_cast<QLabel*>(control) &&
                    !qobject_cast<QPushButton*>(control))
                    continue;
                if (control->objectName().isEmpty() ||
                    QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name).isEmpty())
                    unnamed.append(control->objectName() + QLatin1Char('/') + control->metaObject()->className());
            }
            // File contents such as names and certificate subjects end up in labels. With the
            // plain text format, markup in them is shown as typed and not rendered.
            for (QLabel* label : details->findChildren<QLabel*>())
                if (label->textFormat() != Qt::PlainText) unnamed.append(label->objectName() + QStringLiteral(" rich text"));
            return int(QDialog::Rejected);
        });
        // The trigger returns after the runner has finished, so all captured values are set from
        // here on.
        window.IdentifyDetailsAction->trigger();

        QVERIFY(busyAtFirst);
        QVERIFY(loaded);
        QCOMPARE(title, QStringLiteral("识别详情"));
        // The parentheses around the braced list are required: the preprocessor would otherwise
        // take its commas for separators between macro arguments.
        QCOMPARE(headers, (QStringList{QStringLiteral("类型"), QStringLiteral("名称"), QStringLiteral("版本"),
                                       QStringLiteral("依据")}));
        QCOMPARE(unnamed.join(QLatin1Char(',')), QString());
        // One row per finding and in the engine's order, which lets the loop compare by index.
        QCOMPARE(rows.size(), int(id.findings.size()));
        for (int i = 0; i < rows.size(); ++i) {
            const tessaly::Finding& f = id.findings[i];
            QCOMPARE(rows[i], (QStringList{tessaly::ui::FindingTypeCaption(f.type), QString::fromStdString(f.name),
                                           QString::fromStdString(f.version), QString::fromStdString(f.evidence)}));
        }
        // mingw-w64's gcc built every fixture here.
        QVERIFY(std::any_of(rows.begin(), rows.end(), [](const QStringList& r) {
            return r[0] == QStringLiteral("编译器") && r[1] == QStringLiteral("GCC");
        }));
        // GNU ld writes no Rich header; the overlay is exactly what was appended.
        QCOMPARE(rich, QStringLiteral("无"));
        // The offset has eight upper-case digits. An image of 10752 bytes with 1000 appended gives
        // "偏移 0x00002A00，大小 1000 字节". toUpper is applied to the digits alone, so the x of the
        // prefix stays small.
        const QString expectedOverlay =
            appended ? QStringLiteral("偏移 0x%1，大小 %2 字节")
                           .arg(QStringLiteral("%1").arg(imageSize, 8, 16, QLatin1Char('0')).toUpper())
                           .arg(appended)
                     : QStringLiteral("无");
        QCOMPARE(overlay, expectedOverlay);
    }

    // The facts tab by tab on a mingw DLL: hashes against Qt's own digests, the imports as the
    // engine lists them, with the functions under each DLL.
    void detailsDialogShowsFacts() {
        const QString path = Fixture(QStringLiteral("exports32.dll"));
        const std::string bytes = QFile::encodeName(path).toStdString();
        tessaly::AnalysisRequest request;
        request.facts = tessaly::facts::FactsRequest::All();
        // Copied by value, because the report that owns these facts is a temporary that ends with
        // this statement.
        const tessaly::facts::Facts facts = *OBThread1Execute(bytes, request).facts;

        // The constructor starts the worker. Its result arrives through the event loop, which does
        // not run before the wait, so a spy attached on the next line is early enough.
        TIdentifyDetailsFrm dialog(bytes);
        QSignalSpy loaded(&dialog, &TIdentifyDetailsFrm::Loaded);
        QVERIFY(loaded.wait(30000));
        QStringList tabs;
        for (int i = 0; i < dialog.Tabs->count(); ++i) tabs.append(dialog.Tabs->tabText(i));
        QCOMPARE(tabs, (QStringList{QStringLiteral("识别"), QStringLiteral("导入"), QStringLiteral("版本信息"),
                                    QStringLiteral("调试信息"), QStringLiteral("数字签名"), QStringLiteral("哈希"),
                                    QStringLiteral("熵"), QStringLiteral("安全特性"), QStringLiteral("异常"),
                                    QStringLiteral("资源")}));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // These bytes are hashed by Qt, independently of the engine, so an error shared by the
        // engine and the dialog would still be noticed.
        const QByteArray content = file.readAll();
        for (const auto& [caption, algorithm] : {std::pair{"MD5", QCryptographicHash::Md5},
                                                 std::pair{"SHA-1", QCryptographicHash::Sha1},
                                                 std::pair{"SHA-256", QCryptographicHash::Sha256}}) {
            const QTreeWidgetItem* row = RowNamed(dialog.HashList, QString::fromLatin1(caption));
            QVERIFY(row);
            QCOMPARE(row->text(1), QString::fromLatin1(QCryptographicHash::hash(content, algorithm).toHex()));
        }
        QCOMPARE(RowNamed(dialog.HashList, QStringLiteral("Rich 哈希"))->text(1), QStringLiteral("无"));  // GNU ld

        // Guards the dereferences below, and an empty import list would let the loop pass without
        // comparing anything.
        QVERIFY(facts.imports && !facts.imports->dlls.empty());
        QCOMPARE(dialog.ImportList->topLevelItemCount(), int(facts.imports->dlls.size()));
        for (int i = 0; i < dialog.ImportList->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = dialog.ImportList->topLevelItem(i);
            const tessaly::facts::ImportedDll& dll = facts.imports->dlls[i];
            QCOMPARE(row->text(0), QString::fromStdString(dll.name));
            QCOMPARE(row->childCount(), int(dll.functions.size()));
            QCOMPARE(row->text(1), QString::number(dll.functions.size()));
            // A function without a name has no text to compare here; such rows are covered by the
            // child count alone.
            for (int f = 0; f < row->childCount(); ++f)
                if (!dll.functions[f].name.empty()) QCOMPARE(row->child(f)->text(0), QString::fromStdString(dll.functions[f].name));
        }
        QVERIFY(dialog.ImportLabel->text().contains(QString::fromStdString(facts.imports->imphash)));

        QVERIFY(facts.entropy);
        // Each section has a row, and an overlay adds one more: five sections with an overlay make
        // six rows, without it five. The chart's bars are counted the same way.
        QCOMPARE(dialog.EntropyList->topLevelItemCount(),
                 int(facts.entropy->sections.size()) + (facts.entropy->overlay ? 1 : 0));
        QCOMPARE(dialog.EntropyList->topLevelItem(0)->text(0), QString::fromStdString(facts.entropy->sections[0].name));
        QVERIFY(dialog.EntropyLabel->text().contains(QStringLiteral("启发式")));
        // The picture: a bar per section and the overlay, and a curve over the whole file.
        QCOMPARE(dialog.EntropyChart->bars().size(), facts.entropy->sections.size() + (facts.entropy->overlay ? 1 : 0));
        QCOMPARE(dialog.EntropyChart->bars()[0].entropy, facts.entropy->sections[0].entropy);
        QVERIFY(dialog.EntropyChart->curve().size() >= 2);
        // Entropy in bits per byte lies between 0, all bytes equal, and 8, all 256 values equally
        // frequent.
        for (const double e : dialog.EntropyChart->curve()) QVERIFY(e >= 0.0 && e <= 8.0);
        QCOMPARE(dialog.SignatureLabel->text(), QStringLiteral("没有嵌入签名（可能由编录文件签名）"));

        // 安全特性, 异常 and 资源 show what the CLI's --mitigations, --anomalies and --resource-entries read.
        request.facts.mitigations = request.facts.anomalies = request.facts.resourceEntries = true;
        // A second analysis with three more parts switched on. It gets its own variable, since the
        // first facts were copied out before these were asked for.
        const tessaly::facts::Facts judged = *OBThread1Execute(bytes, request).facts;
        QCOMPARE(dialog.MitigationList->topLevelItemCount(), int(judged.mitigations->list.size()));
        for (int i = 0; i < dialog.MitigationList->topLevelItemCount(); ++i) {
            const tessaly::facts::Mitigation& m = judged.mitigations->list[i];
            QCOMPARE(dialog.MitigationList->topLevelItem(i)->text(0),
                     QString::fromStdString(tessaly::texts::FactTextOr(tessaly::texts::FactText::Mitigation, m.name)));
            // The value is an optional bool with three states. Its presence is tested first, so an
            // empty one reads "不适用或未判断", true reads "有" and false reads "无".
            QCOMPARE(dialog.MitigationList->topLevelItem(i)->text(1),
                     !m.value ? QStringLiteral("不适用或未判断") : *m.value ? QStringLiteral("有") : QStringLiteral("无"));
        }
        // Anomalies and import groups share one list, so their counts add up.
        QCOMPARE(dialog.AnomalyList->topLevelItemCount(),
                 int(judged.anomalies->anomalies.size() + judged.anomalies->importGroups.size()));
        QVERIFY(dialog.AnomalyLabel->text().contains(QStringLiteral("已核对校验和")));
        QCOMPARE(dialog.ResourceList->topLevelItemCount(), int(judged.resourceEntries->entries.size()));
        // The DLL has no file version, yet the row is there with "无"; RowNamed would return null
        // if the dialog left it out.
        QCOMPARE(RowNamed(dialog.VersionList, QStringLiteral("文件版本"))->text(1), QStringLiteral("无"));
    }

    // A file signed here with a throw-away certificate, and the same file changed after signing:
    // the signer's fields, and the digest compared, never a verdict on trust.
    void detailsDialogShowsTheSignature() {
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        const QString sign = QStandardPaths::findExecutable(QStringLiteral("osslsigncode"));
        // Both external programs and the engine's own crypto support are needed, and without any
        // one of them there is nothing to compare.
        if (openssl.isEmpty() || sign.isEmpty() || !tessaly::facts::HaveCrypto()) QSKIP("openssl or osslsigncode missing");
        QTemporaryDir dir;
        const QString key = dir.filePath(QStringLiteral("key.pem")), cert = dir.filePath(QStringLiteral("cert.pem"));
        const QString valid = dir.filePath(QStringLiteral("valid.exe")), tampered = dir.filePath(QStringLiteral("tampered.exe"));
        // Makes a self-signed certificate and an unencrypted key. The common name contains a
        // markup tag on purpose, to see how the dialog shows it. The subject is given with O
        // before CN; the form expected below lists CN first.
        QVERIFY(Run(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                              QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                              QStringLiteral("2"), QStringLiteral("-subj"),
                              QStringLiteral("/O=Tessaly Tests/CN=<b>Throw-away Signer"), QStringLiteral("-keyout"),
                              key, QStringLiteral("-out"), cert}));
        QVERIFY(Run(sign, {QStringLiteral("sign"), QStringLiteral("-certs"), cert, QStringLiteral("-key"), key,
                           QStringLiteral("-h"), QStringLiteral("sha256"), QStringLiteral("-in"),
                           Fixture(QStringLiteral("hello32.exe")), QStringLiteral("-out"), valid}));
        // The copy is taken from the signed file, so it has the same signature block and differs
        // afterwards in one byte.
        QVERIFY(QFile::copy(valid, tampered));
        {
            QFile file(tampered);
            QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(0x500));
            // peek does not move the file position, so the write below replaces the very byte that
            // was read. XOR with 0xFF changes any value, 00 to FF for example, where a fixed byte
            // might happen to be there already. The surrounding block closes the file before the
            // dialog opens it.
            const char byte = file.peek(1).at(0);
            file.write(QByteArray(1, char(byte ^ 0xFF)));
        }
        for (const auto& [file, verdict] : {std::pair{valid, QStringLiteral("有效")},
                                            std::pair{tampered, QStringLiteral("文件摘要不符")}}) {
            TIdentifyDetailsFrm dialog(QFile::encodeName(file).toStdString());
            QSignalSpy loaded(&dialog, &TIdentifyDetailsFrm::Loaded);
            QVERIFY(loaded.wait(30000));
            const QTreeWidgetItem* signer = RowNamed(dialog.SignatureList, QStringLiteral("签名 1"));
            QVERIFY(signer);
            // The verdict is the one field that differs between the two files. The signer's
            // details come from the certificate, which the changed byte does not touch.
            QCOMPARE(signer->text(1), verdict);
            // Markup in a subject is text like any other (RFC 2253 escapes the angle brackets).
            QCOMPARE(ChildValue(signer, QStringLiteral("签名者")),
                     QStringLiteral("CN=\\<b\\>Throw-away Signer,O=Tessaly Tests"));
            // Issuer and subject are the same because the certificate is self-signed.
            QCOMPARE(ChildValue(signer, QStringLiteral("颁发者")), ChildValue(signer, QStringLiteral("签名者")));
            QCOMPARE(ChildValue(signer, QStringLiteral("摘要算法")), QStringLiteral("sha256"));
            // The signing command asked for no timestamp.
            QCOMPARE(ChildValue(signer, QStringLiteral("签名时间")), QStringLiteral("无时间戳"));
            QVERIFY(!ChildValue(signer, QStringLiteral("序列号")).isEmpty());
            // Collects child cells as well as labels, so a statement about trust would be found
            // wherever in the dialog it appeared.
            const QString all = AllTexts(dialog).join(QLatin1Char('\n'));
            QVERIFY(!all.contains(QStringLiteral("可信")));
            QVERIFY(!all.contains(QStringLiteral("trusted"), Qt::CaseInsensitive));
        }
    }

    void detailsDialogBusyUntilTheWorkerEnds() {
        // The gate must be in place before the dialog exists, because the constructor already
        // starts the worker.
        HeldWorkers held;
        TIdentifyDetailsFrm dialog(QFile::encodeName(Fixture(QStringLiteral("hello32.exe"))).toStdString());
        QSignalSpy loaded(&dialog, &TIdentifyDetailsFrm::Loaded);
        // Gives the event loop time to deliver anything that would end the busy state too early.
        QTest::qWait(50);
        QVERIFY(dialog.Busy());
        QVERIFY(!dialog.FindingList->isEnabled());
        QCOMPARE(dialog.StatusLabel->text(), QStringLiteral("正在识别…"));
        QCOMPARE(dialog.FindingList->topLevelItemCount(), 0);
        // No user signatures were passed in, so one permit is enough to bring the dialog to
        // Loaded.
        held.release();
        QVERIFY(loaded.wait(30000));
        QVERIFY(!dialog.Busy());
        QVERIFY(dialog.FindingList->isEnabled());
        QVERIFY(dialog.FindingList->topLevelItemCount() > 0);
    }

    // The built-in identification and the facts show while the user's signatures are still
    // being matched; their box fills when that worker ends.
    void detailsDialogShowsBuiltInFirst() {
        QTemporaryDir dir;
        QFile db(dir.filePath(QStringLiteral("userdb.txt")));
        QVERIFY(db.open(QIODevice::WriteOnly));
        const QString path = Fixture(QStringLiteral("hello32.exe"));
        // The entry is taken from the file itself, so it is certain to match at the entry point.
        // ep_only limits the match to that place.
        db.write("[First bytes]\nsignature = " + EntrySignature(path, 6) + "\nep_only = true\n");
        db.close();
        // The destructor takes the stored libraries back on any way out, including the early
        // return of a failed check. Left in the settings, they would change what later windows
        // show.
        struct Restore {
            ~Restore() { SaveSignatureLibraries({}); }
        } restore;
        SaveSignatureLibraries({{db.fileName()}, {}});

        const auto signatures = std::make_shared<const tessaly::UserSignatures>(
            tessaly::LoadUserSignatures({QFile::encodeName(db.fileName()).toStdString()}, {}));
        // Two workers run one after the other here, and each needs its own permit. That makes the
        // state between them stable enough to check.
        HeldWorkers held;
        TIdentifyDetailsFrm dialog(QFile::encodeName(path).toStdString(), nullptr, signatures);
        QSignalSpy first(&dialog, &TIdentifyDetailsFrm::IdentificationLoaded);
        QSignalSpy loaded(&dialog, &TIdentifyDetailsFrm::Loaded);
        QVERIFY(dialog.UserSignatureList);
        QVERIFY(dialog.IdentificationBusy());
        // Frees the built-in identification. The worker for the user's signatures stops at the
        // gate in its turn, so the checks after the wait see the dialog half filled.
        held.release();
        QVERIFY(first.wait(30000));
        QVERIFY(!dialog.IdentificationBusy());
        QVERIFY(dialog.Busy());
        QVERIFY(dialog.FindingList->isEnabled() && dialog.FindingList->topLevelItemCount() > 0);
        QVERIFY(dialog.HashList->topLevelItemCount() > 0);
        QVERIFY(!dialog.UserSignatureList->isEnabled());
        QCOMPARE(dialog.UserSignatureLabel->text(), QStringLiteral("正在识别…"));
        QCOMPARE(loaded.count(), 0);
        QTRY_COMPARE(OBThread1::RunningWorkers(), 1);  // the user signatures' worker, held at its start

        held.release();
        QVERIFY(loaded.wait(30000));
        QVERIFY(!dialog.Busy());
        QVERIFY(dialog.UserSignatureList->isEnabled());
        // Row 1 is the match itself; the best match is listed above it in row 0. value returns an
        // empty list when the row is missing, so the comparison fails without reading past the
        // end.
        QCOMPARE(Rows(dialog.UserSignatureList).value(1), (QStringList{QStringLiteral("PEiD"), QStringLiteral("First bytes")}));
    }

    // A part fills its own tab while the others still wait; 复制值 copies the cell, 复制全部 the
    // whole table.
    void detailsDialogFillsATabAndCopiesIt() {
        const std::string path = QFile::encodeName(Fixture(QStringLiteral("hello32.exe"))).toStdString();
        tessaly::AnalysisRequest request;
        request.facts.hashes = true;
        // With hashes as the one part requested, these facts serve both as the input for ShowPart
        // and as the expected clipboard contents.
        const tessaly::facts::Facts facts = *OBThread1Execute(path, request).facts;
        HeldWorkers held;
        TIdentifyDetailsFrm dialog(path);
        // Called directly in the worker's place, which is still held at the gate. This way one
        // part is filled while the others keep their waiting text.
        dialog.ShowPart(facts, tessaly::facts::FactsPart::Hashes);
        QVERIFY(dialog.HashList->isEnabled());
        QCOMPARE(dialog.HashLabel->text(), QStringLiteral("整个文件的哈希"));
        QCOMPARE(dialog.ImportLabel->text(), QStringLiteral("正在识别…"));
        QVERIFY(!dialog.ImportList->isEnabled());

        QTreeWidgetItem* sha256 = RowNamed(dialog.HashList, QStringLiteral("SHA-256"));
        QVERIFY(sha256);
        // Column 1 is made current because the copy action takes the current cell; column 0 would
        // put the caption on the clipboard.
        dialog.HashList->setCurrentItem(sha256, 1);
        // The actions are children of the list and are looked up by object name, so renaming one
        // breaks this lookup.
        auto* copyValue = dialog.HashList->findChild<QAction*>(QStringLiteral("CopyValueAction"));
        auto* copyAll = dialog.HashList->findChild<QAction*>(QStringLiteral("CopyAllAction"));
        QVERIFY(copyValue && copyAll);
        QCOMPARE(copyValue->shortcut(), QKeySequence(QKeySequence::Copy));
        copyValue->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QString::fromStdString(facts.hashes->sha256));
        copyAll->trigger();
        // The copied table has one line per row with tabs between the cells, and the column
        // headers come first.
        const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'));
        QCOMPARE(lines.value(0), QStringLiteral("算法\t值"));
        QVERIFY(lines.contains(QStringLiteral("MD5\t") + QString::fromStdString(facts.hashes->md5)));
        // The worker may finish at once, but its result reaches the dialog through the event loop.
        // That runs next inside the wait, so the spy created after the release still sees the
        // signal.
        held.release();
        QSignalSpy loaded(&dialog, &TIdentifyDetailsFrm::Loaded);
        QVERIFY(loaded.wait(30000));
    }

    // A file that is no PE image: its tabs say so (not that it cannot be read); its hashes and
    // its bytes' entropy are still shown.
    void detailsDialogOnAFileThatIsNoPeImage() {
        QTemporaryDir dir;
        // The name ends in .exe, so the content and not the extension has to decide.
        QFile text(dir.filePath(QStringLiteral("notes.exe")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(QByteArray("just some text\n").repeated(100));
        text.close();
        TIdentifyDetailsFrm dialog(QFile::encodeName(text.fileName()).toStdString());
        QSignalSpy loaded(&dialog, &TIdentifyDetailsFrm::Loaded);
        QVERIFY(loaded.wait(30000));
        const QString notPe = QStringLiteral("不是 PE 映像");
        // These tabs need a PE image. The hash tab is absent from the list because hashes can be
        // computed for any file.
        for (const QLabel* label : {dialog.StatusLabel, dialog.ImportLabel, dialog.VersionLabel, dialog.SignatureLabel,
                                    dialog.MitigationLabel, dialog.AnomalyLabel, dialog.ResourceLabel})
            QCOMPARE(label->text(), notPe);
        // Compared by its beginning, because the entropy label may go on after the note: the
        // bytes' entropy is still available.
        QVERIFY(dialog.EntropyLabel->text().startsWith(notPe));
        QVERIFY(!AllTexts(dialog).join(QLatin1Char('\n')).contains(QStringLiteral("无法读取")));
        QCOMPARE(RowNamed(dialog.HashList, QStringLiteral("MD5"))->text(1),
                 QString::fromLatin1(QCryptographicHash::hash(QByteArray("just some text\n").repeated(100),
                                                              QCryptographicHash::Md5).toHex()));
        QVERIFY(!dialog.EntropyChart->curve().empty());
        // isHidden tells whether the label was hidden explicitly. isVisible would be false here in
        // any case, since the dialog itself is not on screen.
        QVERIFY(dialog.ErrorLabel->isHidden());
    }

    // What the worker throws is said in the dialog: under the tabs and in each tab it left empty.
    void detailsDialogShowsWhatTheWorkerThrew() {
        // The hook runs at the start of the worker, so the exception takes the same way as a
        // failure while reading: caught there and reported to the dialog.
        OBThread1::WorkerStartHook = [] { throw std::runtime_error("simulated read failure"); };
        struct Restore {
            ~Restore() { OBThread1::WorkerStartHook = {}; }
        } restore;
        TIdentifyDetailsFrm dialog(QFile::encodeName(Fixture(QStringLiteral("hello32.exe"))).toStdString());
        QSignalSpy loaded(&dialog, &TIdentifyDetailsFrm::Loaded);
        QVERIFY(loaded.wait(30000));
        const QString said = QStringLiteral("读取失败：simulated read failure");
        // The failure must also end the busy state; a dialog that waited on for a result would
        // fail at the wait above.
        QVERIFY(!dialog.ErrorLabel->isHidden());
        QCOMPARE(dialog.ErrorLabel->text(), said);
        for (const QLabel* label : {dialog.StatusLabel, dialog.ImportLabel, dialog.HashLabel, dialog.EntropyLabel})
            QCOMPARE(label->text(), said);
        QVERIFY(!dialog.Busy());
    }

    void detailsDialogClosedBeforeTheWorkerEnds() {
        HeldWorkers held;
        {
            // The dialog is destroyed while its worker stands at the gate, which opens only after
            // this block. A destructor that waited for the worker would therefore hang.
            TIdentifyDetailsFrm dialog(QFile::encodeName(Fixture(QStringLiteral("hello64.exe"))).toStdString());
            QCOMPARE(OBThread1::RunningWorkers(), 1);
        }
        held.release();
        QVERIFY(WaitForNoWorkers());
        // Runs the event loop once more, so that a call still addressed to the destroyed dialog
        // would show up in this test and not in a later one.
        QTest::qWait(20);  // the dropped finish call would land here
    }

    void signatureLibrariesFromTheMenu() {
        TFormMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(window.SignatureLibrariesAction->text(), QStringLiteral("签名库…"));
        QCOMPARE(window.SignatureLibrariesAction->objectName(), QStringLiteral("SignatureLibrariesAction"));
        const QList<QAction*> ctrlD = window.IdentifyMenu->actions();
        // Compares positions relative to each other, so entries added above the option do not
        // matter. With the option at index 1 the libraries entry must be at 2.
        QCOMPARE(ctrlD.indexOf(window.SignatureLibrariesAction), ctrlD.indexOf(window.ExtendedIdentifyAction) + 1);

        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5), window.Edt_Nor->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(window.Edt_Nor, &rightClick);
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(popup);
        // In a popup of n entries the libraries entry is at n - 1 and the option at n - 2.
        QCOMPARE(popup->actions().last(), window.SignatureLibrariesAction);
        QCOMPARE(popup->actions().indexOf(window.ExtendedIdentifyAction), popup->actions().size() - 2);
        // The menu's accessible children are numbered like its actions, so the last index leads to
        // the libraries entry.
        QAccessibleInterface* item = QAccessible::queryAccessibleInterface(popup)->child(popup->actions().size() - 1);
        QVERIFY(item);
        QCOMPARE(item->text(QAccessible::Name), QStringLiteral("签名库…"));
        popup->close();
        QVERIFY(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));

        QString shown;
        // The title is recorded only for the expected dialog type. If another dialog opened, shown
        // would stay empty and the comparison below would fail.
        tessaly::ui::SetModalRunner([&](QDialog& dialog) {
            if (qobject_cast<TSignatureLibrariesFrm*>(&dialog)) shown = dialog.windowTitle();
            return int(QDialog::Rejected);
        });
        window.SignatureLibrariesAction->trigger();
        QCOMPARE(shown, QStringLiteral("签名库"));
    }

    // With 扩展识别 on and a 签名库 database set, the window's six fields are what
    // tessaly-cli --identify=display --userdb prints for the same file: one set of display rules.
    void windowAndCliShowTheSameExtendedTexts_data() {
        QTest::addColumn<QString>("fixture");  // a fixture, or "bare" / "text" made here
        QTest::newRow("mingw exe 32, the built-in table matches") << Fixture(QStringLiteral("hello32.exe"));
        QTest::newRow("mingw dll 64") << Fixture(QStringLiteral("exports64.dll"));
        QTest::newRow("bare PE32: only the user's database names it") << "bare";
        QTest::newRow("not a PE image") << "text";
        QTest::newRow("Go") << QStringLiteral(IDENTIFY_FIXTURE_DIR "/go-amd64.exe");
        QTest::newRow("NSIS installer") << QStringLiteral(IDENTIFY_FIXTURE_DIR "/nsis.exe");
    }
    void windowAndCliShowTheSameExtendedTexts() {
        QFETCH(QString, fixture);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString path = fixture;
        if (fixture == QStringLiteral("bare") || fixture == QStringLiteral("text")) {
            // The assignment inside the constructor call sets path for the rest of the test. The
            // file is closed at the end of the block, before anything reads it.
            QFile made(path = dir.filePath(fixture + QStringLiteral(".exe")));
            QVERIFY(made.open(QIODevice::WriteOnly));
            made.write(fixture == QStringLiteral("bare") ? BarePe32() : QByteArray("just some text\n"));
        }
        if (!QFileInfo::exists(path)) QSKIP("its toolchain is not installed");
        QFile bare(dir.filePath(QStringLiteral("bare.exe")));
        // In the "bare" row this file was already made above under the same name, and path refers
        // to it.
        if (!bare.exists()) {
            QVERIFY(bare.open(QIODevice::WriteOnly));
            bare.write(BarePe32());
            bare.close();
        }
        // An entry for the bytes at the entry point of the bare image and of each fixture.
        QFile db(dir.filePath(QStringLiteral("userdb.txt")));
        QVERIFY(db.open(QIODevice::WriteOnly));
        // For plain text EntrySignature returns an empty array and no entry is written. In the
        // "bare" row both paths are the same file, so its entry appears twice under one name.
        for (const QString& file : {path, dir.filePath(QStringLiteral("bare.exe"))}) {
            const QByteArray entry = EntrySignature(file, 6);
            // The name contains the single byte EE, which is î in Latin-1 and no valid UTF-8 at
            // this place. The first byte of the signature is appended, so the bare image's entry
            // reads "Mîne 87".
            if (!entry.isEmpty()) db.write("[M\xEEne " + entry.left(2) + "]\nsignature = " + entry + "\nep_only = true\n");
        }
        db.close();
        struct Restore {
            ~Restore() { SaveSignatureLibraries({}); }
        } restore;
        SaveSignatureLibraries({{db.fileName()}, {}});

        TFormMain window;
        // No file is on screen yet, so this toggle changes the setting without starting a run.
        window.ExtendedIdentifyAction->trigger();
        QVERIFY(window.ExtendedIdentifyAction->isChecked());
        QVERIFY(window.DropFile(path));
        QVERIFY(WaitForRun(window));
        const QStringList shown = FieldTexts(window);
        window.ExtendedIdentifyAction->trigger();

        QProcess cli;
        // The command line gets the database as an argument, while the window takes it from the
        // settings. Both must lead to the same six texts.
        cli.start(QStringLiteral(TESSALY_CLI), {QStringLiteral("--format"), QStringLiteral("json"),
                                                QStringLiteral("--identify=display"), QStringLiteral("--userdb"),
                                                db.fileName(), path});
        QVERIFY(cli.waitForFinished(30000));
        // Output that is not a JSON object gives an empty object. The printed texts are then all
        // empty, and the comparison fails.
        const QJsonObject line = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
        QStringList printed;
        for (const char* key : {"file_name", "file_size", "surface_scan", "specific_info", "entry_point", "file_offset"})
            printed.append(line.value(QLatin1String(key)).toString());
        QCOMPARE(shown, printed);
        if (fixture == QStringLiteral("bare")) QVERIFY(shown[3].startsWith(QStringLiteral("Mîne ")));
    }

    // A database entry for the first bytes at a file's entry point: the details dialog lists it,
    // and with 扩展识别 on it fills 具体信息 only where the built-in table and the identification
    // both had nothing.
    void userSignaturesInDetailsAndTexts_data() {
        QTest::addColumn<QString>("fixture");  // empty: the bare image
        QTest::newRow("mingw exe 32") << "hello32.exe";
        QTest::newRow("bare PE32") << "";
    }
    void userSignaturesInDetailsAndTexts() {
        QFETCH(QString, fixture);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString path = Fixture(fixture);
        if (fixture.isEmpty()) {
            QFile bare(path = dir.filePath(QStringLiteral("bare.exe")));
            QVERIFY(bare.open(QIODevice::WriteOnly));
            bare.write(BarePe32());
        }
        const QByteArray entry = EntrySignature(path, 8);
        QVERIFY(!entry.isEmpty());
        QByteArray other = entry;
        // Changes the first hexadecimal digit: "87 DB" becomes "F7 DB", and a leading F becomes E.
        // The entry stays well formed but cannot match at this entry point.
        other[0] = other[0] == 'F' ? 'E' : 'F';  // a first byte the file does not have
        QFile db(dir.filePath(QStringLiteral("userdb.txt")));
        QVERIFY(db.open(QIODevice::WriteOnly));
        // Two entries of which the second alone matches, so a list showing both would be noticed.
        // The byte E9 in its name is é in Latin-1.
        db.write("[Other]\nsignature = " + other + "\nep_only = true\n[T\xE9st entry]\nsignature = " + entry +
                 "\nep_only = true\n");
        db.close();
        // This file is not created; it is there to produce a problem row next to the matches.
        const QString missing = dir.filePath(QStringLiteral("missing.txt"));
        const std::string bytes = QFile::encodeName(path).toStdString();

        TFormMain window;
        window.edtSelectFile->setText(path);
        QList<QStringList> rows;
        bool withBox = false;
        // The same runner serves both triggers below, first without and then with configured
        // libraries. withBox and rows are overwritten each time.
        tessaly::ui::SetModalRunner([&](QDialog& dialog) {
            auto* details = qobject_cast<TIdentifyDetailsFrm*>(&dialog);
            if (!details) return int(QDialog::Rejected);
            QSignalSpy done(details, &TIdentifyDetailsFrm::Loaded);
            if (details->Busy() && !done.wait(30000)) return int(QDialog::Rejected);
            withBox = details->UserSignatureBox != nullptr;
            if (details->UserSignatureList) rows = Rows(details->UserSignatureList);
            return int(QDialog::Rejected);
        });
        window.IdentifyDetailsAction->trigger();
        QVERIFY(!withBox);  // nothing configured, nothing new

        struct Restore {
            ~Restore() { SaveSignatureLibraries({}); }
        } restore;
        // The window is already open at this point, so the next trigger has to pick up the
        // libraries as they are stored now.
        SaveSignatureLibraries({{db.fileName(), missing}, {}});
        window.IdentifyDetailsAction->trigger();
        QVERIFY(withBox);
        const QString name = QStringLiteral("Tést entry");
        // Best match, the match under its format, and the problem with the missing file. The entry
        // that does not match has no row.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0], (QStringList{QStringLiteral("最佳匹配"), name}));
        QCOMPARE(rows[1], (QStringList{QStringLiteral("PEiD"), name}));
        QCOMPARE(rows[2][0], QStringLiteral("问题"));
        QCOMPARE(rows[2][1], missing + QStringLiteral("：无法读取"));

        QVERIFY(window.DropFile(path));
        QVERIFY(WaitForRun(window));
        // The database is configured during this run, but with the option off it does not touch
        // the texts.
        const QStringList plain = FieldTexts(window);
        window.ExtendedIdentifyAction->trigger();
        QVERIFY(window.DropFile(path));
        QVERIFY(WaitForRun(window));
        const QStringList extended = FieldTexts(window);
        window.ExtendedIdentifyAction->trigger();
        QVERIFY(window.DropFile(path));
        QVERIFY(WaitForRun(window));
        QCOMPARE(FieldTexts(window), plain);  // off again: as before, databases or not

        const QString summary = QString::fromStdString(tessaly::IdentificationSummary(IdentificationOf(bytes)));
        // The order of precedence for the specific information: the built-in table, then the
        // identification's summary, then the name from the user's database.
        const QString expected = plain[3] != QStringLiteral("无信息") ? plain[3] : !summary.isEmpty() ? summary : name;
        QCOMPARE(extended[3], expected);
        // Each row shows the case it is there for.
        QCOMPARE(expected == name, fixture.isEmpty());
        for (int i : {0, 1, 4, 5}) QCOMPARE(extended[i], plain[i]);
    }

    // Typed problems and failed scans come out in Chinese; names and the parser's and libyara's
    // own messages stay as they are.
    void problemsInChinese() {
        using Kind = tessaly::SignatureProblem::Kind;
        // A path, the engine's English message and, in one case, a count. The directory is called
        // "timeout" to show that words inside a path are not translated. The count of 63980 is
        // taken from its own field, and the rules error passes through unchanged.
        const struct {
            tessaly::SignatureProblem problem;
            QString shown;
        } problems[] = {
            {{Kind::Unreadable, "/db/a b.txt", "/db/a b.txt: cannot be read"}, QStringLiteral("/db/a b.txt：无法读取")},
            {{Kind::Directory, "/db/timeout", "/db/timeout: is a directory"}, QStringLiteral("/db/timeout：是一个目录")},
            {{Kind::NoEntries, "/x.exe", "/x.exe: no signature entries (not a PEiD-format database?)"},
             QStringLiteral("/x.exe：没有签名条目（不是 PEiD 格式的签名库？）")},
            {{Kind::MoreDiagnostics, "/db/u.txt", "/db/u.txt: … and 63980 more", 63980}, QStringLiteral("/db/u.txt：另有 63980 条")},
            {{Kind::RulesError, "/r/a.yar", "/r/a.yar:3: syntax error, unexpected identifier"},
             QStringLiteral("/r/a.yar:3: syntax error, unexpected identifier")},
        };
        for (const auto& c : problems) QCOMPARE(tessaly::ui::ProblemCaption(c.problem), c.shown);
        const struct {
            // Known reasons are translated, so "timeout" becomes "超时". One that is not known, like
            // "libyara error 99", is shown as it came.
            tessaly::YaraFailure failure;
            QString shown;
        } failures[] = {
            {{"/r/slow.yar", "timeout"}, QStringLiteral("/r/slow.yar：扫描失败：超时")},
            {{"/r/c.yarc", "corrupt compiled rules"}, QStringLiteral("/r/c.yarc：扫描失败：已编译的规则已损坏")},
            {{"/r/a.yar", "cannot be read"}, QStringLiteral("/r/a.yar：扫描失败：无法读取")},
            {{"/r/a.yar", "libyara error 99"}, QStringLiteral("/r/a.yar：扫描失败：libyara error 99")},
        };
        for (const auto& c : failures) QCOMPARE(tessaly::ui::ScanFailureCaption(c.failure), c.shown);
    }

    // Without a file the action says what to do instead of doing nothing.
    void detailsNeedAnExistingFile() {
        TFormMain window;
        int shown = 0;
        QStringList said;
        tessaly::ui::SetModalRunner([&](QDialog&) { ++shown; return int(QDialog::Rejected); });
        // Title and text are joined into one string, so a single list comparison checks both along
        // with the number of messages.
        tessaly::ui::SetMessageSink([&](const tessaly::ui::MessageRequest& m) { said.append(m.title + QLatin1Char('|') + m.text); });
        struct Restore {
            ~Restore() { tessaly::ui::SetMessageSink({}); }
        } restore;
        window.IdentifyDetailsAction->trigger();  // the path box still shows its hint
        // A directory exists but is no file, so existence alone must not be enough to open the
        // dialog.
        window.edtSelectFile->setText(QStringLiteral(TESSALY_FIXTURE_DIR));
        window.IdentifyDetailsAction->trigger();
        QCOMPARE(shown, 0);
        // Two equal entries, one for each attempt above. The dialog counter must still be zero.
        QCOMPARE(said, QStringList(2, QStringLiteral("识别详情|请先选择文件")));
        window.edtSelectFile->setText(Fixture(QStringLiteral("hello32.exe")));
        window.IdentifyDetailsAction->trigger();
        QCOMPARE(shown, 1);
        QCOMPARE(said.size(), 2);
    }

    // Ctrl+D pops the menu up with its first entry active: Enter then opens the details.
    void ctrlDThenEnterOpensTheDetails() {
        TFormMain window;
        window.edtSelectFile->setText(Fixture(QStringLiteral("hello32.exe")));
        window.show();
        // Key events go by focus, which needs an active window.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QString opened;
        tessaly::ui::SetModalRunner([&](QDialog& dialog) {
            if (qobject_cast<TIdentifyDetailsFrm*>(&dialog)) opened = dialog.windowTitle();
            return int(QDialog::Rejected);
        });
        window.Btn_Browse->setFocus();
        QTest::keyClick(window.Btn_Browse, Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(QApplication::activePopupWidget(), window.IdentifyMenu);
        QCOMPARE(window.IdentifyMenu->activeAction(), window.IdentifyDetailsAction);
        QTest::keyClick(window.IdentifyMenu, Qt::Key_Return);
        // The details may open after the key press has been handled, so the test polls with the
        // event loop running, for at most five seconds.
        QVERIFY(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 5000));
        QCOMPARE(opened, QStringLiteral("识别详情"));
    }

    // Toggling 扩展识别 or accepting 签名库 analyses the file on screen again with the new
    // settings; with no file on screen neither starts a run.
    void settingsChangesRerunTheShownFile() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("bare.exe"));
        QFile bare(path);
        QVERIFY(bare.open(QIODevice::WriteOnly));
        bare.write(BarePe32());
        // Closed here because EntrySignature reads the image from disk in the database text below.
        bare.close();
        QFile db(dir.filePath(QStringLiteral("userdb.txt")));
        QVERIFY(db.open(QIODevice::WriteOnly));
        db.write("[Bare entry]\nsignature = " + EntrySignature(path, 6) + "\nep_only = true\n");
        db.close();
        struct Restore {
            ~Restore() { SaveSignatureLibraries({}); }
        } restore;
        const std::string bytes = QFile::encodeName(path).toStdString();

        {
            // The option is toggled twice, so it is off again for the window that follows. The
            // short wait catches a run that would be started with a delay.
            TFormMain empty;
            QSignalSpy finished(&empty, &TFormMain::RunFinished);
            empty.ExtendedIdentifyAction->trigger();
            QVERIFY(!empty.RunActive());
            empty.ExtendedIdentifyAction->trigger();
            QTest::qWait(100);
            QCOMPARE(finished.count(), 0);
        }

        TFormMain window;
        QVERIFY(window.DropFile(path));
        QVERIFY(WaitForRun(window));
        const QStringList plain = FieldTexts(window);
        QCOMPARE(plain, ToStrings(tessaly::ComposeDisplayTexts(Analyse(bytes, false), bytes)));

        // Created after the first run has ended, so it counts only the runs caused by changed
        // settings.
        QSignalSpy finished(&window, &TFormMain::RunFinished);
        window.ExtendedIdentifyAction->trigger();
        QVERIFY(finished.wait(30000));
        QVERIFY(window.RunThread->LastRunIdentified());
        tessaly::DisplayOptions display;
        display.extendedIdentification = true;
        QCOMPARE(FieldTexts(window), ToStrings(tessaly::ComposeDisplayTexts(Analyse(bytes, true), bytes, display)));
        // The database file exists by now but is not yet in the settings, so its name must not
        // appear.
        QVERIFY(window.Edt_Jt->text() != QStringLiteral("Bare entry"));

        // Adding the database in 签名库 and pressing OK fills 具体信息 from it.
        tessaly::ui::SetModalRunner([&](QDialog& dialog) {
            // Plays the user: adds the database to the list and presses OK. Returning the dialog's
            // own result tells the window that it was accepted.
            auto* libraries = qobject_cast<TSignatureLibrariesFrm*>(&dialog);
            if (!libraries) return int(QDialog::Rejected);
            libraries->UserDbList->addItem(db.fileName());
            libraries->accept();
            return libraries->result();
        });
        window.SignatureLibrariesAction->trigger();
        QVERIFY(finished.wait(30000));
        QCOMPARE(window.Edt_Jt->text(), QStringLiteral("Bare entry"));

        // Cancelled: nothing changed, nothing runs.
        finished.clear();
        tessaly::ui::SetModalRunner([](QDialog&) { return int(QDialog::Rejected); });
        window.SignatureLibrariesAction->trigger();
        QVERIFY(!window.RunActive());

        // Toggled while a run is under way: the file is analysed once more when it ends.
        QVERIFY(window.DropFile(path));
        // The drop has just started a run with the option on, and this toggle switches it off in
        // the middle. Two RunFinished are expected: one from the run under way and one from the
        // repeat with the new setting.
        window.ExtendedIdentifyAction->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 30000);
        QTRY_VERIFY(!window.RunActive());
        // The final texts must belong to the repeated run. The database is still configured, but
        // with the option off it has no effect.
        QCOMPARE(FieldTexts(window), plain);
        QVERIFY(!window.RunThread->LastRunIdentified());
    }
};

// Creates the application object and runs all slots. The class with Q_OBJECT is defined in a
// source file, so the generated moc code has to be included after it.
QTEST_MAIN(IdentifyWindowTest)
#include "IdentifyWindowTest.moc"
