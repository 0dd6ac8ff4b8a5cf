// The RTF reader of rich text objects: RTF into a Qt text document.
#include "platform/report/Ansi.h"
#include "platform/report/RichView.h"

#include <QBuffer>
#include <QImageReader>
#include <QTextCursor>
#include <QTextDocument>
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
    bool skip = false;                     // a destination we do not print (font table, pictures…)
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
    const qint64 colours = used        ? std::min<qint64>(used, 1 << std::min(bits, 16))
                           : bits <= 8 ? (1 << bits)
                                       : 0;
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
    case 24:
        img = QImage(int(w), int(h), QImage::Format_BGR888);
        break;
    case 32:
        img = QImage(int(w), int(h), QImage::Format_RGB32);
        break;
    default:
        return {};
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
    int cellx = 0;                         // right edge, twips
    bool hMerged = false, vMerged = false; // joins the cell before it, the cell above it
    RtfBorder sides[4];                    // top, left, bottom, right
    int pattern = -1;                      // background colour index
    int shading = -1;                      // hundredths of a percent of black, without a colour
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
    static const QByteArrayList solid{"brdrs",      "brdrth",       "brdrsh",       "brdrhair",
                                      "brdrtriple", "brdrwavy",     "brdrwavydb",   "brdrdashdotdbl",
                                      "brdrframe",  "brdrthtnsg",   "brdrtnthsg",   "brdrtnthtnsg",
                                      "brdrthtnmg", "brdrtnthmg",   "brdrtnthtnmg", "brdrthtnlg",
                                      "brdrtnthlg", "brdrtnthtnlg", "brdrstriped"};
    if (solid.contains(w)) return std::pair{true, S::BorderStyle_Solid};
    return std::nullopt;
}

// Reads RTF into a text document. The state is the reader's: the group stack (character and
// paragraph properties), the font and colour tables, the picture and the table row being read.
// Each destination has a method for the control words it knows.
class RtfReader {
public:
    RtfReader(QTextDocument& doc, const std::function<QString(const QString&)>& expand)
        : m_doc(doc), m_cur(&doc), m_expand(expand) {}
    RtfReadResult Read(const QByteArray& rtf);

private:
    RtfState& State() { return m_stack.last(); }
    // The stream: characters and control words, by destination.
    void Character(char c);
    void ControlWord(const QByteArray& word, bool hasArg, int arg);
    void FontTableWord(const QByteArray& word, int arg);
    void ColorTableWord(const QByteArray& word, int arg);
    void PictureWord(const QByteArray& word, int arg);
    // Words that open a destination (pictures, bullets, what is not printed); false for others.
    bool DestinationWord(const QByteArray& word);
    bool TableWord(const QByteArray& word, int arg);
    bool ParagraphWord(const QByteArray& word, int arg);
    bool CharacterWord(const QByteArray& word, bool hasArg, int arg);
    void SpecialCharacterWord(const QByteArray& word, int arg);
    // The document.
    void Flush();
    QTextBlockFormat Paragraph(QTextBlockFormat bf);
    void NewParagraph();
    void EndPicture();
    // Tables: a row's cell boundaries (\cellx, twips) come before its cells.
    void LeaveTable();
    void SetSide(QTextTableCellFormat& cf, int side, const RtfBorder& b) const;
    void FormatCell(QTextTableCell cell, const RtfCellDef& def, const RtfCellDef& last, bool first,
                    bool lastOfRow);
    void PlaceRow();
    bool EnterCell();

