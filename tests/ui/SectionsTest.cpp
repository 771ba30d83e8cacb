// The section list dialog over real and hand-built files.
#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "../TestSupport.h"
#include "DialogTestSupport.h"
#include "SecHeader.h"
#include "Sections.h"

using dialogtest::Hex;
using dialogtest::Seams;
using tessaly::test::PeBuilder;

namespace {

QStringList RowTexts(const QTreeWidgetItem* item) {
    QStringList texts;
    for (int c = 0; c < 6; ++c) texts << item->text(c);
    return texts;
}

}  // namespace

class SectionsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(dir_.isValid());
    }

    void listsFixtureSections_data();
    void listsFixtureSections();
    void failedReads_data();
    void failedReads();
    void hints_data();
    void hints();
    void nothingSelected();
    void headerDialogGetsRowAndLastFlags();
    void flagsLookupFailsAfterDeletion();

private:
    QString write(const QString& name, const std::vector<std::uint8_t>& bytes) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return {};
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    }
    // A PE32 file whose sections carry the given names (raw bytes) and distinct values.
    QString sectionsFile(const QString& fileName, const std::vector<std::string>& names,
                         const std::vector<std::uint32_t>& flags = {}) {
        PeBuilder pe;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto n = static_cast<std::uint32_t>(i);
            pe.section(i, names[i], 0x1000 * (n + 1), 0x100 + n, 0x400 + 0x200 * n, 0x200,
                       i < flags.size() ? flags[i] : 0x60000020);
        }
        return write(fileName, pe.bytes);
    }
    QTemporaryDir dir_;
};

void SectionsTest::listsFixtureSections_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("PE32") << "hello32.exe";
    QTest::newRow("PE32+") << "hello64.exe";
}

void SectionsTest::listsFixtureSections() {
    QFETCH(QString, file);
    const QString path = QStringLiteral(TESSALY_FIXTURE_DIR "/") + file;
    const auto expected = dialogtest::ReadobjSections(path);
    if (expected.isEmpty()) QSKIP("llvm-readobj not available");

    Seams seams;
    TSectionsFrm dialog(path);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("查看区段"));
    QVERIFY(seams.messages.isEmpty());
    QCOMPARE(dialog.SectionListView->topLevelItemCount(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const auto& s = expected[i];
        QCOMPARE(RowTexts(dialog.SectionListView->topLevelItem(i)),
                 QStringList({QString::fromLatin1(s.name), Hex(s.virtualAddress, 8), Hex(s.virtualSize, 8),
                              Hex(s.rawPointer, 8), Hex(s.rawSize, 8), Hex(s.flags, 8)}));
    }
    for (int c = 0; c < 6; ++c) QCOMPARE(dialog.SectionListView->columnWidth(c), 80);
}

void SectionsTest::failedReads_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");  // empty: none expected
    const std::string notMz = "This is a text file, not a program.\n";
    PeBuilder noSignature;
    noSignature.put(PeBuilder::kNt, std::string("NE\0\0", 4));
    QTest::newRow("missing file") << dir_.filePath("absent.exe") << "无法打开文件!";
    QTest::newRow("empty file") << write("empty.exe", {}) << "不能映射内存文件!";
    QTest::newRow("not MZ") << write("text.exe", {notMz.begin(), notMz.end()}) << "文件不是一个有效的PE文件!";
    QTest::newRow("no PE signature") << write("nosig.exe", noSignature.bytes) << "文件不是一个有效的PE文件!";
    QTest::newRow("no sections") << write("nosections.exe", PeBuilder().bytes) << "";
}

void SectionsTest::failedReads() {
    QFETCH(QString, path);
    QFETCH(QString, message);
    Seams seams;
    TSectionsFrm dialog(path);
    QCOMPARE(dialog.SectionListView->topLevelItemCount(), 0);
    if (message.isEmpty()) {
        QVERIFY(seams.messages.isEmpty());
    } else {
        QCOMPARE(seams.messages.size(), 1);
        QCOMPARE(seams.messages[0].text, message);
        QCOMPARE(seams.messages[0].title, QStringLiteral("Tessaly"));
        QCOMPARE(seams.messages[0].icon, QMessageBox::NoIcon);
    }
    dialog.show();  // opens all the same
    QVERIFY(dialog.isVisible());
}

void SectionsTest::hints_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("hint");
    const QString code = QStringLiteral("可能在此放置代码。");
    const QString none = QStringLiteral("没有找到可用信息。");
    QTest::newRow(".TEXT") << QByteArray(".TEXT") << code;
    QTest::newRow("text") << QByteArray("text") << code;
    QTest::newRow("CODE") << QByteArray("CODE") << code;
    QTest::newRow("BSS") << QByteArray("BSS") << QStringLiteral("可能在此放置未初始化的数据。");
    QTest::newRow(".reloc") << QByteArray(".reloc") << QStringLiteral("可能在此放置基地址重定位表。");
    QTest::newRow("UPX0") << QByteArray("UPX0") << none;
    QTest::newRow(".textbss") << QByteArray(".textbss") << none;
    QTest::newRow("..text") << QByteArray("..text") << none;
    QTest::newRow("high byte") << QByteArray(".t\xE9xt") << none;
}

