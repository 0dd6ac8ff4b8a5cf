#include "platform/report/RichView.h"

#include "platform/report/Ansi.h"
#include "platform/report/ComponentStream.h"
#include "platform/report/Expr.h"
#include "platform/report/Painter.h"
#include "platform/report/RenderContext.h"
#include "platform/report/ReportError.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QRegularExpression>
#include <QImageReader>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextObjectInterface>
#include <QTextTable>
#include <QUrl>
#include <optional>
#include <utility>

namespace report {

namespace {

struct RtfState {
    QTextCharFormat chr;
    Qt::Alignment align = Qt::AlignLeft;
    double left = 0, right = 0, first = 0; // indents (\li \ri \fi), page pixels
    bool skip = false; // a destination we do not print (font table, pictures…)
    bool bullet = false;       // inside \pntext or \listtext: a bullet or number as its writer drew it
    bool shapePicture = false; // inside \*\shppict, whose picture is printed
    bool pict = false;         // inside a picture's group
    bool intbl = false;        // the paragraph belongs to a table's cell
    int ucSkip = 1;
};

// A picture being read: its kind and sizes from the control words, its data in hex.
struct RtfPicture {
    enum class Kind { None, Png, Jpeg, Dib, DeviceBitmap, Metafile };
    Kind kind = Kind::None;
    QByteArray hex;
    QByteArray binary; // \bin data
    int picw = 0, pich = 0, goalw = 0, goalh = 0, scalex = 100, scaley = 100;
    int bitsPixel = 1, planes = 1, widthBytes = 0; // of a device bitmap
    bool Drawable() const { return kind != Kind::None && kind != Kind::Metafile; }
};

constexpr qsizetype kMaxPictureBytes = 16 * 1024 * 1024;
constexpr qint64 kMaxPicturePixels = 25'000'000;
constexpr double kMaxPictureSide = 20000; // page pixels
constexpr int kMaxTableColumns = 64;
// More than a box on the largest page shows; a table's rows cost more the more it has.
constexpr int kMaxTableRows = 2'000;
constexpr int kMaxPictures = 256;
constexpr int kMaxFonts = 4096;
// The image name of a picture drawn as a framed box.
constexpr char kPlaceholderScheme[] = "rtfbox:";

quint32 Le(const QByteArray& b, qsizetype at, int bytes) {
    quint32 v = 0;
    for (int k = bytes - 1; k >= 0; --k)
        v = (v << 8) | quint8(b[at + k]);
    return v;
}

void PutLe(QByteArray& b, quint32 v, int bytes) {
    for (int k = 0; k < bytes; ++k)
        b += char((v >> (8 * k)) & 0xFF);
}

// A device-independent bitmap is a BMP file without its file header: the header is made from
// the bitmap's own, after checking that the sizes it states fit and the data is all there.
QImage DecodeDib(const QByteArray& dib) {
    if (dib.size() < 12) return {};
    const quint32 headerSize = Le(dib, 0, 4);
    if (headerSize != 12 && (headerSize < 40 || headerSize > 124)) return {};
    if (dib.size() < qsizetype(headerSize)) return {};
    const bool core = headerSize == 12;
    const qint64 width = core ? Le(dib, 4, 2) : qint32(Le(dib, 4, 4));
    const qint64 height = core ? Le(dib, 6, 2) : std::abs(qint64(qint32(Le(dib, 8, 4))));
    const int bits = int(Le(dib, core ? 10 : 14, 2));
    const quint32 compression = core ? 0 : Le(dib, 16, 4);
    const quint32 used = core ? 0 : Le(dib, 32, 4);
    if (width <= 0 || height <= 0 || width * height > kMaxPicturePixels) return {};
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return {};
    const qint64 colours = used ? std::min<qint64>(used, 1 << std::min(bits, 16)) : bits <= 8 ? (1 << bits) : 0;
    qint64 offset = headerSize + colours * (core ? 3 : 4);
    if (headerSize == 40 && compression == 3) offset += 12; // the colour masks follow the header
    if (headerSize == 40 && compression == 6) offset += 16;
    if (compression == 0 || compression == 3 || compression == 6) {
        const qint64 rowBytes = (width * bits + 31) / 32 * 4;
        if (dib.size() < offset + rowBytes * height) return {}; // cut short
    } else if (compression != 1 && compression != 2) {
        return {}; // JPEG or PNG inside: not a kind bitmaps carry here
    }
    if (dib.size() < offset) return {};
    QByteArray file("BM");
    PutLe(file, quint32(14 + dib.size()), 4);
    PutLe(file, 0, 4);
    PutLe(file, quint32(14 + offset), 4);
    file += dib;
    QBuffer buf(&file);
    QImageReader reader(&buf, "bmp");
    return reader.read();
}

// A device-dependent bitmap: rows of bits, top row first, in the simple forms (one plane of
// 1, 24 or 32 bits a pixel); a palette bitmap depends on a device we do not have.
QImage DecodeDeviceBitmap(const RtfPicture& pic, const QByteArray& data) {
    const qint64 w = pic.picw, h = pic.pich;
    if (w <= 0 || h <= 0 || w * h > kMaxPicturePixels || pic.planes != 1) return {};
    const qint64 need = (w * pic.bitsPixel + 15) / 16 * 2;
    const qint64 stride = pic.widthBytes > 0 ? pic.widthBytes : need;
    if (stride < need || data.size() < stride * h) return {};
    QImage img;
    switch (pic.bitsPixel) {
    case 1:
        img = QImage(int(w), int(h), QImage::Format_Mono);
        img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        break;
    case 24: img = QImage(int(w), int(h), QImage::Format_BGR888); break;
    case 32: img = QImage(int(w), int(h), QImage::Format_RGB32); break;
    default: return {};
    }
    if (img.isNull()) return {};
    const qsizetype copy = std::min<qsizetype>(img.bytesPerLine(), (w * pic.bitsPixel + 7) / 8);
    for (int y = 0; y < h; ++y)
        memcpy(img.scanLine(y), data.constData() + y * stride, size_t(copy));
    return img;
}

QImage DecodePicture(const RtfPicture& pic) {
    if (!pic.Drawable()) return {};
    QByteArray data = pic.binary;
    if (data.isEmpty()) {
        QByteArray digits;
        digits.reserve(pic.hex.size());
        for (const char c : pic.hex)
            if (isxdigit(static_cast<unsigned char>(c))) digits += c;
        data = QByteArray::fromHex(digits);
    }
    if (pic.kind == RtfPicture::Kind::Dib) return DecodeDib(data);
    if (pic.kind == RtfPicture::Kind::DeviceBitmap) return DecodeDeviceBitmap(pic, data);
    QBuffer buf(&data);
    QImageReader reader(&buf, pic.kind == RtfPicture::Kind::Png ? "png" : "jpeg");
    const QSize size = reader.size();
    // Refused before decoding: a picture's header can claim any size.
    if (!size.isValid() || qint64(size.width()) * size.height() > kMaxPicturePixels) return {};
    return reader.read();
}

// The size a picture is shown at in page pixels: the stated one in twips, else its own (a
// metafile's in hundredths of a millimetre, a bitmap's in pixels at 96 dpi); empty if unknown.
QSizeF ShownSize(const RtfPicture& pic, const QImage& img) {
    double w = pic.goalw / 15.0, h = pic.goalh / 15.0;
    if (w <= 0 || h <= 0) {
        if (!img.isNull()) {
            w = img.width();
            h = img.height();
        } else if (pic.kind == RtfPicture::Kind::Metafile) {
            w = pic.picw * 96 / 2540.0;
            h = pic.pich * 96 / 2540.0;
        } else {
            w = pic.picw;
            h = pic.pich;
        }
    }
    if (w <= 0 || h <= 0) return {};
    return {std::clamp(w * pic.scalex / 100.0, 1.0, kMaxPictureSide),
            std::clamp(h * pic.scaley / 100.0, 1.0, kMaxPictureSide)};
}

// A border of a table cell or row as its control words describe it.
struct RtfBorder {
    bool on = false;
    QTextFrameFormat::BorderStyle style = QTextFrameFormat::BorderStyle_Solid;
    int width = 0; // twips
    bool thick = false;
    int colour = -1;
};

// One cell of a row's definition (\clXXX words up to its \cellx).
struct RtfCellDef {
    int cellx = 0; // right edge, twips
    bool hMerged = false, vMerged = false; // joins the cell before it, the cell above it
    RtfBorder sides[4]; // top, left, bottom, right
    int pattern = -1;   // background colour index
    int shading = -1;   // hundredths of a percent of black, without a colour
    QTextCharFormat::VerticalAlignment valign = QTextCharFormat::AlignNormal;
};

enum Side { kTop, kLeft, kBottom, kRight };

// Border style words; nullopt for a word that is none of them.
std::optional<std::pair<bool, QTextFrameFormat::BorderStyle>> BorderStyleOf(const QByteArray& w) {
    using S = QTextFrameFormat::BorderStyle;
    if (w == "brdrnone" || w == "brdrnil") return std::pair{false, S::BorderStyle_None};
    if (w == "brdrdb") return std::pair{true, S::BorderStyle_Double};
    if (w == "brdrdot") return std::pair{true, S::BorderStyle_Dotted};
    if (w == "brdrdash" || w == "brdrdashsm") return std::pair{true, S::BorderStyle_Dashed};
    if (w == "brdrdashd" || w == "brdrdashdotstr") return std::pair{true, S::BorderStyle_DotDash};
    if (w == "brdrdashdd") return std::pair{true, S::BorderStyle_DotDotDash};
    if (w == "brdrinset") return std::pair{true, S::BorderStyle_Inset};
    if (w == "brdroutset") return std::pair{true, S::BorderStyle_Outset};
    if (w == "brdrengrave") return std::pair{true, S::BorderStyle_Groove};
    if (w == "brdremboss") return std::pair{true, S::BorderStyle_Ridge};
    // Single, thick, shadowed, hairline, triple, wavy…: Qt draws them as a single line.
    static const QByteArrayList solid{"brdrs", "brdrth", "brdrsh", "brdrhair", "brdrtriple", "brdrwavy",
                                      "brdrwavydb", "brdrdashdotdbl", "brdrframe", "brdrthtnsg",
                                      "brdrtnthsg", "brdrtnthtnsg", "brdrthtnmg", "brdrtnthmg",
                                      "brdrtnthtnmg", "brdrthtnlg", "brdrtnthlg", "brdrtnthtnlg",
                                      "brdrstriped"};
    if (solid.contains(w)) return std::pair{true, S::BorderStyle_Solid};
    return std::nullopt;
}

bool IsHexDigits(const QString& v) {
    if (v.isEmpty() || v.size() % 2) return false;
    for (const QChar c : v)
        if (!isxdigit(c.toLatin1())) return false;
    return true;
}

// The RichEdit property of a PropData stream; nullopt when the bytes are no stream or lack it.
std::optional<QByteArray> RichEditOf(const QByteArray& stream) {
    try {
        for (const auto& p : ReadStreamProps(stream))
            if (p.first == QLatin1String("RichEdit") && p.second.type == StreamValue::Type::Binary)
                return p.second.bin;
    } catch (const EReportError&) {
    }
    return std::nullopt;
}

} // namespace

RtfReadResult ReadRtf(const QByteArray& rtf, QTextDocument& doc,
                      const std::function<QString(const QString&)>& expand) {
    RtfReadResult result;
    doc.clear();
    QTextCursor cur(&doc);
    QList<RtfState> stack{RtfState{}};
    QStringList fonts;    // by index
    QList<QColor> colors; // an entry without components is the automatic colour
    bool colorSeen = false;
    enum class Table { None, Fonts, Colors } table = Table::None;
    int tableDepth = -1;
    QString pending;
    int colorR = 0, colorG = 0, colorB = 0;
    QString fontName;
    int fontIndex = -1;
    bool firstBlock = true;
    // Tables: a row's cell boundaries (\cellx, twips) come before its cells.
    QTextTable* grid = nullptr;
    QList<RtfCellDef> rowCells; // the row's definition
    RtfCellDef cellDef;         // the cell being defined
    RtfBorder rowSides[6];      // \trbrdrt, l, b, r, h, v
    RtfBorder* border = nullptr; // the border the next \brdr words describe
    QList<int> edges;           // the table's column edges (twips), from its first row
    QList<std::pair<int, int>> spans; // each cell of the row: its first and last column
    bool mergedDown = false;    // Qt's tables break when a column is added after a merge down
    bool rowOpen = false;       // between \trowd and \row
    bool rowStarted = false;
    int cellIndex = 0;
    RtfPicture pic;
    int pictures = 0;

    auto leaveTable = [&] {
        if (!grid) return;
        cur = grid->lastCursorPosition();
        cur.movePosition(QTextCursor::NextBlock);
        grid = nullptr;
        rowStarted = false;
        firstBlock = false;
    };
    auto setSide = [&](QTextTableCellFormat& cf, int side, const RtfBorder& b) {
        const double px = std::clamp((b.width > 0 ? b.width : 15) * (b.thick ? 2 : 1) / 15.0, 0.5, 20.0);
        const QBrush brush(b.colour >= 0 && b.colour < colors.size() && colors[b.colour].isValid()
                               ? colors[b.colour]
                               : QColor(Qt::black));
        switch (side) {
        case kTop: cf.setTopBorder(px), cf.setTopBorderStyle(b.style), cf.setTopBorderBrush(brush); break;
        case kLeft: cf.setLeftBorder(px), cf.setLeftBorderStyle(b.style), cf.setLeftBorderBrush(brush); break;
        case kBottom:
            cf.setBottomBorder(px), cf.setBottomBorderStyle(b.style), cf.setBottomBorderBrush(brush);
            break;
        default: cf.setRightBorder(px), cf.setRightBorderStyle(b.style), cf.setRightBorderBrush(brush);
        }
    };
    // Shows a cell's definition in its format: borders (its own, else the row's), background,
    // vertical alignment. `last` is the last cell of a horizontal merge, whose right side it is.
    auto formatCell = [&](QTextTableCell cell, const RtfCellDef& def, const RtfCellDef& last, bool first,
                          bool lastOfRow) {
        QTextTableCellFormat cf = cell.format().toTableCellFormat();
        for (int side = kTop; side <= kRight; ++side) {
            RtfBorder b = side == kRight ? last.sides[kRight] : def.sides[side];
            if (!b.on) // the row's: its outer edges, and \trbrdrv between its cells
                b = rowSides[side == kTop      ? 0
                             : side == kBottom ? 2
                             : side == kLeft   ? (first ? 1 : 5)
                                               : (lastOfRow ? 3 : 5)];
            if (b.on) setSide(cf, side, b);
        }
        if (def.pattern >= 0 && def.pattern < colors.size() && colors[def.pattern].isValid()) {
            cf.setBackground(colors[def.pattern]);
        } else if (def.shading > 0) {
            const int level = 255 - std::clamp(def.shading, 0, 10000) * 255 / 10000;
            cf.setBackground(QColor(level, level, level));
        }
        if (def.valign != QTextCharFormat::AlignNormal) cf.setVerticalAlignment(def.valign);
        cell.setFormat(cf);
    };
    // Lays the row's cells on the table's columns: a cell covers the columns up to the edge
    // nearest its own, and merged cells are joined across and down. `spans` holds, for each
    // cell of the row, the first and last column of the (merged) cell it writes into.
    auto placeRow = [&] {
        const int row = grid->rows() - 1;
        spans.clear();
        int col = 0;
        for (int k = 0; k < rowCells.size(); ++k) {
            const RtfCellDef& def = rowCells[k];
            if (col >= grid->columns()) {
                if (grid->columns() >= kMaxTableColumns || mergedDown) break;
                grid->appendColumns(1);
                edges.append(std::max(def.cellx, edges.last()));
            }
            int end = col;
            for (int e = col + 1; e < grid->columns(); ++e)
                if (std::abs(edges[e] - def.cellx) < std::abs(edges[end] - def.cellx)) end = e;
            const int from = def.hMerged && k > 0 ? spans[k - 1].first : col;
            spans.append({from, end});
            for (int j = k - 1; j >= 0 && spans[j].first == from; --j)
                spans[j].second = end;
            col = end + 1;
        }
        for (int k = 0; k < spans.size(); ++k) {
            const auto [from, to] = spans[k];
            if (k > 0 && spans[k - 1].first == from) continue; // merged into the cell before
            int lastOfMerge = k;
            while (lastOfMerge + 1 < spans.size() && spans[lastOfMerge + 1].first == from)
                ++lastOfMerge;
            const RtfCellDef& def = rowCells[k];
            if (to > from) grid->mergeCells(row, from, 1, to - from + 1);
            if (def.vMerged && row > 0) {
                const QTextTableCell above = grid->cellAt(row - 1, from);
                if (above.isValid() && above.column() == from && above.columnSpan() == to - from + 1) {
                    const int top = above.row();
                    grid->mergeCells(top, from, row - top + 1, to - from + 1);
                    mergedDown = true;
                    // The joined cell ends in this row, and with this row's bottom border.
                    if (def.sides[kBottom].on) {
                        QTextTableCell joined = grid->cellAt(row, from);
                        QTextTableCellFormat cf = joined.format().toTableCellFormat();
                        setSide(cf, kBottom, def.sides[kBottom]);
                        joined.setFormat(cf);
                    }
                    continue;
                }
            }
            formatCell(grid->cellAt(row, from), def, rowCells[lastOfMerge], from == 0, to + 1 >= col);
        }
    };
    // Puts the cursor in the current cell, making the table or its row when this is the first
    // content of the row; false past the rows a table may have, whose content is left out.
    auto enterCell = [&] {
        const bool inTable = rowOpen || stack.last().intbl;
        if (!inTable) {
            leaveTable();
            return true;
        }
        if (!rowStarted) {
            if (!grid) {
                const int cols = std::clamp(int(rowCells.size()), 1, kMaxTableColumns);
                edges.clear(); // one a column, never decreasing
                for (int k = 0; k < cols; ++k)
                    edges.append(std::max(k < rowCells.size() ? rowCells[k].cellx : 0,
                                          edges.isEmpty() ? 0 : edges.last()));
                QTextTableFormat tf;
                tf.setCellPadding(2);
                tf.setCellSpacing(0);
                // Borders are the cells' own, drawn as one line where two cells meet.
                tf.setBorderCollapse(true);
                tf.setBorder(0);
                tf.setBorderStyle(QTextFrameFormat::BorderStyle_None);
                const int last = edges.isEmpty() ? 0 : edges.last();
                if (last > 0) {
                    QList<QTextLength> widths;
                    int from = 0;
                    for (const int edge : std::as_const(edges)) {
                        widths.append(QTextLength(QTextLength::PercentageLength, 100.0 * (edge - from) / last));
                        from = edge;
                    }
                    tf.setColumnWidthConstraints(widths);
                }
                tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
                grid = cur.insertTable(1, cols, tf);
                mergedDown = false;
            } else if (grid->rows() < kMaxTableRows) {
                grid->appendRows(1);
            } else {
                return false;
            }
            placeRow();
            rowStarted = true;
            cellIndex = 0;
        }
        if (!grid) return true;
        // A cell past the row's definition takes the next column.
        while (cellIndex >= spans.size()) {
            const int next = spans.isEmpty() ? 0 : spans.last().second + 1;
            if (next >= grid->columns()) {
                if (grid->columns() >= kMaxTableColumns || mergedDown) break;
                grid->appendColumns(1);
                edges.append(edges.last());
            }
            spans.append({next, next});
        }
        const int row = grid->rows() - 1;
        const int col = cellIndex < spans.size() ? spans[cellIndex].first : grid->columns() - 1;
        const QTextTableCell cell = grid->cellAt(row, col);
        if (cur.position() < cell.firstPosition() || cur.position() > cell.lastPosition())
            cur = cell.lastCursorPosition();
        return true;
    };
    auto flush = [&] {
        if (pending.isEmpty()) return;
        if (!enterCell()) return pending.clear();
        RtfState& s = stack.last();
        cur.insertText(expand ? expand(pending) : pending, s.chr);
        pending.clear();
    };
    // The paragraph properties of the state on a block format.
    auto paragraph = [&](QTextBlockFormat bf) {
        const RtfState& st = stack.last();
        bf.setAlignment(st.align);
        bf.setLeftMargin(st.left);
        bf.setRightMargin(st.right);
        bf.setTextIndent(st.first);
        return bf;
    };
    auto newParagraph = [&] {
        flush();
        if (!enterCell()) return;
        cur.insertBlock(paragraph(QTextBlockFormat()), stack.last().chr);
    };
    auto endPicture = [&] {
        const RtfPicture done = std::exchange(pic, RtfPicture{});
        if (done.kind == RtfPicture::Kind::None || pictures >= kMaxPictures) return;
        const QImage img = DecodePicture(done);
        const QSizeF shown = ShownSize(done, img);
        if (shown.isEmpty()) return;
        flush();
        if (!enterCell()) return;
        QTextImageFormat f;
        if (img.isNull()) {
            // Drawn as a box of its size, so the text around it stays where it was.
            f.setName(QStringLiteral("%1%2").arg(QLatin1String(kPlaceholderScheme)).arg(++pictures));
            ++result.placeholders;
        } else {
            f.setName(QStringLiteral("rtfpict:%1").arg(++pictures));
            doc.addResource(QTextDocument::ImageResource, QUrl(f.name()), img);
        }
        f.setWidth(shown.width());
        f.setHeight(shown.height());
        cur.insertImage(f);
    };
    const qsizetype n = rtf.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = rtf[i];
        RtfState& s = stack.last();
        if (c == '{') {
            flush();
            if (stack.size() >= 64) return result; // deeper than any text needs
            stack.append(stack.last());
            continue;
        }
        if (c == '}') {
            flush();
            if (table != Table::None && int(stack.size()) - 1 == tableDepth) table = Table::None;
            if (stack.size() > 1) {
                const bool closesPicture = stack.last().pict && !stack[stack.size() - 2].pict;
                stack.removeLast();
                if (closesPicture) endPicture();
            }
            continue;
        }
        if (c == '\r' || c == '\n') continue;
        if (c != '\\') {
            if (s.pict) {
                if (pic.Drawable() && pic.hex.size() < 2 * kMaxPictureBytes) pic.hex += c;
            } else if (table == Table::Colors && c == ';') {
                colors.append(colorSeen ? QColor(colorR, colorG, colorB) : QColor());
                colorR = colorG = colorB = 0;
                colorSeen = false;
            } else if (table == Table::Fonts) {
                if (c == ';') {
                    // Numbers past any font table's are left out, not made room for.
                    if (fontIndex >= 0 && fontIndex < kMaxFonts) {
                        while (fonts.size() <= fontIndex)
                            fonts.append(QString());
                        fonts[fontIndex] = fontName.trimmed();
                    }
                    fontName.clear();
                } else {
                    fontName += QLatin1Char(c);
                }
            } else if (!s.skip) {
                pending += FromWindows1252(QByteArray(1, c));
            }
            continue;
        }
        // A control word, symbol or escaped character.
        if (i + 1 >= n) break;
        const char d = rtf[i + 1];
        if (d == '\\' || d == '{' || d == '}') {
            if (!s.skip) pending += QLatin1Char(d);
            ++i;
            continue;
        }
        if (d == '\'') {
            if (i + 3 < n && !s.skip) {
                const int code = rtf.mid(i + 2, 2).toInt(nullptr, 16);
                // A bullet group's character is in a symbol font: 0xB7 there is the bullet.
                pending += s.bullet && code == 0xB7 ? QString(QChar(0x2022))
                                                    : FromWindows1252(QByteArray(1, char(code)));
            }
            i += 3;
            continue;
        }
        if (d == '*') { // an optional destination we do not know
            s.skip = true;
            ++i;
            continue;
        }
        if (d == '~') {
            if (!s.skip) pending += QChar(0xA0);
            ++i;
            continue;
        }
        if (!isalpha(static_cast<unsigned char>(d))) {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < n && isalpha(static_cast<unsigned char>(rtf[j])))
            ++j;
        const QByteArray word = rtf.mid(i + 1, j - i - 1);
        bool hasArg = false;
        int arg = 0;
        qsizetype k = j;
        if (k < n && (rtf[k] == '-' || isdigit(static_cast<unsigned char>(rtf[k])))) {
            qsizetype e = k + 1;
            while (e < n && isdigit(static_cast<unsigned char>(rtf[e])) && e - k < 10)
                ++e;
            arg = rtf.mid(k, e - k).toInt();
            hasArg = true;
            k = e;
        }
        if (k < n && rtf[k] == ' ') ++k;
        i = k - 1;
        if (word == "bin") {
            // Raw bytes follow; they are data, never control words.
            const qsizetype len = std::clamp<qsizetype>(arg, 0, n - k);
            if (s.pict && len <= kMaxPictureBytes) pic.binary = rtf.mid(k, len);
            i = k + len - 1;
            continue;
        }
        if (word == "fonttbl") {
            table = Table::Fonts;
            tableDepth = int(stack.size()) - 1;
            continue;
        }
        if (word == "colortbl") {
            table = Table::Colors;
            tableDepth = int(stack.size()) - 1;
            continue;
        }
        if (table == Table::Colors) {
            if (word == "red") colorR = std::clamp(arg, 0, 255);
            if (word == "green") colorG = std::clamp(arg, 0, 255);
            if (word == "blue") colorB = std::clamp(arg, 0, 255);
            colorSeen = true;
            continue;
        }
        if (table == Table::Fonts) {
            if (word == "f") fontIndex = arg;
            continue;
        }
        if (s.pict) {
            const int v = std::clamp(arg, 0, 1'000'000);
            using Kind = RtfPicture::Kind;
            if (word == "pngblip") pic.kind = Kind::Png;
            else if (word == "jpegblip") pic.kind = Kind::Jpeg;
            else if (word == "dibitmap") pic.kind = Kind::Dib;
            else if (word == "wbitmap") pic.kind = Kind::DeviceBitmap;
            else if (word == "emfblip" || word == "wmetafile" || word == "pmmetafile" || word == "macpict")
                pic.kind = Kind::Metafile; // not drawn here; the stored text keeps it
            else if (word == "wbmbitspixel") pic.bitsPixel = v;
            else if (word == "wbmplanes") pic.planes = v;
            else if (word == "wbmwidthbytes") pic.widthBytes = v;
            else if (word == "picw") pic.picw = v;
            else if (word == "pich") pic.pich = v;
            else if (word == "picwgoal") pic.goalw = v;
            else if (word == "pichgoal") pic.goalh = v;
            else if (word == "picscalex") pic.scalex = std::clamp(arg, 1, 1000);
            else if (word == "picscaley") pic.scaley = std::clamp(arg, 1, 1000);
            continue;
        }
        if (word == "shppict") {
            s.shapePicture = true;
            continue;
        }
        if (word == "nonshppict") { // the same picture again, for readers without \shppict
            s.skip = true;
            s.shapePicture = false;
            continue;
        }
        if (word == "pict") {
            if (!s.skip || s.shapePicture) {
                s.pict = true;
                pic = RtfPicture{};
            }
            s.skip = true;
            continue;
        }
        if (word == "pntext" || word == "listtext") {
            // The bullet or number as the writer laid it out ("·\tab", "1.\tab"): printed as it is.
            s.bullet = true;
            continue;
        }
        if (word == "stylesheet" || word == "info" || word == "object" || word == "header" ||
            word == "footer" || word == "listtable" || word == "listoverridetable" || word == "pn") {
            s.skip = true;
            continue;
        }
        if (s.skip) continue;
        flush();
        QTextCharFormat& f = stack.last().chr;
        if (word == "par" || word == "line") {
            if (firstBlock && !grid && !rowOpen && !stack.last().intbl)
                cur.setBlockFormat(paragraph(QTextBlockFormat()));
            firstBlock = false;
            newParagraph();
        } else if (word == "trowd") {
            rowCells.clear();
            cellDef = RtfCellDef{};
            for (RtfBorder& b : rowSides)
                b = RtfBorder{};
            border = nullptr;
            rowOpen = true;
            rowStarted = false;
        } else if (word == "cellx") {
            cellDef.cellx = std::clamp(arg, 0, 1'000'000);
            if (rowCells.size() < kMaxTableColumns) rowCells.append(cellDef);
            cellDef = RtfCellDef{};
            border = nullptr;
        } else if (word == "clmrg") {
            cellDef.hMerged = true;
        } else if (word == "clvmrg") {
            cellDef.vMerged = true;
        } else if (word == "clcbpat") {
            cellDef.pattern = arg;
        } else if (word == "clshdng") {
            cellDef.shading = arg;
        } else if (word == "clvertalc" || word == "clvertalb" || word == "clvertalt") {
            cellDef.valign = word == "clvertalc"   ? QTextCharFormat::AlignMiddle
                             : word == "clvertalb" ? QTextCharFormat::AlignBottom
                                                   : QTextCharFormat::AlignTop;
        } else if (word == "clbrdrt" || word == "clbrdrl" || word == "clbrdrb" || word == "clbrdrr") {
            border = &cellDef.sides[word == "clbrdrt" ? kTop : word == "clbrdrl" ? kLeft : word == "clbrdrb" ? kBottom : kRight];
            *border = RtfBorder{};
        } else if (word.startsWith("trbrdr") && word.size() == 7 && QByteArray("tlbrhv").contains(word[6])) {
            border = &rowSides[QByteArray("tlbrhv").indexOf(word[6])];
            *border = RtfBorder{};
        } else if (word.startsWith("brdr") || word == "box") {
            if (const auto style = BorderStyleOf(word); style && border) {
                border->on = style->first;
                border->style = style->second;
                border->thick = border->thick || word == "brdrth";
            } else if (word == "brdrw" && border) {
                border->width = std::clamp(arg, 0, 300);
            } else if (word == "brdrcf" && border) {
                border->colour = arg;
            } else if (word == "brdrt" || word == "brdrl" || word == "brdrb" || word == "brdrr" ||
                       word == "brdrbtw" || word == "brdrbar" || word == "box") {
                border = nullptr; // a paragraph's border, not drawn
            }
        } else if (word == "intbl") {
            stack.last().intbl = true;
        } else if (word == "cell" || word == "nestcell") {
            enterCell();
            if (grid) ++cellIndex;
        } else if (word == "row" || word == "nestrow") {
            rowOpen = false;
            rowStarted = false;
            stack.last().intbl = false;
        } else if (word == "pard") {
            // Back to the default paragraph: alignment, indents, out of the table.
            RtfState& st = stack.last();
            st.align = Qt::AlignLeft;
            st.left = st.right = st.first = 0;
            st.intbl = false;
            if (!grid) cur.setBlockFormat(paragraph(cur.blockFormat()));
        } else if (word == "li" || word == "ri" || word == "fi" || word == "lin" || word == "rin") {
            // Twips; a first-line indent may be negative (a hanging bullet).
            const double px = std::clamp(arg, -31680, 31680) / 15.0;
            RtfState& st = stack.last();
            (word == "fi"     ? st.first
             : word[0] == 'l' ? st.left
                              : st.right) = word == "fi" ? px : std::max(0.0, px);
            cur.setBlockFormat(paragraph(cur.blockFormat()));
        } else if (word == "qc" || word == "qr" || word == "qj" || word == "ql") {
            stack.last().align = word == "qc"   ? Qt::AlignHCenter
                                 : word == "qr" ? Qt::AlignRight
                                 : word == "qj" ? Qt::AlignJustify
                                                : Qt::AlignLeft;
            cur.setBlockFormat(paragraph(cur.blockFormat()));
        } else if (word == "plain") {
            f = QTextCharFormat();
        } else if (word == "super" || (word == "up" && (!hasArg || arg > 0))) {
            f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
        } else if (word == "sub" || (word == "dn" && (!hasArg || arg > 0))) {
            f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
        } else if (word == "nosupersub" || word == "up" || word == "dn") {
            f.setVerticalAlignment(QTextCharFormat::AlignNormal);
        } else if (word == "highlight" || word == "cb" || word == "chcbpat") {
            // Index 0 (and one the table lacks) is no background.
            if (arg > 0 && arg < colors.size() && colors[arg].isValid())
                f.setBackground(colors[arg]);
            else
                f.clearBackground();
        } else if (word == "b") {
            f.setFontWeight(hasArg && arg == 0 ? QFont::Normal : QFont::Bold);
        } else if (word == "i") {
            f.setFontItalic(!(hasArg && arg == 0));
        } else if (word == "ul") {
            f.setFontUnderline(!(hasArg && arg == 0));
        } else if (word == "ulnone") {
            f.setFontUnderline(false);
        } else if (word == "strike") {
            f.setFontStrikeOut(!(hasArg && arg == 0));
        } else if (word == "fs") {
            if (arg > 0 && arg <= 2000) f.setFontPointSize(arg / 2.0);
        } else if (word == "f") {
            if (arg >= 0 && arg < fonts.size() && !fonts[arg].isEmpty()) f.setFontFamilies({fonts[arg]});
        } else if (word == "cf") {
            // \cf0 and an index past the table are the automatic colour: the text's own again,
            // not the last one set.
            if (arg > 0 && arg < colors.size() && colors[arg].isValid())
                f.setForeground(colors[arg]);
            else
                f.clearForeground();
        } else if (word == "tab") {
            pending += QLatin1Char('\t');
        } else if (word == "bullet") {
            pending += QChar(0x2022);
        } else if (word == "uc") {
            stack.last().ucSkip = std::clamp(arg, 0, 4);
        } else if (word == "u") {
            pending += QChar(char16_t(arg < 0 ? arg + 65536 : arg));
            // The fallback characters after \uN are skipped.
            for (int skip = stack.last().ucSkip; skip > 0 && i + 1 < n; --skip) {
                if (rtf[i + 1] == '\\' && i + 2 < n && rtf[i + 2] == '\'')
                    i += 4;
                else if (rtf[i + 1] == '{' || rtf[i + 1] == '}')
                    break;
                else
                    ++i;
            }
        } else if (word == "emdash") {
            pending += QChar(0x2014);
        } else if (word == "endash") {
            pending += QChar(0x2013);
        } else if (word == "lquote" || word == "rquote") {
            pending += QChar(word == "lquote" ? 0x2018 : 0x2019);
        } else if (word == "ldblquote" || word == "rdblquote") {
            pending += QChar(word == "ldblquote" ? 0x201C : 0x201D);
        }
    }
    flush();
    return result;
}

