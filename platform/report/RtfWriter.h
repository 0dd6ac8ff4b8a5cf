#pragma once
// Rich text written back as RTF: what the designer's rich-text editor holds (paragraphs with
// their alignment and indents, bullets, runs with face, size, colour, bold, italic, underline and
// strike-out, tabs and line breaks), in the form the reader of RichView.h reads.
#include <QByteArray>
#include <QStringList>

class QTextDocument;

namespace report {

QByteArray WriteRtf(const QTextDocument& doc);

// What of `rtf` the editor and WriteRtf do not keep (tables, pictures, fields…), named for the
// user, each once; empty when editing loses nothing.
QStringList RtfSimplifications(const QByteArray& rtf);

} // namespace report