    QTextDocument& m_doc;
    QTextCursor m_cur;
    const std::function<QString(const QString&)>& m_expand;
    RtfReadResult m_result;
    const QByteArray* m_rtf = nullptr;
    qsizetype m_i = 0; // the reader's place in the stream
    QList<RtfState> m_stack{RtfState{}};
    QString m_pending; // text not yet put into the document
    bool m_firstBlock = true;
    // Font and colour tables.
    enum class Table { None, Fonts, Colors } m_table = Table::None;
    int m_tableDepth = -1;
    QStringList m_fonts;    // by index
    QList<QColor> m_colors; // an entry without components is the automatic colour
    bool m_colorSeen = false;
    int m_colorR = 0, m_colorG = 0, m_colorB = 0;
    QString m_fontName;
    int m_fontIndex = -1;
    // Pictures.
    RtfPicture m_pic;
    int m_pictures = 0;
    // Tables.
    QTextTable* m_grid = nullptr;
    QList<RtfCellDef> m_rowCells;       // the row's definition
    RtfCellDef m_cellDef;               // the cell being defined
    RtfBorder m_rowSides[6];            // \trbrdrt, l, b, r, h, v
    RtfBorder* m_border = nullptr;      // the border the next \brdr words describe
    QList<int> m_edges;                 // the table's column edges (twips), from its first row
    QList<std::pair<int, int>> m_spans; // each cell of the row: its first and last column
    bool m_mergedDown = false;          // Qt's tables break when a column is added after a merge down
    bool m_rowOpen = false;             // between \trowd and \row
    bool m_rowStarted = false;
    int m_cellIndex = 0;
};

void RtfReader::LeaveTable() {
    if (!m_grid) return;
    m_cur = m_grid->lastCursorPosition();
    m_cur.movePosition(QTextCursor::NextBlock);
    m_grid = nullptr;
    m_rowStarted = false;
    m_firstBlock = false;
}

void RtfReader::SetSide(QTextTableCellFormat& cf, int side, const RtfBorder& b) const {
    const double px = std::clamp((b.width > 0 ? b.width : 15) * (b.thick ? 2 : 1) / 15.0, 0.5, 20.0);
    const QBrush brush(b.colour >= 0 && b.colour < m_colors.size() && m_colors[b.colour].isValid()
                           ? m_colors[b.colour]
                           : QColor(Qt::black));
    switch (side) {
    case kTop:
        cf.setTopBorder(px), cf.setTopBorderStyle(b.style), cf.setTopBorderBrush(brush);
        break;
    case kLeft:
        cf.setLeftBorder(px), cf.setLeftBorderStyle(b.style), cf.setLeftBorderBrush(brush);
        break;
    case kBottom:
        cf.setBottomBorder(px), cf.setBottomBorderStyle(b.style), cf.setBottomBorderBrush(brush);
        break;
    default:
        cf.setRightBorder(px), cf.setRightBorderStyle(b.style), cf.setRightBorderBrush(brush);
    }
}

// Shows a cell's definition in its format: borders (its own, else the row's), background,
// vertical alignment. `last` is the last cell of a horizontal merge, whose right side it is.
void RtfReader::FormatCell(QTextTableCell cell, const RtfCellDef& def, const RtfCellDef& last, bool first,
                           bool lastOfRow) {
    QTextTableCellFormat cf = cell.format().toTableCellFormat();
    for (int side = kTop; side <= kRight; ++side) {
        RtfBorder b = side == kRight ? last.sides[kRight] : def.sides[side];
        if (!b.on) // the row's: its outer edges, and \trbrdrv between its cells
            b = m_rowSides[side == kTop      ? 0
                           : side == kBottom ? 2
                           : side == kLeft   ? (first ? 1 : 5)
                                             : (lastOfRow ? 3 : 5)];
        if (b.on) SetSide(cf, side, b);
    }
    if (def.pattern >= 0 && def.pattern < m_colors.size() && m_colors[def.pattern].isValid()) {
        cf.setBackground(m_colors[def.pattern]);
    } else if (def.shading > 0) {
        const int level = 255 - std::clamp(def.shading, 0, 10000) * 255 / 10000;
        cf.setBackground(QColor(level, level, level));
    }
    if (def.valign != QTextCharFormat::AlignNormal) cf.setVerticalAlignment(def.valign);
    cell.setFormat(cf);
}

