#include "HexHelpers.h"

#include <QStringList>

#include "base/HexText.h"

namespace tessaly::ui {

std::uint32_t HexToInt(const QString& text) {
    std::uint32_t result = 0;
    std::uint32_t weight = 1;
    for (auto it = text.crbegin(); it != text.crend(); ++it) {
        result += HexDigitValue(it->unicode(), 0) * weight;
        weight *= 16;
    }
    return result;
}

QString HexText8(std::uint32_t value) { return QString::fromLatin1(tessaly::Hex8(value)); }
QString HexText4(std::uint32_t value) { return QString::fromLatin1(tessaly::Hex4(value)); }

int SubsystemIndex(const QString& text) {
    for (std::size_t i = 0; i < kSubsystemItems.size(); ++i) {
        if (text == QLatin1String(kSubsystemItems[i].code)) return static_cast<int>(i);
    }
    return -1;
}

QFont SongtiFont() {
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei")});
    font.setPixelSize(12);
    return font;
}

QFont SmallSansFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

}  // namespace tessaly::ui
