#pragma once
// The prepared report in a file of its own (".mvp"), for the preview to save and open again.
// Content that draws itself (bar codes, charts, rich text) is kept as its picture.
#include "platform/report/PageModel.h"

#include <QByteArray>

namespace report {

inline constexpr const char* kPreparedFileExt = "mvp";

QByteArray WritePreparedReport(const PreparedReport& r);
// Raises EReportError on anything that is not a whole file of this format.
PreparedReport ReadPreparedReport(const QByteArray& data);

// Raise morvik::EInOutError when the file cannot be written or read, EReportError when it is not
// a prepared report.
void SavePreparedReport(const PreparedReport& r, const QString& fileName);
PreparedReport LoadPreparedReport(const QString& fileName);

} // namespace report
