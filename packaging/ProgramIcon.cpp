#include "ProgramIcon.h"

#include <QString>

#include "ProgramIconSizes.h"

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : kProgramIconSizes)
        icon.addFile(QStringLiteral(":/orlivant/icon/%1.png").arg(size), QSize(size, size));
    return icon;
}
