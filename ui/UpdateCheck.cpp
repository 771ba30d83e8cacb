// The version file's text and the comparison with our own version. Qt Core only: the fuzz
// target links this file without the window library.
#include "UpdateCheck.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "Version.h"

namespace {

// Blanks around the number, an optional sign, digits with an optional point and fraction, an
// optional exponent; nothing else.
bool ConvertFloatText(const QString& text, long double& value) {
    const QByteArray ascii = text.toLatin1();
    if (text != QString::fromLatin1(ascii)) return false;
    qsizetype i = 0;
    qsizetype end = ascii.size();
    while (i < end && ascii.at(i) == ' ') ++i;
    while (end > i && ascii.at(end - 1) == ' ') --end;
    const QByteArray number = ascii.mid(i, end - i);

    qsizetype p = 0;
    bool negative = false;
    if (p < number.size() && (number.at(p) == '+' || number.at(p) == '-')) negative = number.at(p++) == '-';
    const qsizetype mantissaStart = p;
    int digits = 0;
    while (p < number.size() && std::isdigit(static_cast<unsigned char>(number.at(p)))) ++p, ++digits;
    if (p < number.size() && number.at(p) == '.') {
        ++p;
        while (p < number.size() && std::isdigit(static_cast<unsigned char>(number.at(p)))) ++p, ++digits;
    }
    if (digits == 0) return false;
    if (p < number.size() && (number.at(p) == 'e' || number.at(p) == 'E')) {
        ++p;
        if (p < number.size() && (number.at(p) == '+' || number.at(p) == '-')) ++p;
        int expDigits = 0;
        while (p < number.size() && std::isdigit(static_cast<unsigned char>(number.at(p)))) ++p, ++expDigits;
        if (expDigits == 0) return false;
    }
    if (p != number.size()) return false;

    const char* first = number.constData() + mantissaStart;
    const char* last = number.constData() + number.size();
    long double parsed = 0;
    const auto [ptr, ec] = std::from_chars(first, last, parsed);
    if (ec != std::errc() || ptr != last) return false;
    value = negative ? -parsed : parsed;
    return true;
}

}  // namespace

QByteArray TrimControls(const QByteArray& bytes) {
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && static_cast<unsigned char>(bytes.at(begin)) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(bytes.at(end - 1)) <= 0x20) --end;
    return bytes.mid(begin, end - begin);
}

QString SiteBaseAddress() {
    const QByteArray fromEnvironment = qgetenv("TESSALY_SITE_BASE_ADDRESS");
    QString base = fromEnvironment.isEmpty() ? QString::fromLatin1(tessaly::kSiteBaseAddressDefault)
                                             : QString::fromLocal8Bit(fromEnvironment);
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base;
}

VersionText ParseVersionText(const QByteArray& body) {
    VersionText version;
    version.shownText = QString::fromLatin1(TrimControls(body));
    version.convertedText = version.shownText;
    // Case-sensitive test, case-blind removal: "1.05 Beta" converts, "1.05 beta" does not
    // (UpdateCheckTest pins both).
    if (version.shownText.contains(QStringLiteral("Beta"), Qt::CaseSensitive))
        version.convertedText.remove(QStringLiteral("beta"), Qt::CaseInsensitive);
    long double value = 0;
    if (!ConvertFloatText(version.convertedText, value)) return version;
    version.ok = true;
    // Values past single precision's range turn into infinities; the comparison refuses them.
    version.value = std::fabs(value) > std::numeric_limits<float>::max()
                        ? std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(value))
                        : static_cast<float>(value);
    return version;
}

bool IsNewerVersion(float published) {
    // Single precision against the extended 1.04: a published "1.04" rounds below it.
    return static_cast<long double>(published) > tessaly::kVersionNumber;
}