namespace {

// Draws the document's pictures: images from its resources, and the pictures that cannot be
// drawn here as framed boxes (in the page's pixels, so the frame is the same at any scale).
class PictureHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    using QObject::QObject;
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& f) override {
        const QTextImageFormat i = f.toImageFormat();
        return {std::max(i.width(), 1.0), std::max(i.height(), 1.0)};
    }
    void drawObject(QPainter* p, const QRectF& r, QTextDocument* doc, int, const QTextFormat& f) override {
        const QString name = f.toImageFormat().name();
        if (!name.startsWith(QLatin1String(kPlaceholderScheme))) {
            const QImage img = doc->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>();
            if (!img.isNull()) p->drawImage(r, img);
            return;
        }
        p->save();
        QPen pen(QColor(0x80, 0x80, 0x80));
        pen.setWidthF(1);
        pen.setStyle(Qt::DashLine);
        p->setPen(pen);
        p->setBrush(QColor(0xF4, 0xF4, 0xF4));
        const QRectF box = r.adjusted(0.5, 0.5, -0.5, -0.5);
        p->drawRect(box);
        p->drawLine(box.topLeft(), box.bottomRight());
        p->drawLine(box.topRight(), box.bottomLeft());
        p->restore();
    }
};

// A hanging first line (a bullet, a number) tabs to its paragraph's indent, as its writer set
// it; the html the content travels in keeps the indents but not tab stops.
void HangingTabs(QTextDocument& doc) {
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        QTextBlockFormat bf = b.blockFormat();
        if (bf.textIndent() >= 0 || bf.leftMargin() <= 0) continue;
        bf.setTabPositions({QTextOption::Tab(-bf.textIndent(), QTextOption::LeftTab)});
        QTextCursor(b).setBlockFormat(bf);
    }
}

