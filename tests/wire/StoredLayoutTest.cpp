// What the server takes for a stored layout: the engine's encodings, its root, within bounds.
#include "wire/StoredLayout.h"

#include <QRandomGenerator>
#include <QStringEncoder>
#include <gtest/gtest.h>

namespace {

// With WriteBom the encoder puts a byte order mark before the text; with Default the UTF-16 BE
// case below goes out bare, so its byte order has to be found from the content.
QByteArray Encoded(QStringConverter::Encoding e, const QString& text, bool bom) {
    QStringEncoder enc(e, bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return enc.encode(text);
}

TEST(StoredLayoutProblem, TakesTheEnginesEncodingsAndRefusesWhatIsNoLayout) {
    const QString layout =
        QString::fromUtf8("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                          "<TfrxReport Name=\"Año\"><TfrxReportPage Name=\"P\"/></TfrxReport>");
    using E = QStringConverter::Encoding;
    // A fixed seed gives the same 4096 bytes on each run, so a failure can be repeated.
    QByteArray random(4096, '\0');
    QRandomGenerator gen(7);
    for (char& c : random)
        c = char(gen.bounded(256));
    // Well formed on purpose: 70 nested elements inside the root make 71 levels, which leaves
    // depth as the only ground for refusal.
    QByteArray deep = "<TfrxReport>";
    for (int i = 0; i < 70; ++i)
        deep += "<a>";
    for (int i = 0; i < 70; ++i)
        deep += "</a>";
    deep += "</TfrxReport>";
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* problem; // a piece of the reason; nullptr: a layout
    } cases[] = {
        {"UTF-8", layout.toUtf8(), nullptr},
        {"UTF-8 with a mark", Encoded(E::Utf8, layout, true), nullptr},
        {"UTF-16 LE with a mark", Encoded(E::Utf16LE, layout, true), nullptr},
        {"UTF-16 BE without one", Encoded(E::Utf16BE, layout, false), nullptr},
        {"UTF-32 LE", Encoded(E::Utf32LE, layout, true), nullptr},
        {"windows-1252 declared",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?><TfrxReport Name=\"A\xf1o \x80\"/>", nullptr},
        {"windows-1252 undeclared", "<TfrxReport Name=\"A\xf1o\"/>", nullptr},
        {"random bytes", random, "no es un diseño"},
        {"empty", QByteArray(), "vacío"},
        {"blanks", "  \r\n", "vacío"},
        {"another XML", "<?xml version=\"1.0\"?><html><body/></html>", "elemento raíz 'html'"},
        {"cut short", "<TfrxReport><TfrxReportPage Name=\"P\">", "no es válido"},
        {"two roots", "<TfrxReport/><TfrxReport/>", "no es válido"},
        {"nested past the engine's depth", deep, "niveles"},
        {"a UTF-8 mark before bytes that are not", "\xEF\xBB\xBF<TfrxReport Name=\"\xff\"/>", "codificado"},
    };
    // The trace names the case in any failure. Refusals are matched by a fragment, so the rest of
    // the wording may change freely.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The limit of 1048576 bytes is far above the largest case, so size is never the reason
        // here.
        const QString problem = wire::StoredLayoutProblem(c.bytes, 1 << 20);
        if (!c.problem)
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        else
            EXPECT_TRUE(problem.contains(QString::fromUtf8(c.problem))) << problem.toStdString();
    }
}

// The same bytes are taken under one limit and refused under a smaller one, and the message must
// give both the actual size and the limit.
TEST(StoredLayoutProblem, ALayoutPastTheLimitIsRefusedBeforeItIsRead) {
    // 18 bytes of opening, 2000 of name and 3 of closing make the 2021 that the message must
    // quote.
    const QByteArray big = "<TfrxReport Name=\"" + QByteArray(2000, 'x') + "\"/>";
    EXPECT_TRUE(wire::StoredLayoutProblem(big, 4096).isEmpty());
    const QString problem = wire::StoredLayoutProblem(big, 1024);
    EXPECT_TRUE(problem.contains(QStringLiteral("2021 bytes"))) << problem.toStdString();
    EXPECT_TRUE(problem.contains(QStringLiteral("límite es 1024"))) << problem.toStdString();
}

} // namespace
