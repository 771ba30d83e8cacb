// The main window on the offscreen platform: how paths reach it, the run's begin and finish on
// real mingw-built fixtures, the export panel, and what happens when the window goes mid-run.
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <memory>

#include "Modal.h"
#include "RunThread.h"
#include "UPeInfor.h"
#include "Unit1.h"

namespace {

// TESSALY_FIXTURE_DIR has to expand to a string literal, because it is joined with the slash at
// compile time.
QString Fixture(const QString& name) { return QStringLiteral(TESSALY_FIXTURE_DIR "/") + name; }

// Spelled the way QColor::name() returns a colour, lower-case #rrggbb, since the tests compare it
// as a string.
QString Grey() { return QStringLiteral("#808080"); }

// What binutils says a file holds, read without our engine.
QString Objdump(const QString& path) {
    // The bitness is read from the path: exports64.dll goes to the x86_64 tool, exports32.dll to
    // the i686 one. A new 64-bit fixture therefore needs 64 in its name.
    const QString tool = path.contains(QLatin1String("64")) ? QStringLiteral("x86_64-w64-mingw32-objdump")
                                                             : QStringLiteral("i686-w64-mingw32-objdump");
    QProcess process;
    process.start(tool, {QStringLiteral("-p"), path});
    // A tool that does not start, takes over 30 seconds or exits with an error gives an empty
    // string. The callers then find no match and return no rows or the value 0.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// Named exports as (ordinal, address, name) rows in name-table order.
QList<QStringList> ObjdumpExportRows(const QString& path) {
    const QString out = Objdump(path);
    static const QRegularExpression base(QStringLiteral(R"(Ordinal Base (\d+))"));
    // Both tables open their lines with a bracketed index. "[   0] +base[   1] 1480 " gives index
    // 0 and address 1480 here, while the next pattern takes "[   2] Add" as index 2 and name Add,
    // with nothing allowed after the name.
    static const QRegularExpression function(QStringLiteral(R"(^\s*\[\s*(\d+)\] \+base\[\s*\d+\] ([0-9a-f]+) )"));
    static const QRegularExpression name(QStringLiteral(R"(^\s*\[\s*(\d+)\] (\S+)$)"));
    const int ordinalBase = base.match(out).captured(1).toInt();
    QMap<int, quint32> functions;
    QList<QStringList> rows;
    // Splits the output into two phases: address lines count only before the name table's heading,
    // name lines only after it. The addresses must come first, because each name row looks its
    // address up by index.
    bool inNames = false;
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("[Ordinal/Name Pointer] Table"))) { inNames = true; continue; }
        // The first blank line ends the name table, so later sections of the dump cannot add rows.
        if (inNames && line.trimmed().isEmpty()) break;
        if (const auto m = function.match(line); !inNames && m.hasMatch())
            functions[m.captured(1).toInt()] = m.captured(2).toUInt(nullptr, 16);
        // With ordinal base 1 and address 1480 stored under index 2, the line "[   2] Add" becomes
        // the row "3", "00001480", "Add". An index without a stored address would show as
        // 00000000.
        if (const auto m = name.match(line); inNames && m.hasMatch()) {
            const int index = m.captured(1).toInt();
            rows.append({QString::number(ordinalBase + index),
                         QStringLiteral("%1").arg(functions.value(index), 8, 16, QLatin1Char('0')).toUpper(),
                         m.captured(2)});
        }
    }
    return rows;
}

// The field name goes into the pattern unescaped, and the multiline option lets ^ and $ match at
// each line, so the field must start its line and the number must end it. "Characteristics 0x2102"
// gives 0x2102; without a match the result is 0.
quint32 ObjdumpField(const QString& path, const QString& field) {
    const QRegularExpression re(QStringLiteral("^%1\\s+(?:0x)?([0-9a-fA-F]+)$").arg(field),
                                QRegularExpression::MultilineOption);
    return re.match(Objdump(path)).captured(1).toUInt(nullptr, 16);
}

// Gives the three columns as text in the same shape as ObjdumpExportRows(), so the two lists can
// be compared directly, order included.
QList<QStringList> Rows(const QTreeWidget* list) {
    QList<QStringList> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        rows.append({item->text(0), item->text(1), item->text(2)});
    }
    return rows;
}

