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
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace tessaly::ui {

// "扩展识别": off until the user turns it on; kept in the program's settings file.
bool ExtendedIdentificationSetting();
void SetExtendedIdentificationSetting(bool on);

// How the dialog names a finding's type.
QString FindingTypeCaption(tessaly::FindingType type);
// 符号表, 证书表, 附加数据, 证书后的附加数据.
QString OverlayKindCaption(tessaly::OverlayKind kind);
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

class TIdentifyDetailsFrm : public QDialog {
    Q_OBJECT
public:
    // Starts reading path (the file system's bytes) on a worker thread. The built-in
    // identification and the facts show as soon as that worker ends; the user's signatures, as
    // the window loaded them (which may wait on a YARA time-out), are matched after it and fill
    // their box last. Without signatures (or with none listed) there is no 用户签名 box.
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
    void ShowIdentification(const tessaly::Identification& identification);
    void ShowFacts(const std::optional<tessaly::facts::Facts>& facts);
    // The entropy along the file (EntropyCurve), drawn under the sections' bars.
    void ShowEntropyCurve(const std::vector<double>& curve);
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
    std::shared_ptr<const tessaly::UserSignatures> signatures_;
    bool busy_ = false;
    bool identificationBusy_ = false;
};