// Lays the row's cells on the table's columns: a cell covers the columns up to the edge
// nearest its own, and merged cells are joined across and down. `m_spans` holds, for each
// cell of the row, the first and last column of the (merged) cell it writes into.
void RtfReader::PlaceRow() {
    const int row = m_grid->rows() - 1;
    m_spans.clear();
    int col = 0;
    for (int k = 0; k < m_rowCells.size(); ++k) {
        const RtfCellDef& def = m_rowCells[k];
        if (col >= m_grid->columns()) {
            if (m_grid->columns() >= kMaxTableColumns || m_mergedDown) break;
            m_grid->appendColumns(1);
            m_edges.append(std::max(def.cellx, m_edges.last()));
        }
        int end = col;
        for (int e = col + 1; e < m_grid->columns(); ++e)
            if (std::abs(m_edges[e] - def.cellx) < std::abs(m_edges[end] - def.cellx)) end = e;
        const int from = def.hMerged && k > 0 ? m_spans[k - 1].first : col;
        m_spans.append({from, end});
        for (int j = k - 1; j >= 0 && m_spans[j].first == from; --j)
            m_spans[j].second = end;
        col = end + 1;
    }
    for (int k = 0; k < m_spans.size(); ++k) {
        const auto [from, to] = m_spans[k];
        if (k > 0 && m_spans[k - 1].first == from) continue; // merged into the cell before
        int lastOfMerge = k;
        while (lastOfMerge + 1 < m_spans.size() && m_spans[lastOfMerge + 1].first == from)
            ++lastOfMerge;
        const RtfCellDef& def = m_rowCells[k];
        if (to > from) m_grid->mergeCells(row, from, 1, to - from + 1);
        if (def.vMerged && row > 0) {
            const QTextTableCell above = m_grid->cellAt(row - 1, from);
            if (above.isValid() && above.column() == from && above.columnSpan() == to - from + 1) {
                const int top = above.row();
                m_grid->mergeCells(top, from, row - top + 1, to - from + 1);
                m_mergedDown = true;
                // The joined cell ends in this row, and with this row's bottom border.
                if (def.sides[kBottom].on) {
                    QTextTableCell joined = m_grid->cellAt(row, from);
                    QTextTableCellFormat cf = joined.format().toTableCellFormat();
                    SetSide(cf, kBottom, def.sides[kBottom]);
                    joined.setFormat(cf);
                }
                continue;
            }
        }
        FormatCell(m_grid->cellAt(row, from), def, m_rowCells[lastOfMerge], from == 0, to + 1 >= col);
    }
}

// Puts the cursor in the current cell, making the table or its row when this is the first
// content of the row; false past the rows a table may have, whose content is left out.
bool RtfReader::EnterCell() {
    const bool inTable = m_rowOpen || State().intbl;
    if (!inTable) {
        LeaveTable();
        return true;
    }
    if (!m_rowStarted) {
        if (!m_grid) {
            const int cols = std::clamp(int(m_rowCells.size()), 1, kMaxTableColumns);
            m_edges.clear(); // one a column, never decreasing
            for (int k = 0; k < cols; ++k)
                m_edges.append(std::max(k < m_rowCells.size() ? m_rowCells[k].cellx : 0,
                                        m_edges.isEmpty() ? 0 : m_edges.last()));
            QTextTableFormat tf;
            tf.setCellPadding(2);
            tf.setCellSpacing(0);
            // Borders are the cells' own, drawn as one line where two cells meet.
            tf.setBorderCollapse(true);
            tf.setBorder(0);
            tf.setBorderStyle(QTextFrameFormat::BorderStyle_None);
            const int last = m_edges.isEmpty() ? 0 : m_edges.last();
            if (last > 0) {
                QList<QTextLength> widths;
                int from = 0;
                for (const int edge : std::as_const(m_edges)) {
                    widths.append(QTextLength(QTextLength::PercentageLength, 100.0 * (edge - from) / last));
                    from = edge;
                }
                tf.setColumnWidthConstraints(widths);
            }
            tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
            m_grid = m_cur.insertTable(1, cols, tf);
            m_mergedDown = false;
        } else if (m_grid->rows() < kMaxTableRows) {
            m_grid->appendRows(1);
        } else {
            return false;
        }
        PlaceRow();
        m_rowStarted = true;
        m_cellIndex = 0;
    }
    if (!m_grid) return true;
    // A cell past the row's definition takes the next column.
    while (m_cellIndex >= m_spans.size()) {
        const int next = m_spans.isEmpty() ? 0 : m_spans.last().second + 1;
        if (next >= m_grid->columns()) {
            if (m_grid->columns() >= kMaxTableColumns || m_mergedDown) break;
            m_grid->appendColumns(1);
            m_edges.append(m_edges.last());
        }
        m_spans.append({next, next});
    }
    const int row = m_grid->rows() - 1;
    const int col = m_cellIndex < m_spans.size() ? m_spans[m_cellIndex].first : m_grid->columns() - 1;
    const QTextTableCell cell = m_grid->cellAt(row, col);
    if (m_cur.position() < cell.firstPosition() || m_cur.position() > cell.lastPosition())
        m_cur = cell.lastCursorPosition();
    return true;
}