// Styles and style sheets may change the palette when a widget is polished, which normally happens
// no later than its first show. Polishing here makes the answer the same for a widget that has not
// been shown yet.
QString TextColour(QWidget* widget) {
    widget->ensurePolished();
    return widget->palette().color(QPalette::Text).name();
}

// Sends the enter and the drop straight to the window with sendEvent(), which handles them before
// it returns. The mime data can therefore live on the stack, and a caller can check the effect on
// its next line. The drop is sent whether or not the enter was accepted.
void Drop(QWidget* window, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    const QPointF where(window->width() / 2, window->height() / 2);
    QDragEnterEvent enter(where.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QDropEvent drop(where, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
}

void DropFile(QWidget* window, const QString& path) { Drop(window, {QUrl::fromLocalFile(path)}); }

// Holds every worker at its start until released; restores the free-running worker on exit.
class HeldWorkers {
public:
    HeldWorkers() {
        // The hook holds its own share of the semaphore, so a worker still waiting in acquire()
        // keeps it alive after this object is gone.
        OBThread1::WorkerStartHook = [gate = gate_] { gate->acquire(); };
    }
    ~HeldWorkers() {
        // The hook is cleared before the permits are given out, so workers started later do not
        // wait at all. The hundred permits then free the ones already waiting, up to that number.
        OBThread1::WorkerStartHook = {};
        gate_->release(100);
    }
    void release() { gate_->release(); }

private:
    // Starts without permits, so the first acquire() blocks; each release() lets exactly one
    // worker go on.
    std::shared_ptr<QSemaphore> gate_ = std::make_shared<QSemaphore>(0);
};

// The spy sees only signals sent after it was made. Call this right after starting a run, before
// the event loop turns; if the run has already finished, it waits the full 30 seconds and returns
// false.
bool WaitForRun(TFormMain& window) {
    QSignalSpy finished(&window, &TFormMain::RunFinished);
    return finished.wait(30000);
}

}  // namespace

// QtTest runs init() before and cleanup() after each test function and each data row, and it feeds
// a test from the function of the same name ending in _data. The openers and hooks set here are
// global to the process, so they have to be put back between tests. A failed QVERIFY or QCOMPARE
// only returns from the function it stands in.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        urls.clear();
        modals.clear();
        modalClasses.clear();
        tessaly::ui::SetUrlOpener([this](const QUrl& url) { urls.append(url); });
        // Stands in for showing a dialog: it records the dialog and answers at once, so no test
        // blocks in a modal loop. The class name is stored as text because the pointer may not
        // outlive the call. Without a modalAnswer the dialog counts as rejected.
        tessaly::ui::SetModalRunner([this](QDialog& dialog) {
            modals.append(&dialog);
            modalClasses.append(QString::fromLatin1(dialog.metaObject()->className()));
            return modalAnswer ? modalAnswer(dialog) : int(QDialog::Rejected);
        });
        modalAnswer = {};
    }
    // Also runs after a failed test, so a test that returned early does not leave its recorders or
    // its worker hook to the next one.
    void cleanup() {
        tessaly::ui::SetUrlOpener({});
        tessaly::ui::SetModalRunner({});
        OBThread1::WorkerStartHook = {};
    }

    void startsAsDesigned() {
        TFormMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("Tessaly v1.04"));
        QCOMPARE(window.size(), QSize(TFormMain::kNarrowWidth, window.height()));
        // Equal minimum and maximum sizes mean the user cannot resize the window.
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window.windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(QApplication::focusWidget(), window.Btn_Browse);
        QCOMPARE(window.edtSelectFile->text(), QStringLiteral("(支持拖拽)"));
        QCOMPARE(TextColour(window.edtSelectFile), Grey());
        QVERIFY(window.Button1->isHidden());
        QCOMPARE(window.Edt_Nor->width(), TFormMain::kNorWideWidth);
        // Everything of the narrow window lies inside it, the export panel right of it.
        for (QWidget* w : {static_cast<QWidget*>(window.Btn_Browse), static_cast<QWidget*>(window.GroupBox1),
                           static_cast<QWidget*>(window.Btn_Up), static_cast<QWidget*>(window.Edt_Py)}) {
            // The controls sit inside nested parents, so their positions are mapped to window
            // coordinates before they are compared with the window's edges.
            const QRect r(w->mapTo(&window, QPoint(0, 0)), w->size());
            QVERIFY2(QRect(0, 0, TFormMain::kNarrowWidth, window.height()).contains(r), qPrintable(w->objectName()));
        }
        QVERIFY(window.ListView->mapTo(&window, QPoint(0, 0)).x() >= TFormMain::kNarrowWidth);
        QVERIFY(window.Button2->mapTo(&window, QPoint(0, 0)).x() + window.Button2->width() <= TFormMain::kWideWidth);
        // Every control can be named by a screen reader, without the mnemonic marker.
        const QList<QWidget*> controls = window.findChild<QWidget*>(QStringLiteral("SkinClient"))->findChildren<QWidget*>();
        int named = 0;
        for (QWidget* control : controls) {
            if (!qobject_cast<QLineEdit*>(control) && !qobject_cast<QAbstractButton*>(control) &&
                control != window.ListView && control != window.GroupBox1 && control != window.Label5)
                continue;
            const QString name = QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name);
            QVERIFY2(!name.isEmpty() && !name.contains(QLatin1Char('&')), qPrintable(control->objectName()));
            ++named;
        }
        // Pins how many controls the loop checked. Without it the loop would also pass if it found
        // none, and a control added to the window makes this number change.
        QCOMPARE(named, 16);
        QCOMPARE(window.Edt_Nor->accessibleName(), QStringLiteral("表层扫描:"));
        QCOMPARE(window.ListView->headerItem()->text(1), QStringLiteral("地址"));
        // Before any analysis the details dialog is empty, and it is the one Btn_PE shows.
        window.Btn_PE->click();
        // init() left modalAnswer empty, so the click returns at once with the dialog recorded.
        QCOMPARE(modals, QList<QDialog*>{window.PeInfor});
        QCOMPARE(window.PeInfor->RecordedCharacteristics, 0u);
    }

    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");  // "%d" stands for the test directory
        QTest::addColumn<QString>("pathBox");
        QTest::addColumn<QString>("fileName");       // empty: no run
        QTest::newRow("blank in path, no quotes") << QStringList{"%d/My", "Files/a.exe"} << "%d/My Files/a.exe"
                                                  << "a.exe";
        // The file on disk has two blanks in its name, but the arguments arrive already split and
        // are joined with one. "two" and "blanks.exe" become "two blanks.exe", which does not
        // exist, so the path is shown and no run starts.
        QTest::newRow("two blanks, no quotes") << QStringList{"%d/two", "blanks.exe"} << "%d/two blanks.exe" << "";
        QTest::newRow("quoted, control characters around")
            << QStringList{"\t %d/My Files/a.exe\r\n"} << "%d/My Files/a.exe" << "a.exe";
        // The joined path exists but is a folder, which must not start a run either.
        QTest::newRow("directory") << QStringList{"%d/My", "Files"} << "%d/My Files" << "";
        QTest::newRow("missing") << QStringList{"%d/nothing.exe"} << "%d/nothing.exe" << "";
    }
    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, pathBox);
        QFETCH(QString, fileName);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("My Files")));
        QVERIFY(QFile::copy(Fixture(QStringLiteral("hello32.exe")), dir.filePath(QStringLiteral("My Files/a.exe"))));
        QVERIFY(QFile::copy(Fixture(QStringLiteral("hello32.exe")), dir.filePath(QStringLiteral("two  blanks.exe"))));
        for (QString& argument : arguments) argument.replace(QLatin1String("%d"), dir.path());
        pathBox.replace(QLatin1String("%d"), dir.path());

        TFormMain window;
        window.SetCommandLine(arguments);
        // Created before show(), because the run given on the command line is already active when
        // show() returns.
        QSignalSpy finished(&window, &TFormMain::RunFinished);
        window.show();
        QCOMPARE(window.edtSelectFile->text(), pathBox);
        // Checked before the event loop turns, so a run that only began later through a timer or
        // queued call would fail here.
        QCOMPARE(window.RunActive(), !fileName.isEmpty());
        if (fileName.isEmpty()) return;
        QVERIFY(finished.wait(30000));
        QCOMPARE(window.Edt_Filename->text(), fileName);
        QVERIFY(window.Edt_Nor->text().endsWith(QStringLiteral("  (exe)")));
    }

    void pathBoxTurnsBlackForGood_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("typing") << "typing";
        QTest::newRow("drop") << "drop";
        QTest::newRow("command line") << "command line";
    }
    void pathBoxTurnsBlackForGood() {
        QFETCH(QString, how);
        TFormMain window;
        const QString exe = Fixture(QStringLiteral("hello32.exe"));
        if (how == QLatin1String("command line")) window.SetCommandLine({exe});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The End key reaches the box but changes no text, so the hint must stay grey; only the x
        // typed below may turn it black.
        if (how == QLatin1String("typing")) QTest::keyClick(window.edtSelectFile, Qt::Key_End);
        QCOMPARE(TextColour(window.edtSelectFile), how == QLatin1String("command line") ? QStringLiteral("#000000") : Grey());
        if (how == QLatin1String("typing")) QTest::keyClicks(window.edtSelectFile, QStringLiteral("x"));
        if (how == QLatin1String("drop")) DropFile(&window, exe);
        QCOMPARE(TextColour(window.edtSelectFile), QStringLiteral("#000000"));
        // Putting the hint text back must not bring the grey back: the colour follows what has
        // happened, not the current text.
        window.edtSelectFile->setText(QStringLiteral("(支持拖拽)"));
        QCOMPARE(TextColour(window.edtSelectFile), QStringLiteral("#000000"));
        // The drop and the command line start a run. It is waited out so that its worker does not
        // reach into the next test.
        if (window.RunActive()) QVERIFY(WaitForRun(window));
    }

    void drops_data() {
        QTest::addColumn<QStringList>("dropped");  // fixture names; "dir" is a folder, "web" a remote URL
        QTest::addColumn<QString>("analysed");     // empty: nothing happens
        QTest::newRow("three files") << QStringList{"hello64.exe", "exports32.dll", "hello32.exe"} << "hello64.exe";
        QTest::newRow("folder") << QStringList{"dir"} << "";
        // Only the first dropped item decides. A folder in front means nothing happens, even
        // though a usable file follows it.
        QTest::newRow("folder first, then a file") << QStringList{"dir", "hello32.exe"} << "";
        QTest::newRow("remote address") << QStringList{"web"} << "";
    }
    void drops() {
        QFETCH(QStringList, dropped);
        QFETCH(QString, analysed);
        // This local list hides the member of the same name, which records opened links.
        QList<QUrl> urls;
        for (const QString& item : dropped) {
            if (item == QLatin1String("dir")) urls.append(QUrl::fromLocalFile(QStringLiteral(TESSALY_FIXTURE_DIR)));
            else if (item == QLatin1String("web")) urls.append(QUrl(QStringLiteral("http://127.0.0.1/a.exe")));
            else urls.append(QUrl::fromLocalFile(Fixture(item)));
        }
        TFormMain window;
        window.show();
        QSignalSpy finished(&window, &TFormMain::RunFinished);
        Drop(&window, urls);
        if (analysed.isEmpty()) {
            QVERIFY(!window.RunActive());
            QCOMPARE(window.edtSelectFile->text(), QStringLiteral("(支持拖拽)"));
            return;
        }
        QCOMPARE(window.edtSelectFile->text(), Fixture(analysed));
        QVERIFY(finished.wait(30000));
        QCOMPARE(window.Edt_Filename->text(), analysed);
        QVERIFY(!window.RunActive());
        // Three files dropped together still make a single run.
        QCOMPARE(finished.count(), 1);
    }

    void dllThenExeAndExportPanel_data() {
        QTest::addColumn<QString>("dll");
        QTest::addColumn<QString>("exe");
        QTest::newRow("32-bit") << "exports32.dll" << "hello32.exe";
        QTest::newRow("64-bit") << "exports64.dll" << "hello64.exe";
        // This library may give an empty expected list, so the panel must open even when there is
        // nothing to show in it.
        QTest::newRow("no names") << "nonames32.dll" << "hello32.exe";
    }
    void dllThenExeAndExportPanel() {
        QFETCH(QString, dll);
        QFETCH(QString, exe);
        const QString dllPath = Fixture(dll);
        TFormMain window;
        window.show();

        DropFile(&window, dllPath);
        QVERIFY(WaitForRun(window));
        QVERIFY(window.Edt_Nor->text().endsWith(QStringLiteral("  (dll)")));
        QVERIFY(window.Button1->isVisible());
        QCOMPARE(window.Edt_Nor->width(), TFormMain::kNorNarrowWidth);
        QCOMPARE(window.width(), TFormMain::kNarrowWidth);
        QCOMPARE(window.Edt_Filename->text(), dll);
        // Whole kilobytes, rounded down: 2500 bytes read as 2 KB.
        QCOMPARE(window.Edt_Filesize->text(), QStringLiteral("%1 KB").arg(QFileInfo(dllPath).size() / 1024));
        // The entry point is shown as eight upper-case hex digits with leading zeros, so 0x14c0
        // reads 000014C0.
        QCOMPARE(window.Edt_Enter->text(), QStringLiteral("%1").arg(ObjdumpField(dllPath, QStringLiteral("AddressOfEntryPoint")), 8, 16, QLatin1Char('0')).toUpper());
        QCOMPARE(window.PeInfor->RecordedCharacteristics, ObjdumpField(dllPath, QStringLiteral("Characteristics")));

        window.Button1->click();
        // The expected rows come from objdump, not from the code under test, so a parsing mistake
        // cannot confirm itself.
        const QList<QStringList> expected = ObjdumpExportRows(dllPath);
        QCOMPARE(Rows(window.ListView), expected);
        if (dll.startsWith(QLatin1String("exports"))) QCOMPARE(expected.size(), 4);  // the ordinal-only export is not listed
        QCOMPARE(window.width(), TFormMain::kWideWidth);
        QVERIFY(window.ListView->isVisible());

        DropFile(&window, Fixture(exe));
        QVERIFY(WaitForRun(window));
        QVERIFY(window.Edt_Nor->text().endsWith(QStringLiteral("  (exe)")));
        QVERIFY(window.Button1->isHidden());
        QCOMPARE(window.Edt_Nor->width(), TFormMain::kNorWideWidth);
        QCOMPARE(window.width(), TFormMain::kWideWidth);  // a run leaves the panel as it was
        QCOMPARE(Rows(window.ListView), expected);

        window.Button2->click();
        QCOMPARE(window.width(), TFormMain::kNarrowWidth);
        // Closing the panel only narrows the window; the rows stay in the list.
        QCOMPARE(Rows(window.ListView), expected);
    }

    void exportPanelFailures() {
        // A listing that cannot run keeps the window narrow, whether the path names an EXE, a
        // DLL deleted after its run, or the hint text.
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("gone.dll"));
        QVERIFY(QFile::copy(Fixture(QStringLiteral("exports32.dll")), copy));
        TFormMain window;
        window.show();
        DropFile(&window, copy);
        QVERIFY(WaitForRun(window));
        QVERIFY(QFile::remove(copy));
        // No run is made for these paths. The listing works from the text in the path box alone,
        // so setting that text is enough to reach each failure.
        for (const QString& path : {copy, Fixture(QStringLiteral("hello32.exe")), QStringLiteral("(支持拖拽)")}) {
            window.edtSelectFile->setText(path);
            window.Button1Click();
            QCOMPARE(window.width(), TFormMain::kNarrowWidth);
            QCOMPARE(window.ListView->topLevelItemCount(), 0);
        }
    }

    void browseToMissingFile() {
        TFormMain window;
        window.show();
        // A DLL run comes first so that the window holds real results. Otherwise the checks below
        // could not tell kept values from initial ones.
        DropFile(&window, Fixture(QStringLiteral("exports32.dll")));
        QVERIFY(WaitForRun(window));
        const quint32 recorded = window.PeInfor->RecordedCharacteristics;
        const QString summary = window.PeInfor->EPEdit->text();

        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("typed name.exe"));
        QString firstFilter, selectedFilter;
        // The answer refers to locals of this test, so it may be called only while the test runs;
        // cleanup() removes the runner and init() clears the answer.
        modalAnswer = [&](QDialog& dialog) {
            auto* fileDialog = qobject_cast<QFileDialog*>(&dialog);
            if (!fileDialog) return int(QDialog::Rejected);
            firstFilter = fileDialog->nameFilters().value(0);
            selectedFilter = fileDialog->selectedNameFilter();
            // Stands for a user typing a name that does not exist and accepting it.
            fileDialog->selectFile(missing);
            return int(QDialog::Accepted);
        };
        window.Btn_Browse->click();
        QCOMPARE(modals.size(), 1);
        QVERIFY(firstFilter.startsWith(QStringLiteral("所有文件(*.*)")));
        QCOMPARE(selectedFilter, QStringLiteral("所有文件(*.*)"));  // the caption the user reads
        QCOMPARE(window.edtSelectFile->text(), missing);
        QVERIFY(WaitForRun(window));
        QCOMPARE(window.Edt_Filename->text(), QStringLiteral("typed name.exe"));
        // A missing file still completes a run and resets the text boxes, while the export button,
        // the narrow box and the details dialog keep what the DLL run left.
        QCOMPARE(window.Edt_Filesize->text(), QStringLiteral("0 KB"));
        QCOMPARE(window.Edt_Nor->text(), QString());
        QCOMPARE(window.Edt_Jt->text(), QStringLiteral("无信息"));
        QCOMPARE(window.Edt_Enter->text(), QString());
        QVERIFY(window.Button1->isVisible());
        QCOMPARE(window.Edt_Nor->width(), TFormMain::kNorNarrowWidth);
        QCOMPARE(window.PeInfor->RecordedCharacteristics, recorded);
        QCOMPARE(window.PeInfor->EPEdit->text(), summary);
    }

    void sectionButton() {
        TFormMain window;
        window.show();
        window.Btn_Section->click();  // the hint names no file
        QVERIFY(modals.isEmpty());
        window.edtSelectFile->setText(Fixture(QStringLiteral("hello32.exe")));  // typed, no run
        window.Btn_Section->click();
        QCOMPARE(modalClasses, QStringList{QStringLiteral("TSectionsFrm")});
        QVERIFY(!window.RunActive());
    }

    void label5Link() {
        // Set before the window is built and kept until the click has been handled, so the address
        // is in place whichever of the two reads it.
        qputenv("TESSALY_SITE_BASE_ADDRESS", "http://example.test:9000");
        TFormMain window;
        window.show();
        QCOMPARE(window.Label5->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(window.Label5->palette().color(QPalette::WindowText).name(), Grey());
        QVERIFY(window.Label5->font().underline());
        // Enter and leave are sent by hand, so the colour change does not depend on where a real
        // pointer is.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(window.Label5, &enter);
        QCOMPARE(window.Label5->palette().color(QPalette::WindowText).name(), QStringLiteral("#0000ff"));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(window.Label5, &leave);
        QCOMPARE(window.Label5->palette().color(QPalette::WindowText).name(), Grey());
        QTest::mouseClick(window.Label5, Qt::LeftButton);
        qunsetenv("TESSALY_SITE_BASE_ADDRESS");
        QCOMPARE(urls, QList<QUrl>{QUrl(QStringLiteral("http://example.test:9000/soft"))});
    }

    void secondDropDuringRun() {
        TFormMain window;
        window.show();
        DropFile(&window, Fixture(QStringLiteral("hello64.exe")));
        QVERIFY(WaitForRun(window));

        // Created after the first run has finished, so only the worker of the next drop is held.
        // This keeps the second run active for as long as the checks need.
        HeldWorkers held;
        QSignalSpy finished(&window, &TFormMain::RunFinished);
        DropFile(&window, Fixture(QStringLiteral("exports32.dll")));
        QVERIFY(window.RunActive());
        QCOMPARE(window.Edt_Nor->text(), QString());                      // begin step emptied it
        QCOMPARE(window.Edt_Filename->text(), QStringLiteral("hello64.exe"));  // kept until finish
        DropFile(&window, Fixture(QStringLiteral("hello32.exe")));
        QCOMPARE(window.edtSelectFile->text(), Fixture(QStringLiteral("hello32.exe")));
        // The drop during the run changed the path box but started no second worker.
        QCOMPARE(OBThread1::RunningWorkers(), 1);

        held.release();
        QVERIFY(finished.wait(30000));
        // The result belongs to the path the run started with, exports32.dll, although the box now
        // names hello32.exe.
        QCOMPARE(window.Edt_Filename->text(), QStringLiteral("exports32.dll"));
        QCOMPARE(window.Edt_Filesize->text(),
                 QStringLiteral("%1 KB").arg(QFileInfo(Fixture(QStringLiteral("exports32.dll"))).size() / 1024));
        QVERIFY(window.Edt_Nor->text().endsWith(QStringLiteral("  (dll)")));
        QVERIFY(!window.RunActive());
        // Gives a second finish that might still be queued the chance to arrive before the count
        // is checked.
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(OBThread1::RunningWorkers(), 0);
    }

    void closeDuringRunDiscardsResult() {
        HeldWorkers held;
        auto window = std::make_unique<TFormMain>();
        window->show();
        DropFile(window.get(), Fixture(QStringLiteral("exports32.dll")));
        QVERIFY(window->RunActive());
        QSignalSpy finished(window.get(), &TFormMain::RunFinished);
        window->close();
        // The window is destroyed while its worker is still held, so the worker's end certainly
        // comes after the window is gone. The spy outlives the window and keeps its count.
        window.reset();
        QCOMPARE(finished.count(), 0);
        held.release();
        // The worker ends on its own; its finish must find nobody to apply the result to.
        QTRY_COMPARE_WITH_TIMEOUT(OBThread1::RunningWorkers(), 0, 30000);
        // Deletions asked for with deleteLater() are carried out here explicitly, since
        // processEvents() outside a running event loop may leave them pending. A late access to
        // the window would then show up inside this test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // Needs a process of its own, because what is tested is how the process ends. The test program
    // starts itself again, and the variable sends main() to CloseDuringRunChild().
    void processEndsWithWorkerStillHeld() {
        QProcess child;
        // Starts from the current environment so the child still finds its libraries and settings,
        // then adds the two variables.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESSALY_TEST_CHILD"), QStringLiteral("close-during-run"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        // Turns a child that hangs into a failed test after 20 seconds.
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("closed during run"));
    }

private:
    QList<QUrl> urls;
    QList<QDialog*> modals;  // dialogs shown on the stack are gone once the handler returns
    QStringList modalClasses;
    // Decides how a dialog ends and may fill it in first; while empty, dialogs are rejected.
    std::function<int(QDialog&)> modalAnswer;
};