class RichContent : public PreparedContent {
public:
    QString html;
    QString plain;
    QList<QPair<QUrl, QImage>> images; // the pictures the html names
    QString Text() const override { return plain; }
    QString Html() const override {
        // The body of the document Qt wrote from our own reading of the RTF; its pictures travel
        // inside it, so the fragment names no file.
        QString body = HtmlBodyFragment(html);
        if (body.isEmpty()) return body;
        for (const auto& [url, img] : images) {
            QByteArray png;
            QBuffer buf(&png);
            buf.open(QIODevice::WriteOnly);
            img.save(&buf, "PNG");
            body.replace(QStringLiteral("src=\"%1\"").arg(url.toString().toHtmlEscaped()),
                         QStringLiteral("src=\"data:image/png;base64,%1\"").arg(QString::fromLatin1(png.toBase64())));
        }
        return body;
    }
    void Paint(QPainter& p, const QRectF& rect, const PaintEnv&) const override {
        QTextDocument doc;
        doc.setHtml(html);
        HangingTabs(doc);
        for (const auto& [url, img] : images)
            doc.addResource(QTextDocument::ImageResource, url, img);
        doc.setDocumentMargin(2);
        doc.setTextWidth(rect.width());
        // The document is laid out in page pixels (96 dpi) and the painter's scale takes it to the
        // device, so its point sizes stay as the text states them: text without a size is 10 pt.
        doc.setDefaultFont(MakeFont(FontSpec{}, 1));
        PictureHandler pictures;
        doc.documentLayout()->registerHandler(QTextFormat::ImageObject, &pictures);
        p.translate(rect.topLeft());
        p.setClipRect(QRectF(QPointF(0, 0), rect.size()));
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.palette.setColor(QPalette::Text, Qt::black);
        doc.documentLayout()->draw(&p, ctx);
    }
};

} // namespace