void RtfReader::Flush() {
    if (m_pending.isEmpty()) return;
    if (!EnterCell()) return m_pending.clear();
    m_cur.insertText(m_expand ? m_expand(m_pending) : m_pending, State().chr);
    m_pending.clear();
}

// The paragraph properties of the state on a block format.
QTextBlockFormat RtfReader::Paragraph(QTextBlockFormat bf) {
    const RtfState& st = State();
    bf.setAlignment(st.align);
    bf.setLeftMargin(st.left);
    bf.setRightMargin(st.right);
    bf.setTextIndent(st.first);
    return bf;
}

void RtfReader::NewParagraph() {
    Flush();
    if (!EnterCell()) return;
    m_cur.insertBlock(Paragraph(QTextBlockFormat()), State().chr);
}

void RtfReader::EndPicture() {
    const RtfPicture done = std::exchange(m_pic, RtfPicture{});
    if (done.kind == RtfPicture::Kind::None || m_pictures >= kMaxPictures) return;
    const QImage img = DecodePicture(done);
    const QSizeF shown = ShownSize(done, img);
    if (shown.isEmpty()) return;
    Flush();
    if (!EnterCell()) return;
    QTextImageFormat f;
    if (img.isNull()) {
        // Drawn as a box of its size, so the text around it stays where it was.
        f.setName(QStringLiteral("%1%2").arg(QLatin1String(kRtfPlaceholderScheme)).arg(++m_pictures));
        ++m_result.placeholders;
    } else {
        f.setName(QStringLiteral("rtfpict:%1").arg(++m_pictures));
        m_doc.addResource(QTextDocument::ImageResource, QUrl(f.name()), img);
    }
    f.setWidth(shown.width());
    f.setHeight(shown.height());
    m_cur.insertImage(f);
}

void RtfReader::Character(char c) {
    RtfState& s = State();
    if (s.pict) {
        if (m_pic.Drawable() && m_pic.hex.size() < 2 * kMaxPictureBytes) m_pic.hex += c;
    } else if (m_table == Table::Colors && c == ';') {
        m_colors.append(m_colorSeen ? QColor(m_colorR, m_colorG, m_colorB) : QColor());
        m_colorR = m_colorG = m_colorB = 0;
        m_colorSeen = false;
    } else if (m_table == Table::Fonts) {
        if (c == ';') {
            // Numbers past any font table's are left out, not made room for.
            if (m_fontIndex >= 0 && m_fontIndex < kMaxFonts) {
                while (m_fonts.size() <= m_fontIndex)
                    m_fonts.append(QString());
                m_fonts[m_fontIndex] = m_fontName.trimmed();
            }
            m_fontName.clear();
        } else {
            m_fontName += QLatin1Char(c);
        }
    } else if (!s.skip) {
        m_pending += FromWindows1252(QByteArray(1, c));
    }
}

void RtfReader::FontTableWord(const QByteArray& word, int arg) {
    if (word == "f") m_fontIndex = arg;
}

void RtfReader::ColorTableWord(const QByteArray& word, int arg) {
    if (word == "red") m_colorR = std::clamp(arg, 0, 255);
    if (word == "green") m_colorG = std::clamp(arg, 0, 255);
    if (word == "blue") m_colorB = std::clamp(arg, 0, 255);
    m_colorSeen = true;
}

