// Writes the user guide and the page about the developer, as PDF, into the folder given as the
// only argument (the folder of the program file). Run with QT_QPA_PLATFORM=offscreen.
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "Application.h"
#include "MenuCommands.h"
#include "PdfDocument.h"
#include "Screens.h"
#include "TDM.h"

namespace {

QString Resource(const QString& name) {
    QFile file(QStringLiteral(":/docs/") + name);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("No resource " + name).toStdString());
    return QString::fromUtf8(file.readAll());
}

// Puts the values in place of their {{name}}; every name must have one.
QString Fill(QString html, const QMap<QString, QString>& values) {
    static const QRegularExpression placeholder(QStringLiteral("\\{\\{(\\w+)\\}\\}"));
    QString result;
    qsizetype from = 0;
    for (auto match = placeholder.globalMatch(html); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        const QString name = m.captured(1);
        if (!values.contains(name))
            throw std::runtime_error(("No value for {{" + name + "}}").toStdString());
        result += html.mid(from, m.capturedStart() - from) + values[name].toHtmlEscaped();
        from = m.capturedEnd();
    }
    return result + html.mid(from);
}

}  // namespace

int main(int argc, char** argv) {
    GuardedApplication qt(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: docgen FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const QString guidePath = folder.filePath(kUserGuideFile);
    const QString aboutPath = folder.filePath(kAboutFile);
    try {
        if (!folder.exists())
            throw std::runtime_error("No folder " + std::string(argv[1]));
        RegisterExtraFonts();
        const Screens screens = TakeScreens();

        QMap<QString, QString> values = screens.texts;
        values[QStringLiteral("version")] = QStringLiteral(ORLIVANT_VERSION);
        values[QStringLiteral("guideFile")] = kUserGuideFile;
        values[QStringLiteral("aboutFile")] = kAboutFile;
        values[QStringLiteral("database")] = QString::fromLatin1(kDatabaseFileName);

        WritePdf({QStringLiteral("Орливант: руководство пользователя"),
                  Fill(Resource(QStringLiteral("guide.html")), values),
                  {{QStringLiteral("answering"), screens.answering},
                   {QStringLiteral("result"), screens.result},
                   {QStringLiteral("groups"), screens.groups}}},
                 guidePath);
        WritePdf({QStringLiteral("Орливант: о программе и разработчике"),
                  Fill(Resource(QStringLiteral("about.html")), values),
                  {}},
                 aboutPath);
    } catch (const std::exception& error) {
        // No half-written document is left behind for the build to take as done.
        QFile::remove(guidePath);
        QFile::remove(aboutPath);
        std::fprintf(stderr, "docgen: %s\n", error.what());
        return 1;
    }
    return 0;
}
