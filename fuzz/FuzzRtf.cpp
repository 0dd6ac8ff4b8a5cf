// Reads any bytes as the RTF of a rich-text object, lays the document out, draws it and writes it
// as the prepared object keeps it: malformed text gives some document, never a fault.
#include "platform/report/RichView.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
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
    // Drawn too: merged cells and their borders are painted by paths layout alone never takes.
    QImage img(200, 200, QImage::Format_RGB32);
    QPainter p(&img);
    doc.drawContents(&p, QRectF(0, 0, 200, 200));
    p.end();
    QTextDocument back;
    back.setHtml(doc.toHtml()); // as the prepared object keeps it
    return 0;
}
