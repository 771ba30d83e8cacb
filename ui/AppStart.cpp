#include "AppStart.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace tessaly::ui {

ProgramArguments::ProgramArguments(int argc, char** argv) {
    static char fallbackName[] = "tessaly";
    qtArgv_[0] = argc > 0 && argv[0] ? argv[0] : fallbackName;
    qtArgc_ = 1;
    for (int i = 1; i < argc; ++i) windowArguments_.append(QByteArray(argv[i]));
}

bool InstallQtChineseTexts(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace tessaly::ui
