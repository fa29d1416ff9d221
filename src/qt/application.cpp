#include "qt/application.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QResource>
#include <QTranslator>
#include <stdexcept>

#include "qt/controls.h"

// The fonts are resources of the program (see CMakeLists.txt); a static
// library needs its resources registered by name, outside any namespace.
static void RegisterFontResources() { Q_INIT_RESOURCE(vmtr_fonts); }

namespace vmtr {

namespace {

void LoadFonts() {
    RegisterFontResources();
    for (const char* file : {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf", "LiberationMono-Regular.ttf"}) {
        // Stored uncompressed, a font reaches Qt without being copied.
        const QResource font(QString(":/fonts/") + file);
        if (QFontDatabase::addApplicationFontFromData(font.uncompressedData()) < 0)
            throw std::runtime_error(std::string("Cannot load the built-in font ") + file);
    }
}

void LoadQtTranslations(QApplication& app) {
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    auto* translator = new QTranslator(&app);
    // Without the catalogue (the package is only recommended) Qt's own
    // texts stay English; the window's texts are the program's own.
    if (translator->load("qtbase_ru", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

}  // namespace

void SetUpApplication(QApplication& app) {
    // Desktops match the window to its menu entry by this name.
    QGuiApplication::setDesktopFileName("ru.vmtr.configurator");
    LoadFonts();
    QApplication::setStyle(new WindowStyle);
    LoadQtTranslations(app);
}

QFont WindowFont() {
    QFont font("Liberation Sans");
    font.setPixelSize(11);
    return font;
}

QFont MemoFont() {
    QFont font("Liberation Mono");
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(11);
    return font;
}

}  // namespace vmtr
