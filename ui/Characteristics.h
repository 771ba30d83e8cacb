// The characteristics picker "特性": fifteen boxes over the bits of the file header's
// characteristics word.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;

struct CharacteristicsBit {
    const char* caption;
    std::uint32_t bit;    // used to set the boxes up
    const char* bitText;  // used to compose the value; must name the same bit
};

// Bit 0x0040 has no box.
inline constexpr std::array<CharacteristicsBit, 15> kCharacteristicsBits{{
    {"Relocation stripped", 0x0001, "0001"},
    {"Executable Image", 0x0002, "0002"},
    {"Line numbers stripped", 0x0004, "0004"},
    {"Locale symbols stripped", 0x0008, "0008"},
    {"Aggressive WS Trime", 0x0010, "0010"},
    {"Large address aware", 0x0020, "0020"},
    {"Bytes reversed low", 0x0080, "0080"},
    {"32 bit machine expected", 0x0100, "0100"},
    {"Debug information stripped", 0x0200, "0200"},
    {"Run from swap(removeable)", 0x0400, "0400"},
    {"Run from swap(net)", 0x0800, "0800"},
    {"File system", 0x1000, "1000"},
    {"DLL", 0x2000, "2000"},
    {"No muliprocessor systems", 0x4000, "4000"},
    {"Bytes reserved high", 0x8000, "8000"},
}};

class TCharacteristicsFrm : public QDialog {
    Q_OBJECT
public:
    explicit TCharacteristicsFrm(QWidget* parent = nullptr);

    // Boxes from word, label from labelText.
    void Open(std::uint32_t word, const QString& labelText);
    std::uint32_t ComposeValue() const;

    QGroupBox* GroupBox1 = nullptr;
    std::array<QCheckBox*, 15> CheckBoxes{};  // CheckBox1 .. CheckBox15
    QFrame* Panel1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* ValueLabel = nullptr;

    void CheckBoxClick();
    void Button1Click();
    void Button2Click();
};
