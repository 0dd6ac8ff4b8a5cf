#pragma once
// Where the built programs are: ctest says so in PLANTILLAS_BIN; a test program run by hand finds
// them beside itself, since every program lands in one folder.
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace testsupport {

inline QString ProgramDir() {
    const QString bin = qEnvironmentVariable("PLANTILLAS_BIN");
    if (!bin.isEmpty()) return bin;
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

inline QString ProgramPath(const QString& name) {
    return ProgramDir() + QLatin1Char('/') + name;
}

} // namespace testsupport
