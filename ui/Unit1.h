// The main window: path box, the six result fields, the export panel and the update check's
// button (the check itself is UpdateCheck).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "Analysis.h"
#include "SignatureLibraries.h"
#include "UpdateCheck.h"

class QAction;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QNetworkAccessManager;
class QPushButton;
class QTreeWidget;
class OBThread1;
class TPeInfor;

class TFormMain : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNarrowWidth = 367;
    static constexpr int kWideWidth = 663;
    static constexpr int kNorWideWidth = 249;
    static constexpr int kNorNarrowWidth = 159;
    static constexpr qint64 kVersionBodyLimit = tessaly::ui::UpdateCheck::kVersionBodyLimit;

    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    // Arguments handed to FormShow when the window is first shown: as the process received
    // them (bytes, which need not be text), or as text.
    void SetRawCommandLine(const QList<QByteArray>& arguments) { commandLine_ = arguments; }
    void SetCommandLine(const QStringList& arguments);

    QLineEdit* edtSelectFile = nullptr;
    QPushButton* Btn_Browse = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLineEdit* Edt_Filename = nullptr;
    QLineEdit* Edt_Filesize = nullptr;
    QLineEdit* Edt_Nor = nullptr;
    QPushButton* Button1 = nullptr;
    QLineEdit* Edt_Jt = nullptr;
    QLineEdit* Edt_Enter = nullptr;
    QLineEdit* Edt_Py = nullptr;
    QFrame* Bevel1 = nullptr;
    QLabel* Label5 = nullptr;
    QPushButton* Btn_PE = nullptr;
    QPushButton* Btn_Section = nullptr;
    QPushButton* Btn_Up = nullptr;
    QTreeWidget* ListView = nullptr;
    QPushButton* Button2 = nullptr;
    QFileDialog* OD = nullptr;
    OBThread1* RunThread = nullptr;
    QNetworkAccessManager* IdHTTP1 = nullptr;
    TPeInfor* PeInfor = nullptr;
    // Toolchain identification: the menu the result fields' context menus and Ctrl+D offer.
    QMenu* IdentifyMenu = nullptr;
    QAction* IdentifyDetailsAction = nullptr;  // "识别详情…"
    QAction* ExtendedIdentifyAction = nullptr;  // "扩展识别", checkable, kept in the settings
    QAction* IdentifyMenuShortcut = nullptr;    // Ctrl+D
    QAction* SignatureLibrariesAction = nullptr;  // "签名库…", below 扩展识别 in the popped-up menus

    bool RunActive() const;
    // An update check is under way (the window takes no input meanwhile).
    bool UpdateCheckRunning() const { return updateCheck_->Running(); }
    // The path box as the file system spells it: the bytes that came with its text from the
    // command line, a drop or the file dialog while it still shows that text, else the text
    // encoded.
    std::string SelectedPath() const;
    // The files 签名库 lists, read and compiled once and kept until the list or their contents
    // change; the six fields' runs (with 扩展识别) and 识别详情 share them.
    std::shared_ptr<const tessaly::UserSignatures> LoadedUserSignatures();

public slots:
    void FormCreate();
    void FormDestroy();
    void FormShow(const QList<QByteArray>& arguments);
    void FormShow(const QStringList& arguments);
    void StartRun();
    // Analyses the file the fields show again (after its settings changed); nothing without one.
    void RerunShownFile();
    void OBThread1begin();
    void OBThread1Finish(const tessaly::FileReport& report, const std::string& path);
    // A dropped local path; true when it started (or asked for) a run.
    bool DropFile(const QString& path);
    bool DropFile(const QString& shown, const QByteArray& path);

    void Btn_BrowseClick();
    void edtSelectFileChange();
    void Btn_PEClick();
    void Btn_SectionClick();
    void Button1Click();
    void Button2Click();
    bool AddExportRow(const std::string& name, std::int32_t ordinal, std::uint32_t address);
    void Label5MouseEnter();
    void Label5MouseLeave();
    void Label5Click();
    void Btn_UpClick();
    void IdentifyDetailsClick();
    void ExtendedIdentifyToggle(bool on);
    void SignatureLibrariesClick();
    // A result field's own edit menu with the identification actions below it.
    QMenu* CreateFieldMenu(QLineEdit* field);

signals:
    // After each finish step has been applied.
    void RunFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void BuildIdentifyMenu();
    void SetWindowWidth(int width);
    void SetPathBoxColour(bool black);
    void SetLabel5Colour(bool hovered);
    void SetUpCaption(const QString& caption);
    void SetPathBox(const QString& shown, const QByteArray& path);
    void StartRunOn(const std::string& path);

    QList<QByteArray> commandLine_;
    // What SetPathBox last put into the path box, and the bytes behind it.
    QString pathBoxShown_;
    QByteArray pathBoxBytes_;
    bool shownOnce_ = false;
    bool pathBoxBlack_ = false;
    bool label5Hovered_ = false;
    bool closed_ = false;
    tessaly::ui::UpdateCheck* updateCheck_ = nullptr;
    // The user's signatures as last loaded, the files they came from, and their databases alone
    // for the six fields' runs.
    std::shared_ptr<const tessaly::UserSignatures> userSignatures_;
    SignatureLibraryFiles userSignatureFiles_;
    std::shared_ptr<const tessaly::UserSignatures> runSignatures_;
    // The file the six fields show (its last finished run), and a run asked for meanwhile.
    std::string shownPath_;
    bool rerunPending_ = false;
};