// The child for processEndsWithWorkerStillHeld: the window closes while its worker is stuck for
// good, and main's ending must still end the process.
static int CloseDuringRunChild(int argc, char** argv) {
    int rc = 0;
    {
        QApplication app(argc, argv);
        // Never released. It is static because the worker still waits on it after the window and
        // the application of this block have been destroyed.
        static QSemaphore never;
        OBThread1::WorkerStartHook = [] { never.acquire(); };
        TFormMain window;
        window.SetCommandLine({Fixture(QStringLiteral("exports32.dll"))});
        window.show();
        // Runs once the event loop has started, so the window closes inside exec() as it would for
        // a user.
        QTimer::singleShot(0, &window, [&] {
            // Exit code 3 tells the parent that the run was not active, so the case it wants was
            // never reached.
            if (!window.RunActive()) return QCoreApplication::exit(3);
            // Output to a pipe is buffered, so the parent sees this line only if the ending below
            // flushes it; its check of the text covers that as well.
            std::printf("closed during run\n");
            // Closing the last window makes exec() return, by Qt's default.
            window.close();
        });
        rc = app.exec();
    }
    // Called after the block, when the window and the application are already destroyed and only
    // the stuck worker remains.
    return EndProcessLeavingWorkers(rc);
}

int main(int argc, char** argv) {
    // Decided before the QApplication below is created, because the child makes its own and a
    // process may have only one at a time.
    if (qgetenv("TESSALY_TEST_CHILD") == "close-during-run") return CloseDuringRunChild(argc, argv);
    QApplication app(argc, argv);
    // Sends QStandardPaths to separate test locations, so the tests do not touch the user's own
    // settings and data.
    QStandardPaths::setTestModeEnabled(true);
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MainWindowTest.moc"
