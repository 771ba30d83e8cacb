// Helpers for the detail-dialog tests: driving modal dialogs and message boxes, and asking an
// independent PE reader (binutils / LLVM) what a fixture holds.
#pragma once

#include <QDialog>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

#include "Modal.h"

namespace dialogtest {

// Installs a modal runner and a message recorder for one test; restores production on exit.
class Seams {
public:
    explicit Seams(std::function<int(QDialog&)> runner = {}) {
        tessaly::ui::SetModalRunner([this, runner](QDialog& dialog) {
            ++modalCount;
            return runner ? runner(dialog) : int(QDialog::Rejected);
        });
        tessaly::ui::SetMessageSink([this](const tessaly::ui::MessageRequest& m) { messages.append(m); });
    }
    ~Seams() {
        tessaly::ui::SetModalRunner({});
        tessaly::ui::SetMessageSink({});
    }
    Seams(const Seams&) = delete;
    Seams& operator=(const Seams&) = delete;

    int modalCount = 0;
    QVector<tessaly::ui::MessageRequest> messages;
};

// stdout of a tool, or an empty string when it is not installed or fails.
inline QString ToolOutput(const QString& tool, const QStringList& args) {
    if (QStandardPaths::findExecutable(tool).isEmpty()) return {};
    QProcess process;
    process.start(tool, args);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// A number as the tools print it: "0x1A", "1A" in hex-only columns, or decimal.
inline quint32 ToolNumber(const QString& text, int base = 0) {
    bool ok = false;
    const quint32 value = text.trimmed().toUInt(&ok, base);
    return ok ? value : 0xDEADBEEF;
}

inline QString Hex(quint32 value, int digits) {
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

struct ToolSection {
    QByteArray name;  // raw bytes up to the first zero
    quint32 virtualAddress = 0, virtualSize = 0, rawPointer = 0, rawSize = 0, flags = 0;
};

// The section table as llvm-readobj reads it.
inline QVector<ToolSection> ReadobjSections(const QString& path) {
    QVector<ToolSection> sections;
    const QString out = ToolOutput(QStringLiteral("llvm-readobj"), {QStringLiteral("--sections"), path});
    static const QRegularExpression field(QStringLiteral(R"(^\s*(\w+):? (.*)$)"));
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        if (line.trimmed() == QLatin1String("Section {")) sections.append(ToolSection{});
        if (sections.isEmpty()) continue;
        ToolSection& s = sections.last();
        const auto m = field.match(line);
        if (!m.hasMatch()) continue;
        const QString key = m.captured(1), value = m.captured(2);
        if (key == QLatin1String("Name")) {
            const QString bytes = value.section(QLatin1Char('('), -1).chopped(1);
            for (const QString& b : bytes.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const char c = static_cast<char>(b.toUInt(nullptr, 16));
                if (c == 0) break;
                s.name.append(c);
            }
        } else if (key == QLatin1String("VirtualAddress")) {
            s.virtualAddress = ToolNumber(value);
        } else if (key == QLatin1String("VirtualSize")) {
            s.virtualSize = ToolNumber(value);
        } else if (key == QLatin1String("RawDataSize")) {
            s.rawSize = ToolNumber(value);
        } else if (key == QLatin1String("PointerToRawData")) {
            s.rawPointer = ToolNumber(value);
        } else if (key == QLatin1String("Characteristics")) {
            s.flags = ToolNumber(value.section(QLatin1Char('('), 1).section(QLatin1Char(')'), 0, 0));
        }
    }
    return sections;
}

}  // namespace dialogtest