void RtfReader::PictureWord(const QByteArray& word, int arg) {
    const int v = std::clamp(arg, 0, 1'000'000);
    using Kind = RtfPicture::Kind;
    if (word == "pngblip")
        m_pic.kind = Kind::Png;
    else if (word == "jpegblip")
        m_pic.kind = Kind::Jpeg;
    else if (word == "dibitmap")
        m_pic.kind = Kind::Dib;
    else if (word == "wbitmap")
        m_pic.kind = Kind::DeviceBitmap;
    else if (word == "emfblip" || word == "wmetafile" || word == "pmmetafile" || word == "macpict")
        m_pic.kind = Kind::Metafile; // not drawn here; the stored text keeps it
    else if (word == "wbmbitspixel")
        m_pic.bitsPixel = v;
    else if (word == "wbmplanes")
        m_pic.planes = v;
    else if (word == "wbmwidthbytes")
        m_pic.widthBytes = v;
    else if (word == "picw")
        m_pic.picw = v;
    else if (word == "pich")
        m_pic.pich = v;
    else if (word == "picwgoal")
        m_pic.goalw = v;
    else if (word == "pichgoal")
        m_pic.goalh = v;
    else if (word == "picscalex")
        m_pic.scalex = std::clamp(arg, 1, 1000);
    else if (word == "picscaley")
        m_pic.scaley = std::clamp(arg, 1, 1000);
}

bool RtfReader::DestinationWord(const QByteArray& word) {
    RtfState& s = State();
    if (word == "shppict") {
        s.shapePicture = true;
    } else if (word == "nonshppict") { // the same picture again, for readers without \shppict
        s.skip = true;
        s.shapePicture = false;
    } else if (word == "pict") {
        if (!s.skip || s.shapePicture) {
            s.pict = true;
            m_pic = RtfPicture{};
        }
        s.skip = true;
    } else if (word == "pntext" || word == "listtext") {
        // The bullet or number as the writer laid it out ("·\tab", "1.\tab"): printed as it is.
        s.bullet = true;
    } else if (word == "stylesheet" || word == "info" || word == "object" || word == "header" ||
               word == "footer" || word == "listtable" || word == "listoverridetable" || word == "pn") {
        s.skip = true;
    } else {
        return false;
    }
    return true;
}

bool RtfReader::TableWord(const QByteArray& word, int arg) {
    if (word == "trowd") {
        m_rowCells.clear();
        m_cellDef = RtfCellDef{};
        for (RtfBorder& b : m_rowSides)
            b = RtfBorder{};
        m_border = nullptr;
        m_rowOpen = true;
        m_rowStarted = false;
    } else if (word == "cellx") {
        m_cellDef.cellx = std::clamp(arg, 0, 1'000'000);
        if (m_rowCells.size() < kMaxTableColumns) m_rowCells.append(m_cellDef);
        m_cellDef = RtfCellDef{};
        m_border = nullptr;
    } else if (word == "clmrg") {
        m_cellDef.hMerged = true;
    } else if (word == "clvmrg") {
        m_cellDef.vMerged = true;
    } else if (word == "clcbpat") {
        m_cellDef.pattern = arg;
    } else if (word == "clshdng") {
        m_cellDef.shading = arg;
    } else if (word == "clvertalc" || word == "clvertalb" || word == "clvertalt") {
        m_cellDef.valign = word == "clvertalc"   ? QTextCharFormat::AlignMiddle
                           : word == "clvertalb" ? QTextCharFormat::AlignBottom
                                                 : QTextCharFormat::AlignTop;
    } else if (word == "clbrdrt" || word == "clbrdrl" || word == "clbrdrb" || word == "clbrdrr") {
        m_border = &m_cellDef.sides[word == "clbrdrt"   ? kTop
                                    : word == "clbrdrl" ? kLeft
                                    : word == "clbrdrb" ? kBottom
                                                        : kRight];
        *m_border = RtfBorder{};
    } else if (word.startsWith("trbrdr") && word.size() == 7 && QByteArray("tlbrhv").contains(word[6])) {
        m_border = &m_rowSides[QByteArray("tlbrhv").indexOf(word[6])];
        *m_border = RtfBorder{};
    } else if (word.startsWith("brdr") || word == "box") {
        if (const auto style = BorderStyleOf(word); style && m_border) {
            m_border->on = style->first;
            m_border->style = style->second;
            m_border->thick = m_border->thick || word == "brdrth";
        } else if (word == "brdrw" && m_border) {
            m_border->width = std::clamp(arg, 0, 300);
        } else if (word == "brdrcf" && m_border) {
            m_border->colour = arg;
        } else if (word == "brdrt" || word == "brdrl" || word == "brdrb" || word == "brdrr" ||
                   word == "brdrbtw" || word == "brdrbar" || word == "box") {
            m_border = nullptr; // a paragraph's border, not drawn
        }
    } else if (word == "intbl") {
        State().intbl = true;
    } else if (word == "cell" || word == "nestcell") {
        EnterCell();
        if (m_grid) ++m_cellIndex;
    } else if (word == "row" || word == "nestrow") {
        m_rowOpen = false;
        m_rowStarted = false;
        State().intbl = false;
    } else {
        return false;
    }
    return true;
}

