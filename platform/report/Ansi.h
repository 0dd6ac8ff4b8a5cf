#pragma once
// windows-1252, the workstations' 8-bit code page, without depending on the codecs Qt was
// built with.
#include <QByteArray>
#include <QString>

namespace report {

QString FromWindows1252(const QByteArray& bytes);
// Characters the code page cannot hold become `replacement`; every other one is kept.
QByteArray ToWindows1252(const QString& text, char replacement = '?');

} // namespace report
