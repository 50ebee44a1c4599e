// Writes the sample database for a run of the program: mksample PATH.
#include <QCoreApplication>
#include <QTextStream>

#include "Schema.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: mksample PATH\n";
        return 2;
    }
    try {
        CreateDatabase(args.at(1), true);
    } catch (const std::exception& e) {
        QTextStream(stderr) << e.what() << '\n';
        return 1;
    }
    return 0;
}
