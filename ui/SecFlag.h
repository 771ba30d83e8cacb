// The section flags dialog "区段标志": a section's flags word as fifteen boxes and an
// alignment choice.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

struct SectionFlagBit {
    const char* caption;
    const char* hint;
    std::uint32_t bit;    // used to set the boxes up
    const char* bitText;  // used to compose the value; must name the same bit
};

inline constexpr std::array<SectionFlagBit, 15> kSectionFlagBits{{
    {"可共享", "IMAGE_SCN_MEM_SHARED", 0x10000000, "10000000"},
    {"可执行", "IMAGE_SCN_MEM_EXECUTE", 0x20000000, "20000000"},
    {"可读", "IMAGE_SCN_MEM_READ", 0x40000000, "40000000"},
    {"可写", "IMAGE_SCN_MEM_WRITE", 0x80000000, "80000000"},
    {"含扩展重定位信息", "IMAGE_SCN_LNK_NRELOC_OVFL", 0x01000000, "01000000"},
    {"可丢弃", "IMAGE_SCN_MEM_DISCARDABLE", 0x02000000, "02000000"},
    {"不可隐藏", "IMAGE_SCN_MEM_NOT_CACHED", 0x04000000, "04000000"},
    {"不可分", "IMAGE_SCN_MEM_NOT_PAGED", 0x08000000, "08000000"},
    {"含COMDAT数据", "IMAGE_SCN_LNK_COMDAT", 0x00001000, "00001000"},
    {"含文字说明或其他信息", "IMAGE_SCN_LNK_INFO", 0x00000200, "00000200"},
    {"此块不被放入最终EXE文件中", "IMAGE_SCN_LNK_REMOVE", 0x00000800, "00000800"},
    {"包含代码", "IMAGE_SCN_CNT_CODE", 0x00000020, "00000020"},
    {"含初始数据", "IMAGE_SCN_CNT_INITIALIZED_DATA", 0x00000040, "00000040"},
    {"含未初始数据", "IMAGE_SCN_CNT_UNINITIALIZED_DATA", 0x00000080, "00000080"},
    {"IMAGE_SCN_TYPE_NO_PAD", "IMAGE_SCN_TYPE_NO_PAD", 0x00000008, "00000008"},
}};

struct SectionAlignment {
    const char* entry;
    std::uint32_t value;    // the 4-bit field in bits 20 to 23; used to set the list up
    const char* valueText;  // used to compose the value; must name the same field
};

inline constexpr std::array<SectionAlignment, 15> kSectionAlignments{{
    {"default", 0x00000000, "00000000"},
    {"1", 0x00100000, "00100000"},
    {"2", 0x00200000, "00200000"},
    {"4", 0x00300000, "00300000"},
    {"8", 0x00400000, "00400000"},
    {"16", 0x00500000, "00500000"},
    {"32", 0x00600000, "00600000"},
    {"64", 0x00700000, "00700000"},
    {"128", 0x00800000, "00800000"},
    {"256", 0x00900000, "00900000"},
    {"512", 0x00A00000, "00A00000"},
    {"1024", 0x00B00000, "00B00000"},
    {"2048", 0x00C00000, "00C00000"},
    {"4096", 0x00D00000, "00D00000"},
    {"8192", 0x00E00000, "00E00000"},
}};

class TSecFlagFrm : public QDialog {
    Q_OBJECT
public:
    explicit TSecFlagFrm(QWidget* parent = nullptr);

    // Boxes and alignment from flags, label from labelText.
    void Open(std::uint32_t flags, const QString& labelText);
    std::uint32_t ComposeValue() const;
    // The alignment entry the list shows, or -1 when its text names none.
    int AlignmentIndex() const;

    QGroupBox* GroupBox1 = nullptr;
    std::array<QCheckBox*, 15> CheckBoxes{};  // CheckBox1 .. CheckBox15
    QLabel* Label1 = nullptr;                 // "校准:"
    QComboBox* ComboBox1 = nullptr;
    QLabel* Label2 = nullptr;                 // "字节"
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* ValueLabel = nullptr;

    void CheckBoxClick();
    void ComboBox1Change();
    void Button1Click();
    void Button2Click();

private:
    void showComposedValue();
};
