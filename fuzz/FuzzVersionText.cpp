// The version-file parsing of the update check: the shown text is the body without the bytes
// up to 0x20 at its ends, and a text taken as a number reads as the C library reads it.
#include <QByteArray>
#include <QString>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "UpdateCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const VersionText version = ParseVersionText(body);

    qsizetype begin = 0, end = body.size();
    while (begin < end && static_cast<unsigned char>(body[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(body[end - 1]) <= 0x20) --end;
    if (version.shownText.toLatin1() != body.mid(begin, end - begin)) std::abort();

    if (!version.ok) return 0;
    std::string text = version.convertedText.toStdString();
    while (!text.empty() && text.back() == ' ') text.pop_back();
    char* stop = nullptr;
    errno = 0;
    const long double expected = std::strtold(text.c_str(), &stop);
    if (*stop != '\0' || errno == ERANGE) std::abort();
    const float narrowed = std::fabs(expected) > std::numeric_limits<float>::max()
                               ? std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(expected))
                               : static_cast<float>(expected);
    if (narrowed != version.value) std::abort();
    (void)IsNewerVersion(version.value);
    return 0;
}
