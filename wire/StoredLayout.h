#pragma once
// What makes bytes a stored layout, shared by the report engine that reads them and the server
// that stores them (which links no report engine): the encodings and the root element.
#include <QByteArray>
#include <QString>

namespace wire {

// Layouts nest a few levels; deeper text is no layout, and would exhaust the stack of a
// recursive reader.
constexpr int kMaxLayoutDepth = 64;

struct StoredLayoutText {
    // Windows-1252: older tools and the ADO migration wrote in the workstations' code page. Its
    // text is left to the caller (the engine has its own table); `text` stays empty.
    bool windows1252 = false;
    QString text;
    bool decodeError = false; // a byte-order mark or declaration the bytes do not keep to
};

// The text of a stored layout's bytes: by the byte-order mark (UTF-8, UTF-16, UTF-32), else by
// the XML declaration's encoding, else UTF-8 when the bytes are UTF-8 and windows-1252 when not.
StoredLayoutText DecodeStoredLayout(const QByteArray& bytes);

// Empty when `bytes` are a layout the engine reads: at most `maxBytes`, text it decodes,
// well-formed XML whose root is TfrxReport, nested kMaxLayoutDepth deep at most. Otherwise why
// not, in Spanish, for a message that names the template.
QString StoredLayoutProblem(const QByteArray& bytes, qint64 maxBytes);

} // namespace wire