void SectionsTest::hints() {
    QFETCH(QByteArray, name);
    QFETCH(QString, hint);
    const QString path = sectionsFile(QStringLiteral("hint.exe"), {".data", name.toStdString()});
    Seams seams;
    TSectionsFrm dialog(path);
    QCOMPARE(dialog.SectionListView->topLevelItemCount(), 2);
    QCOMPARE(dialog.SectionListView->topLevelItem(1)->text(0), QString::fromLatin1(name));
    dialog.SectionListView->topLevelItem(1)->setSelected(true);
    dialog.H1->trigger();
    QCOMPARE(seams.messages.size(), 1);
    QCOMPARE(seams.messages[0].title, QStringLiteral("Tessaly"));
    QCOMPARE(seams.messages[0].text, hint);
}

void SectionsTest::nothingSelected() {
    const QString path = sectionsFile(QStringLiteral("two.exe"), {".text", ".data"});
    Seams seams;
    TSectionsFrm dialog(path);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // A double click below the rows selects nothing and opens nothing.
    QWidget* viewport = dialog.SectionListView->viewport();
    const QPoint below(20, viewport->height() - 5);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, below);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, below);
    dialog.SectionListViewDblClick();
    QCOMPARE(seams.modalCount, 0);
    QVERIFY(seams.messages.isEmpty());

    QTest::mouseClick(dialog.Button1, Qt::LeftButton);
    dialog.V1->trigger();
    dialog.H1->trigger();
    QCOMPARE(seams.messages.size(), 3);
    for (const auto& m : seams.messages) {
        QCOMPARE(m.text, QStringLiteral("请选择一项！"));
        QCOMPARE(m.title, QStringLiteral("查看区段"));
        QCOMPARE(m.icon, QMessageBox::Information);
        QCOMPARE(m.parent, &dialog);
    }
    QCOMPARE(seams.modalCount, 0);
}

void SectionsTest::headerDialogGetsRowAndLastFlags() {
    // Two sections share a name; the eight-character name is followed by a non-zero size field.
    const QString path = sectionsFile(QStringLiteral("same.exe"), {".text", ".data", ".textbss", ".data", "<b>\xE9"},
                                      {0x60000020, 0xC0000040, 0xE00000A0, 0x40000040, 0x42000040});
    TSectionsFrm dialog(path);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTreeWidget* list = dialog.SectionListView;
    QCOMPARE(list->topLevelItem(2)->text(0), QStringLiteral(".textbss"));
    QCOMPARE(list->topLevelItem(4)->text(0), QStringLiteral("<b>\u00E9"));

    struct Case { int row; std::uint32_t flags; };
    for (const Case c : {Case{1, 0x40000040}, Case{3, 0x40000040}, Case{2, 0xE00000A0}, Case{4, 0x42000040}}) {
        QTreeWidgetItem* item = list->topLevelItem(c.row);
        QStringList shown;
        std::uint32_t handed = 0;
        Seams opened([&](QDialog& d) {
            auto* header = qobject_cast<TSecHeaderFrm*>(&d);
            if (!header) return int(QDialog::Rejected);
            shown = QStringList{header->NEdit->text(), header->VAEdit->text(), header->VSEdit->text(),
                                header->ROEdit->text(), header->RSEdit->text(), header->FEdit->text()};
            handed = header->SelectedSectionFlags;
            header->VAEdit->setText(QStringLiteral("FFFFFFFF"));  // never stored
            header->Button1->click();
            return d.result();
        });
        // Open by double click, then by the button: both see the file's values.
        const QPoint at = list->visualItemRect(item).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(opened.modalCount, 1);
        QCOMPARE(shown, RowTexts(item));
        QCOMPARE(handed, c.flags);
        dialog.Button1Click();
        QCOMPARE(opened.modalCount, 2);
        QCOMPARE(shown, RowTexts(item));
        QCOMPARE(dialog.SelectedSectionFlags, c.flags);
        QVERIFY(opened.messages.isEmpty());
    }
}

void SectionsTest::flagsLookupFailsAfterDeletion() {
    const QString path = sectionsFile(QStringLiteral("gone.exe"), {".text"}, {0x60000020});
    Seams seams([](QDialog& d) { return d.result(); });
    TSectionsFrm dialog(path);
    QVERIFY(QFile::remove(path));
    dialog.SectionListView->topLevelItem(0)->setSelected(true);
    dialog.V1->trigger();
    QCOMPARE(seams.messages.size(), 1);
    QCOMPARE(seams.messages[0].text, QStringLiteral("无法打开文件!"));
    // The header dialog still opens, from the row's texts, with no flags to decode.
    QCOMPARE(seams.modalCount, 1);
    QCOMPARE(dialog.SelectedSectionFlags, 0u);
}

QTEST_MAIN(SectionsTest)
#include "SectionsTest.moc"
