#pragma once
// Draws prepared pages on any QPainter: screen, PDF, printer, images. Each element type's
// painter sits beside its model (MemoView.cpp, PictureView.cpp…); this dispatches to them.
#include "platform/report/PageModel.h"

#include <QFont>

class QPainter;

namespace report {

struct PaintEnv {
    // Point sizes are multiplied by this so that text keeps its size under the painter's scale
    // (96 / the device's logical dpi when the painter maps 96-dpi pixels to device pixels).
    double fontScale = 1;
};

// Paints the page with 96-dpi pixel coordinates scaled by `scale` device pixels per pixel.
void PaintPage(QPainter& p, const PreparedPage& page, double scale);
void PaintObject(QPainter& p, const PreparedObject& o, const PaintEnv& env);
// One object alone as a picture (the flowing exports use it for what is not text); null past
// 16 million pixels.
QImage RenderObjectImage(const PreparedObject& o, int dpi);

// A font from its description at the device (cached; the cache is per thread of use, the GUI thread).
QFont MakeFont(const FontSpec& face, double fontScale = 1);
// The body of HTML that Qt wrote for a document of ours, as one block with the body's font, for
// the exports that write text with its formatting (HTML, DOCX).
QString HtmlBodyFragment(const QString& documentHtml);
// Text flags of a text object.
int TextFlags(const PreparedObject& o);

// Painters of the element types.
void PaintFrameAndFill(QPainter& p, const PreparedObject& o);
void PaintText(QPainter& p, const PreparedObject& o, const PaintEnv& env);
void PaintPicture(QPainter& p, const PreparedObject& o);
void PaintCheckBox(QPainter& p, const PreparedObject& o);
void PaintLine(QPainter& p, const PreparedObject& o);
void PaintShape(QPainter& p, const PreparedObject& o);

} // namespace report
