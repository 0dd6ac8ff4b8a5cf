#pragma once
// The prepared report in a file of its own (".mvp"), for the preview to save and open again.
// Content that draws itself (bar codes, charts, rich text) is kept as its picture.
#include "platform/report/PageModel.h"

#include <QByteArray>
#include <functional>

namespace report {

inline constexpr const char* kPreparedFileExt = "mvp";

QByteArray WritePreparedReport(const PreparedReport& r);
// Raises EReportError on anything that is not a whole file of this format.
PreparedReport ReadPreparedReport(const QByteArray& data);

// One page in the file's encoding, for what keeps pages apart (the preview's page store).
// Reading raises EReportError on anything that is not one whole page.
QByteArray WritePreparedPage(const PreparedPage& page);
PreparedPage ReadPreparedPage(const QByteArray& data);

// A prepared report written a page at a time: `page(i)` gives page i of `pageCount`. Raises
// EReportError, leaving no file, past what the reader accepts.
void SavePreparedPages(const QString& title, const QStringList& warnings, int pageCount,
                       const std::function<PreparedPage(int)>& page, const QString& fileName);

// Raise morvik::EInOutError when the file cannot be written or read, EReportError when it is not
// a prepared report.
void SavePreparedReport(const PreparedReport& r, const QString& fileName);
PreparedReport LoadPreparedReport(const QString& fileName);
// As above, each page going to `sink` as it is read: the result has no pages and counts them.
// A file found broken part-way raises after its first pages went to the sink.
PreparedReport LoadPreparedReport(const QString& fileName, PageSink& sink);

} // namespace report
