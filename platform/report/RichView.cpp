#include "platform/report/RichView.h"

#include "platform/report/Ansi.h"
#include "platform/report/ComponentStream.h"
#include "platform/report/Expr.h"
#include "platform/report/Painter.h"
#include "platform/report/RenderContext.h"
#include "platform/report/ReportError.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QUrl>
#include <optional>
#include <utility>

namespace report {

namespace {

struct RtfState {
    QTextCharFormat chr;
    Qt::Alignment align = Qt::AlignLeft;
    bool skip = false; // a destination we do not print (font table, pictures…)
    bool bullet = false;
    bool shapePicture = false; // inside \*\shppict, whose picture is printed
    bool pict = false;         // inside a picture's group
    bool intbl = false;        // the paragraph belongs to a table's cell
    int ucSkip = 1;
};

// A picture being read: its kind and sizes from the control words, its data in hex.
struct RtfPicture {
    QByteArray format; // "png", "jpeg"; empty for a kind we do not draw
    QByteArray hex;
    QByteArray binary; // \bin data
    int picw = 0, pich = 0, goalw = 0, goalh = 0, scalex = 100, scaley = 100;
};

constexpr qsizetype kMaxPictureBytes = 16 * 1024 * 1024;
constexpr qint64 kMaxPicturePixels = 25'000'000;
constexpr int kMaxTableColumns = 64;
constexpr int kMaxTableRows = 10'000;

QImage DecodePicture(const RtfPicture& pic) {
    if (pic.format.isEmpty()) return {};
    QByteArray data = pic.binary;
    if (data.isEmpty()) {
        QByteArray digits;
        digits.reserve(pic.hex.size());
        for (const char c : pic.hex)
            if (isxdigit(static_cast<unsigned char>(c))) digits += c;
        data = QByteArray::fromHex(digits);
    }
    QBuffer buf(&data);
    QImageReader reader(&buf, pic.format);
    const QSize size = reader.size();
    // Refused before decoding: a picture's header can claim any size.
    if (!size.isValid() || qint64(size.width()) * size.height() > kMaxPicturePixels) return {};
    return reader.read();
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

void ReadRtf(const QByteArray& rtf, QTextDocument& doc,
             const std::function<QString(const QString&)>& expand) {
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
    QList<int> rowCellx;
    bool rowBorders = false;
    bool rowOpen = false; // between \trowd and \row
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
    // Puts the cursor in the current cell, making the table or its row when this is the first
    // content of the row.
    auto enterCell = [&] {
        const bool inTable = rowOpen || stack.last().intbl;
        if (!inTable) {
            leaveTable();
            return;
        }
        if (!rowStarted) {
            const int cols = std::clamp(int(rowCellx.size()), 1, kMaxTableColumns);
            if (!grid) {
                QTextTableFormat tf;
                tf.setCellPadding(2);
                tf.setCellSpacing(0);
                tf.setBorderCollapse(true);
                tf.setBorder(rowBorders ? 1 : 0);
                tf.setBorderBrush(Qt::black);
                tf.setBorderStyle(rowBorders ? QTextFrameFormat::BorderStyle_Solid
                                             : QTextFrameFormat::BorderStyle_None);
                const int last = rowCellx.isEmpty() ? 0 : rowCellx.last();
                if (last > 0) {
                    QList<QTextLength> widths;
                    int from = 0;
                    for (int k = 0; k < cols && k < rowCellx.size(); ++k) {
                        const int w = std::max(0, rowCellx[k] - from);
                        from = std::max(from, rowCellx[k]);
                        widths.append(QTextLength(QTextLength::PercentageLength, 100.0 * w / last));
                    }
                    tf.setColumnWidthConstraints(widths);
                }
                tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
                grid = cur.insertTable(1, cols, tf);
            } else if (grid->rows() < kMaxTableRows) {
                grid->appendRows(1);
                if (cols > grid->columns()) grid->appendColumns(cols - grid->columns());
            }
            rowStarted = true;
            cellIndex = 0;
        }
        if (!grid) return;
        if (cellIndex >= grid->columns() && grid->columns() < kMaxTableColumns)
            grid->appendColumns(std::min(cellIndex + 1, kMaxTableColumns) - grid->columns());
        const int row = grid->rows() - 1;
        const int col = std::min(cellIndex, grid->columns() - 1);
        const QTextTableCell cell = grid->cellAt(row, col);
        if (cur.position() < cell.firstPosition() || cur.position() > cell.lastPosition())
            cur = cell.lastCursorPosition();
    };
    auto flush = [&] {
        if (pending.isEmpty()) return;
        enterCell();
        RtfState& s = stack.last();
        cur.insertText(expand ? expand(pending) : pending, s.chr);
        pending.clear();
    };
    auto newParagraph = [&] {
        flush();
        enterCell();
        QTextBlockFormat bf;
        bf.setAlignment(stack.last().align);
        cur.insertBlock(bf, stack.last().chr);
    };
    auto endPicture = [&] {
        const RtfPicture done = std::exchange(pic, RtfPicture{});
        const QImage img = DecodePicture(done);
        if (img.isNull() || pictures >= 256) return;
        flush();
        enterCell();
        const QString name = QStringLiteral("rtfpict:%1").arg(++pictures);
        doc.addResource(QTextDocument::ImageResource, QUrl(name), img);
        QTextImageFormat f;
        f.setName(name);
        // The size it is shown at, in twips (else the picture's own, at 96 dpi), to page pixels.
        const double w = done.goalw > 0 ? done.goalw / 15.0 : img.width();
        const double h = done.goalh > 0 ? done.goalh / 15.0 : img.height();
        f.setWidth(std::clamp(w * done.scalex / 100.0, 1.0, 20000.0));
        f.setHeight(std::clamp(h * done.scaley / 100.0, 1.0, 20000.0));
        cur.insertImage(f);
    };
    const qsizetype n = rtf.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = rtf[i];
        RtfState& s = stack.last();
        if (c == '{') {
            flush();
            if (stack.size() >= 64) return; // deeper than any text needs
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
                if (pic.hex.size() < 2 * kMaxPictureBytes) pic.hex += c;
            } else if (table == Table::Colors && c == ';') {
                colors.append(colorSeen ? QColor(colorR, colorG, colorB) : QColor());
                colorR = colorG = colorB = 0;
                colorSeen = false;
            } else if (table == Table::Fonts) {
                if (c == ';') {
                    while (fonts.size() <= fontIndex)
                        fonts.append(QString());
                    if (fontIndex >= 0) fonts[fontIndex] = fontName.trimmed();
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
            if (i + 3 < n && !s.skip)
                pending += FromWindows1252(QByteArray(1, char(rtf.mid(i + 2, 2).toInt(nullptr, 16))));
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
            if (word == "pngblip") pic.format = "png";
            else if (word == "jpegblip") pic.format = "jpeg";
            else if (word == "emfblip" || word == "wmetafile" || word == "dibitmap" || word == "wbitmap" ||
                     word == "macpict")
                pic.format.clear(); // kinds we do not draw; the stored text keeps them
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
        if (word == "stylesheet" || word == "info" || word == "object" || word == "header" ||
            word == "footer" || word == "pntext" || word == "listtable" || word == "listoverridetable") {
            if (word == "pntext") s.bullet = true;
            s.skip = true;
            continue;
        }
        if (s.skip) continue;
        flush();
        QTextCharFormat& f = stack.last().chr;
        if (word == "par" || word == "line") {
            if (firstBlock && !grid && !rowOpen && !stack.last().intbl) {
                QTextBlockFormat bf;
                bf.setAlignment(stack.last().align);
                cur.setBlockFormat(bf);
            }
            firstBlock = false;
            newParagraph();
        } else if (word == "trowd") {
            rowCellx.clear();
            rowBorders = false;
            rowOpen = true;
            rowStarted = false;
        } else if (word == "cellx") {
            if (rowCellx.size() < kMaxTableColumns) rowCellx.append(std::clamp(arg, 0, 1'000'000));
        } else if (word.startsWith("clbrdr") || word.startsWith("trbrdr")) {
            rowBorders = true;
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
            stack.last().align = Qt::AlignLeft;
            stack.last().bullet = false;
            stack.last().intbl = false;
            if (!grid) {
                QTextBlockFormat bf = cur.blockFormat();
                bf.setAlignment(Qt::AlignLeft);
                cur.setBlockFormat(bf);
            }
        } else if (word == "qc" || word == "qr" || word == "qj" || word == "ql") {
            stack.last().align = word == "qc"   ? Qt::AlignHCenter
                                 : word == "qr" ? Qt::AlignRight
                                 : word == "qj" ? Qt::AlignJustify
                                                : Qt::AlignLeft;
            QTextBlockFormat bf = cur.blockFormat();
            bf.setAlignment(stack.last().align);
            cur.setBlockFormat(bf);
        } else if (word == "plain") {
            f = QTextCharFormat();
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
            if (arg >= 0 && arg < colors.size() && colors[arg].isValid()) f.setForeground(colors[arg]);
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
}

namespace {

class RichContent : public PreparedContent {
public:
    QString html;
    QString plain;
    QList<QPair<QUrl, QImage>> images; // the pictures the html names
    QString Text() const override { return plain; }
    void Paint(QPainter& p, const QRectF& rect, const PaintEnv& env) const override {
        QTextDocument doc;
        doc.setHtml(html);
        for (const auto& [url, img] : images)
            doc.addResource(QTextDocument::ImageResource, url, img);
        doc.setDocumentMargin(2);
        doc.setTextWidth(rect.width());
        // Point sizes are resolved at the device like every other text of the page.
        QFont base = MakeFont(FontSpec{}, env.fontScale);
        doc.setDefaultFont(base);
        QTextCursor all(&doc);
        all.select(QTextCursor::Document);
        QTextCharFormat scale;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                QTextFragment frag = it.fragment();
                QTextCharFormat f = frag.charFormat();
                const double pt = f.fontPointSize() > 0 ? f.fontPointSize() : 10;
                f.setFontPointSize(pt * env.fontScale);
                QTextCursor c(&doc);
                c.setPosition(frag.position());
                c.setPosition(frag.position() + frag.length(), QTextCursor::KeepAnchor);
                c.setCharFormat(f);
            }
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
    c->html = doc.toHtml();
    c->plain = doc.toPlainText();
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
