// The "识别详情" dialog: every toolchain finding for a file, its overlay and its decoded Rich
// header, the triage facts (imports, version resource, debug directory, signature, hashes,
// entropy) and the user's signature matches; and the "扩展识别" setting the main window keeps.
#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "facts/Facts.h"
#include "identify/Identify.h"
#include "Analysis.h"

class EntropyPicture;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidget;

namespace tessaly::ui {

// "扩展识别": off until the user turns it on; kept in the program's settings file.
bool ExtendedIdentificationSetting();
void SetExtendedIdentificationSetting(bool on);

// How the dialog names a finding's type.
QString FindingTypeCaption(tessaly::FindingType type);
// 符号表, 证书表, 附加数据, 证书后的附加数据.
QString OverlayKindCaption(tessaly::OverlayKind kind);
// Context menu 复制值 / 复制全部 on a list, 复制值 also on Ctrl+C: the cell clicked (or the
// current one; a column of the selected rows when several are), or every row, children indented,
// columns parted by tabs.
void AddCopyActions(QTreeWidget* list);
// The text 复制全部 copies.
QString ListText(const QTreeWidget* list);

// A problem with one of the user's signature files, and a rules file's failed scan, in Chinese;
// file names and the parser's and libyara's own messages stay as they are.
QString ProblemCaption(const tessaly::SignatureProblem& problem);
QString ScanFailureCaption(const tessaly::YaraFailure& failure);

}  // namespace tessaly::ui

// The 熵 tab's picture: one bar per section (and the overlay), its height and colour the
// entropy, then the entropy along the file; a dashed line marks where packed code starts.
class EntropyPicture : public QWidget {
    Q_OBJECT
public:
    explicit EntropyPicture(QWidget* parent = nullptr);
    struct Bar {
        QString name;
        double entropy = 0;
    };
    void setBars(std::vector<Bar> bars);
    void setCurve(std::vector<double> curve);
    const std::vector<Bar>& bars() const { return bars_; }
    const std::vector<double>& curve() const { return curve_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Bar> bars_;
    std::vector<double> curve_;
};

struct DetailsFeed;

class TIdentifyDetailsFrm : public QDialog {
    Q_OBJECT
public:
    // Starts reading path (the file system's bytes) on a worker thread. The built-in
    // identification shows first, then each tab as its reader finishes (those that need every
    // byte after the one pass over the file, with a progress bar meanwhile); the user's
    // signatures, as the window loaded them (which may wait on a YARA time-out), are matched
    // after it and fill their box last. Without signatures (or with none listed) there is no
    // 用户签名 box. What a worker throws is said in every tab it left empty and under the tabs.
    explicit TIdentifyDetailsFrm(const std::string& path, QWidget* parent = nullptr,
                                 std::shared_ptr<const tessaly::UserSignatures> signatures = nullptr);

    QTabWidget* Tabs = nullptr;  // 识别, 导入, 版本信息, 调试信息, 数字签名, 哈希, 熵

    QLabel* StatusLabel = nullptr;
    QTreeWidget* FindingList = nullptr;
    QLabel* OverlayLabel = nullptr;
    QLabel* OverlayKindLabel = nullptr;  // what the overlay is, beside its offset and size
    QLabel* RichLabel = nullptr;
    QTreeWidget* RichList = nullptr;
    QPushButton* Button1 = nullptr;
    QProgressBar* Progress = nullptr;  // while the file is read
    QLabel* ErrorLabel = nullptr;      // why a worker stopped; hidden when none did
    // "用户签名": only when the settings list PEiD databases or YARA rule files (else null).
    QGroupBox* UserSignatureBox = nullptr;
    QLabel* UserSignatureLabel = nullptr;
    QTreeWidget* UserSignatureList = nullptr;

    // One tab per kind of fact: a status line above a plain-text tree.
    QLabel* ImportLabel = nullptr;  // import hash and counts
    QTreeWidget* ImportList = nullptr;  // a DLL per row, its functions below it
    QLabel* VersionLabel = nullptr;
    QTreeWidget* VersionList = nullptr;
    QLabel* DebugLabel = nullptr;
    QTreeWidget* DebugList = nullptr;
    QLabel* SignatureLabel = nullptr;
    QTreeWidget* SignatureList = nullptr;
    QLabel* HashLabel = nullptr;
    QTreeWidget* HashList = nullptr;
    QLabel* EntropyLabel = nullptr;  // the packed heuristic's verdict
    QTreeWidget* EntropyList = nullptr;
    // A bar per section and the overlay, and the entropy along the file, with the packed line.
    EntropyPicture* EntropyChart = nullptr;
    QLabel* MitigationLabel = nullptr;  // 安全特性: the load configuration's status
    QTreeWidget* MitigationList = nullptr;
    QLabel* AnomalyLabel = nullptr;  // 异常: how many, and whether the checksum was judged
    QTreeWidget* AnomalyList = nullptr;  // each anomaly, then the import groups
    QLabel* ResourceLabel = nullptr;  // 资源: every resource the tree walk finds
    QTreeWidget* ResourceList = nullptr;

    // Until every worker has ended.
    bool Busy() const { return busy_; }
    // Until the built-in identification and the facts are shown.
    bool IdentificationBusy() const { return identificationBusy_; }
    // Fill the dialog; called on the user-interface thread as the workers end.
    // kind: what the file turned out to be (a file that is no PE image says so).
    void ShowIdentification(const tessaly::Identification& identification,
                            tessaly::FileKind kind = tessaly::FileKind::Exe);
    // Every part the facts hold; the others say why they are missing (kind: what the file is).
    void ShowFacts(const std::optional<tessaly::facts::Facts>& facts, tessaly::FileKind kind = tessaly::FileKind::Exe);
    // One tab's part of facts, as ReadAll finishes it.
    void ShowPart(const tessaly::facts::Facts& facts, tessaly::facts::FactsPart part);
    // The entropy along the file (EntropyCurve), drawn under the sections' bars.
    void ShowEntropyCurve(const std::vector<double>& curve);
    // Every tab not filled yet says why: the file is no PE image, cannot be read, or the reading
    // failed (failure, empty when it did not).
    void ShowMissingParts(tessaly::FileKind kind, const QString& failure);
    void ShowUserSignatures(const tessaly::FileReport& report);

signals:
    // The built-in identification and the facts are on screen.
    void IdentificationLoaded();
    // Everything is on screen, user signatures included.
    void Loaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SetBusy(bool busy);
    void StartUserSignatures(const std::string& path);
    void Finish();
    // Shows what the worker has handed over so far, and how far it has read.
    void Drain();
    std::shared_ptr<const tessaly::UserSignatures> signatures_;
    std::shared_ptr<DetailsFeed> feed_;
    QTimer* feedTimer_ = nullptr;
    std::vector<tessaly::facts::FactsPart> shown_;  // the tabs filled so far
    tessaly::FileKind kind_ = tessaly::FileKind::Exe;
    bool busy_ = false;
    bool identificationBusy_ = false;
};