bool RtfReader::ParagraphWord(const QByteArray& word, int arg) {
    RtfState& st = State();
    if (word == "par" || word == "line") {
        if (m_firstBlock && !m_grid && !m_rowOpen && !st.intbl)
            m_cur.setBlockFormat(Paragraph(QTextBlockFormat()));
        m_firstBlock = false;
        NewParagraph();
    } else if (word == "pard") {
        // Back to the default paragraph: alignment, indents, out of the table.
        st.align = Qt::AlignLeft;
        st.left = st.right = st.first = 0;
        st.intbl = false;
        if (!m_grid) m_cur.setBlockFormat(Paragraph(m_cur.blockFormat()));
    } else if (word == "li" || word == "ri" || word == "fi" || word == "lin" || word == "rin") {
        // Twips; a first-line indent may be negative (a hanging bullet).
        const double px = std::clamp(arg, -31680, 31680) / 15.0;
        (word == "fi"     ? st.first
         : word[0] == 'l' ? st.left
                          : st.right) = word == "fi" ? px : std::max(0.0, px);
        m_cur.setBlockFormat(Paragraph(m_cur.blockFormat()));
    } else if (word == "qc" || word == "qr" || word == "qj" || word == "ql") {
        st.align = word == "qc"   ? Qt::AlignHCenter
                   : word == "qr" ? Qt::AlignRight
                   : word == "qj" ? Qt::AlignJustify
                                  : Qt::AlignLeft;
        m_cur.setBlockFormat(Paragraph(m_cur.blockFormat()));
    } else {
        return false;
    }
    return true;
}

bool RtfReader::CharacterWord(const QByteArray& word, bool hasArg, int arg) {
    QTextCharFormat& f = State().chr;
    if (word == "plain") {
        f = QTextCharFormat();
    } else if (word == "super" || (word == "up" && (!hasArg || arg > 0))) {
        f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    } else if (word == "sub" || (word == "dn" && (!hasArg || arg > 0))) {
        f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    } else if (word == "nosupersub" || word == "up" || word == "dn") {
        f.setVerticalAlignment(QTextCharFormat::AlignNormal);
    } else if (word == "highlight" || word == "cb" || word == "chcbpat") {
        // Index 0 (and one the table lacks) is no background.
        if (arg > 0 && arg < m_colors.size() && m_colors[arg].isValid())
            f.setBackground(m_colors[arg]);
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
        if (arg >= 0 && arg < m_fonts.size() && !m_fonts[arg].isEmpty()) f.setFontFamilies({m_fonts[arg]});
    } else if (word == "cf") {
        // \cf0 and an index past the table are the automatic colour: the text's own again,
        // not the last one set.
        if (arg > 0 && arg < m_colors.size() && m_colors[arg].isValid())
            f.setForeground(m_colors[arg]);
        else
            f.clearForeground();
    } else {
        return false;
    }
    return true;
}

void RtfReader::SpecialCharacterWord(const QByteArray& word, int arg) {
    if (word == "tab") {
        m_pending += QLatin1Char('\t');
    } else if (word == "bullet") {
        m_pending += QChar(0x2022);
    } else if (word == "uc") {
        State().ucSkip = std::clamp(arg, 0, 4);
    } else if (word == "u") {
        m_pending += QChar(char16_t(arg < 0 ? arg + 65536 : arg));
        // The fallback characters after \uN are skipped.
        const QByteArray& rtf = *m_rtf;
        const qsizetype n = rtf.size();
        for (int skip = State().ucSkip; skip > 0 && m_i + 1 < n; --skip) {
            if (rtf[m_i + 1] == '\\' && m_i + 2 < n && rtf[m_i + 2] == '\'')
                m_i += 4;
            else if (rtf[m_i + 1] == '{' || rtf[m_i + 1] == '}')
                break;
            else
                ++m_i;
        }
    } else if (word == "emdash") {
        m_pending += QChar(0x2014);
    } else if (word == "endash") {
        m_pending += QChar(0x2013);
    } else if (word == "lquote" || word == "rquote") {
        m_pending += QChar(word == "lquote" ? 0x2018 : 0x2019);
    } else if (word == "ldblquote" || word == "rdblquote") {
        m_pending += QChar(word == "ldblquote" ? 0x201C : 0x201D);
    }
}

