// Reads any bytes as the RTF of a rich-text object, lays the document out and writes it as the
// prepared object keeps it: malformed text gives some document, never a fault.
#include "platform/report/RichView.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QTextDocument>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication app(*argc, *argv); // text layout needs the fonts
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray rtf(reinterpret_cast<const char*>(data), qsizetype(size));
    QTextDocument doc;
    report::ReadRtf(rtf, doc, [](const QString& t) { return t; });
    doc.setTextWidth(400);
    (void)doc.documentLayout()->documentSize();
    (void)doc.toHtml();
    return 0;
}