void RichView::Render(RenderContext& ctx, const QRectF& rect, QList<PreparedObject>& out) {
    QByteArray rtf = Rtf;
    if (!DataField.isEmpty()) {
        const QVariant v = ctx.FieldValue(DataSetName, DataField);
        rtf = VarIsNull(v) ? QByteArray() : v.toByteArray();
    }
    QTextDocument doc;
    ReadRtf(rtf, doc, [&](const QString& t) { return t.contains(QLatin1Char('[')) ? ctx.Expand(t) : t; });
    auto c = std::make_shared<RichContent>();
    doc.setDefaultFont(MakeFont(FontSpec{}, 1)); // text without a face or size of its own: Arial 10
    c->html = doc.toHtml();
    c->plain = doc.toPlainText().remove(QChar::ObjectReplacementCharacter); // pictures are no text
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (!f.isImageFormat()) continue;
            const QUrl url(f.toImageFormat().name());
            c->images.append({url, doc.resource(QTextDocument::ImageResource, url).value<QImage>()});
        }
    PreparedObject o = CustomObject(ctx, rect, &FrameProps, Color);
    o.content = c;
    out.append(std::move(o));
}

QString RichView::PrepareWarning() const {
    if (!DataField.isEmpty() || !Rtf.contains("\\pict")) return QString();
    QTextDocument doc;
    if (ReadRtf(Rtf, doc).placeholders == 0) return QString();
    return QStringLiteral("El texto enriquecido '%1' tiene imágenes que no se pueden dibujar (metarchivos): "
                          "se imprime un marco de su tamaño")
        .arg(Name);
}

