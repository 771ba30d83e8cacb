// What main does before the window: the command line kept from Qt, and Qt's own texts in
// Chinese. The application here is made the way main makes it.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "AppStart.h"
#include "Unit1.h"

namespace {
// Qt would read these as its options: "-platform nonesuch" stops a program from starting, and
// "-reverse" turns its layout round. Here they are one file's name, split by the shell.
const char* const kQtLookingArguments[] = {"-platform", "nonesuch", "-reverse"};
const char* const kFileName = "-platform nonesuch -reverse";
tessaly::ui::ProgramArguments* programArguments = nullptr;
}  // namespace

class AppStartTest : public QObject {
    Q_OBJECT
private slots:
    void argumentsThatLookLikeQtOptionsNameTheFile() {
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));  // from the environment
        QCOMPARE(programArguments->windowArguments().size(), qsizetype(std::size(kQtLookingArguments)));

        TFormMain window;
        QSignalSpy finished(&window, &TFormMain::RunFinished);
        window.SetRawCommandLine(programArguments->windowArguments());
        window.show();
        QVERIFY(finished.wait(10000));
        QCOMPARE(window.Edt_Filename->text(), QString::fromLatin1(kFileName));
        QVERIFY2(window.Edt_Nor->text().endsWith(QStringLiteral("(exe)")), qPrintable(window.Edt_Nor->text()));
        QCOMPARE(window.layoutDirection(), Qt::LeftToRight);
    }

    void standardButtonsAndTheFileDialogSpeakChinese() {
        QMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("x"),
                        QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Ok)->text().remove(QLatin1Char('&')), QStringLiteral("确定"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("取消"));

        QFileDialog files;
        files.setOption(QFileDialog::DontUseNativeDialog);
        files.setAcceptMode(QFileDialog::AcceptOpen);
        const auto* buttons = files.findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        const QString open = buttons->button(QDialogButtonBox::Open)
                                 ? buttons->button(QDialogButtonBox::Open)->text()
                                 : buttons->buttons().value(0)->text();
        QVERIFY2(open.contains(QStringLiteral("打开")), qPrintable(open));
        QVERIFY(buttons->button(QDialogButtonBox::Cancel)->text().contains(QStringLiteral("取消")));
    }
};

int main(int argc, char** argv) {
    // A working directory holding the file the command line names.
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tessaly-appstart-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(TESSALY_FIXTURE_DIR "/hello32.exe", dir / kFileName, fs::copy_options::overwrite_existing);
    fs::current_path(dir);

    std::vector<char*> command{argv[0]};
    for (const char* a : kQtLookingArguments) command.push_back(const_cast<char*>(a));
    command.push_back(nullptr);
    tessaly::ui::ProgramArguments arguments(static_cast<int>(command.size()) - 1, command.data());
    programArguments = &arguments;
    QApplication app(arguments.qtArgc(), arguments.qtArgv());
    if (!tessaly::ui::InstallQtChineseTexts(app)) {
        std::fprintf(stderr, "qtbase_zh_CN is not installed (qt6-translations-l10n)\n");
        return 1;
    }

    AppStartTest test;
    const int rc = QTest::qExec(&test, argc, argv);
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return rc;
}

#include "AppStartTest.moc"