void RtfReader::ControlWord(const QByteArray& word, bool hasArg, int arg) {
    if (word == "fonttbl" || word == "colortbl") {
        m_table = word == "fonttbl" ? Table::Fonts : Table::Colors;
        m_tableDepth = int(m_stack.size()) - 1;
        return;
    }
    if (m_table == Table::Colors) return ColorTableWord(word, arg);
    if (m_table == Table::Fonts) return FontTableWord(word, arg);
    if (State().pict) return PictureWord(word, arg);
    if (DestinationWord(word) || State().skip) return;
    Flush();
    if (ParagraphWord(word, arg) || TableWord(word, arg) || CharacterWord(word, hasArg, arg)) return;
    SpecialCharacterWord(word, arg);
}

RtfReadResult RtfReader::Read(const QByteArray& rtf) {
    m_doc.clear();
    m_cur = QTextCursor(&m_doc);
    m_rtf = &rtf;
    const qsizetype n = rtf.size();
    for (m_i = 0; m_i < n; ++m_i) {
        const char c = rtf[m_i];
        RtfState& s = State();
        if (c == '{') {
            Flush();
            if (m_stack.size() >= 64) return m_result; // deeper than any text needs
            m_stack.append(m_stack.last());
            continue;
        }
        if (c == '}') {
            Flush();
            if (m_table != Table::None && int(m_stack.size()) - 1 == m_tableDepth) m_table = Table::None;
            if (m_stack.size() > 1) {
                const bool closesPicture = m_stack.last().pict && !m_stack[m_stack.size() - 2].pict;
                m_stack.removeLast();
                if (closesPicture) EndPicture();
            }
            continue;
        }
        if (c == '\r' || c == '\n') continue;
        if (c != '\\') {
            Character(c);
            continue;
        }
        // A control word, symbol or escaped character.
        if (m_i + 1 >= n) break;
        const char d = rtf[m_i + 1];
        if (d == '\\' || d == '{' || d == '}') {
            if (!s.skip) m_pending += QLatin1Char(d);
            ++m_i;
            continue;
        }
        if (d == '\'') {
            if (m_i + 3 < n && !s.skip) {
                const int code = rtf.mid(m_i + 2, 2).toInt(nullptr, 16);
                // A bullet group's character is in a symbol font: 0xB7 there is the bullet.
                m_pending += s.bullet && code == 0xB7 ? QString(QChar(0x2022))
                                                      : FromWindows1252(QByteArray(1, char(code)));
            }
            m_i += 3;
            continue;
        }
        if (d == '*') { // an optional destination we do not know
            s.skip = true;
            ++m_i;
            continue;
        }
        if (d == '~') {
            if (!s.skip) m_pending += QChar(0xA0);
            ++m_i;
            continue;
        }
        if (!isalpha(static_cast<unsigned char>(d))) {
            ++m_i;
            continue;
        }
        qsizetype j = m_i + 1;
        while (j < n && isalpha(static_cast<unsigned char>(rtf[j])))
            ++j;
        const QByteArray word = rtf.mid(m_i + 1, j - m_i - 1);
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
        m_i = k - 1;
        if (word == "bin") {
            // Raw bytes follow; they are data, never control words.
            const qsizetype len = std::clamp<qsizetype>(arg, 0, n - k);
            if (s.pict && len <= kMaxPictureBytes) m_pic.binary = rtf.mid(k, len);
            m_i = k + len - 1;
            continue;
        }
        ControlWord(word, hasArg, arg);
    }
    Flush();
    return m_result;
}

} // namespace

RtfReadResult ReadRtf(const QByteArray& rtf, QTextDocument& doc,
                      const std::function<QString(const QString&)>& expand) {
    return RtfReader(doc, expand).Read(rtf);
}

} // namespace report