bool RichView::ReadAttr(const QString& key, const QString& value) {
    if (key == QLatin1String("DataField"))
        DataField = value;
    else if (key == QLatin1String("DataSetName"))
        DataSetName = value;
    else if (key == QLatin1String("Color"))
        Color = ReadColor(key, value, kClNone);
    else if (ReadFrameAttr(FrameProps, key, value)) {
    } else {
        // The stored text is read and its attribute kept as it came.
        if (key == QLatin1String("PropData") || key == QLatin1String("RichEdit") ||
            key == QLatin1String("RichText") || key == QLatin1String("Rtf")) {
            const QByteArray raw =
                IsHexDigits(value) ? QByteArray::fromHex(value.toLatin1()) : value.toLatin1();
            std::optional<QByteArray> rtf;
            if (key == QLatin1String("PropData")) rtf = RichEditOf(raw);
            if (!rtf) {
                // Not a stream we follow: the text from its opening on.
                const qsizetype at = raw.indexOf("{\\rtf");
                if (at >= 0) rtf = raw.mid(at);
            }
            if (rtf) Rtf = m_storedRtf = *rtf;
        }
        return View::ReadAttr(key, value);
    }
    return true;
}

XmlNode RichView::Write() const {
    XmlNode n = View::Write();
    if (Rtf == m_storedRtf) return n;
    for (const char* legacy : {"RichEdit", "RichText", "Rtf"})
        n.Remove(QLatin1String(legacy));
    StreamProps add;
    if (!Rtf.isEmpty()) {
        StreamValue v;
        v.type = StreamValue::Type::Binary;
        v.bin = Rtf;
        add.append({QStringLiteral("RichEdit"), v});
    }
    QByteArray out;
    const QByteArray old = QByteArray::fromHex(n.Attr(QStringLiteral("PropData")).toLatin1());
    try {
        out = ReplaceStreamProps(old, [](const QString& name) { return name == QLatin1String("RichEdit"); }, add);
    } catch (const EReportError&) {
        out = WriteStreamProps(add); // it was only read for the text it held
    }
    if (out.isEmpty())
        n.Remove(QStringLiteral("PropData"));
    else
        n.Set(QStringLiteral("PropData"), QString::fromLatin1(out.toHex().toUpper()));
    return n;
}

void RichView::WriteAttrs(XmlNode& n) const {
    View::WriteAttrs(n);
    if (Color != kClNone) n.Set(QStringLiteral("Color"), QString::number(Color));
    if (!DataField.isEmpty()) n.Set(QStringLiteral("DataField"), DataField);
    if (!DataSetName.isEmpty()) n.Set(QStringLiteral("DataSetName"), DataSetName);
    WriteFrameAttrs(FrameProps, n);
}

} // namespace report

#include "RichView.moc"
