// Dot-matrix text: every alignment wraps within its object's width and loses no word.
#include "ReportFixtures.h"
#include "platform/report/export/Export.h"

#include <QRegularExpression>

using namespace report;

namespace {

// Words are separated by single spaces, which the final comparison relies on: it joins the words
// found with one space and expects this exact text.
const QString kWords = QStringLiteral(
    "Certificamos que la persona nombrada trabaja en esta empresa desde el tres de enero con un salario "
    "mensual de dos millones");

} // namespace

TEST(DotMatrix, EveryAlignmentWrapsWithinItsBoxAndLosesNoWord) {
    GuiApp app;
    const struct {
        const char* name;
        HAlign align;
    } cases[] = {{"izquierda", HAlign::Left},
                 {"derecha", HAlign::Right},
                 {"centro", HAlign::Center},
                 {"justificado", HAlign::Block}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Report r;
        ReportPage& p = r.AddPage();
        // Letter paper is 215.9 mm wide, which gives 85 columns of 2.54 mm. That is the 85 used
        // below as the right limit.
        p.PaperSize = 1;
        p.PaperWidth = 215.9;
        p.PaperHeight = 279.4;
        Band& t = p.AddBand(QStringLiteral("TfrxReportTitle"), QStringLiteral("ReportTitle1"));
        t.Height = MmToPx(30);
        t.Stretched = true;
        // One box between two neighbours, one reaching the paper's right edge.
        AddMemo(t, "Antes", 0, 0, 20, 4, "Antes");
        AddMemo(t, "Caja", 40, 0, 50, 4, kWords).HAlignment = c.align;
        AddMemo(t, "Vecino", 100, 0, 20, 4, "Vecino");
        AddMemo(t, "Borde", 140, 0, 55, 4, kWords).HAlignment = c.align;
        // The boxes start 4 mm high and have to grow with their text. That takes the stretch mode
        // on the memo as well as Stretched on the band.
        for (auto* m : {"Caja", "Borde"})
            static_cast<MemoView*>(r.FindObject(m))->Stretch = StretchMode::ActualHeight;
        const QString out = QString::fromLatin1(RenderDotMatrix(r.Prepare()));
        const QStringList lines = out.split("\r\n");
        // The margins are 10 mm: the boxes' columns at 10 characters an inch.
        const auto column = [](double mm) { return int(std::round((mm + 10) / 2.54)); };
        const int vecino = column(100);
        for (const auto& [boxLeft, width] : {std::pair{40.0, 50.0}, std::pair{140.0, 55.0}}) {
            const int from = column(boxLeft), cells = int(std::floor(width / 2.54));
            // Left-aligned text may run on into blank cells up to its neighbour, or move left from
            // the paper's edge; the others keep to their box.
            const bool left = c.align == HAlign::Left;
            // For left alignment the slice is wider than the box. Caja is read up to the
            // neighbour's column 43, and Borde from column 50, just past the six letters of Vecino
            // and one blank.
            const int start = left ? (from < vecino ? from : vecino + 7) : from;
            const int end = left ? (from < vecino ? vecino : 85) : from + cells;
            QStringList words;
            for (const QString& line : lines) {
                if (line.size() <= start) continue;
                const QString inside = line.mid(start, end - start);
                // Outside left alignment, a character directly after the box is allowed only if it
                // begins the neighbour's text.
                if (!left && line.size() > end && line[end] != ' ') {
                    EXPECT_TRUE(line.mid(end).trimmed().startsWith("Vecino")) << line.toStdString();
                }
                words += inside.split(' ', Qt::SkipEmptyParts);
                // Justified lines must fill the box from the first cell to the last. The closing
                // line of the paragraph is exempt, and is recognised because the whole text ends
                // with it.
                if (c.align == HAlign::Block && !inside.trimmed().isEmpty() &&
                    !kWords.endsWith(inside.trimmed())) {
                    EXPECT_TRUE(inside[0] != ' ' && inside[cells - 1] != ' ')
                        << "filled: " << line.toStdString();
                }
                if (c.align == HAlign::Right && !inside.trimmed().isEmpty()) {
                    EXPECT_EQ(inside.right(1), inside.trimmed().right(1)) << line.toStdString();
                }
            }
            // The words gathered line by line must give back the original sentence, so a word that
            // is lost, cut, repeated or out of order shows up here.
            EXPECT_EQ(words.join(' '), kWords) << out.toStdString();
        }
        EXPECT_TRUE(out.contains(QRegularExpression("\\n +Antes +Certificamos"))) << out.toStdString();
        EXPECT_TRUE(out.contains("Vecino"));
    }
}
