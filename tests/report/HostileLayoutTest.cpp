// Layouts and texts built to break the engine: each must end in a clear error (or a result),
// never in a crash, a hang or an allocation storm.
#include "ReportFixtures.h"
#include "platform/report/Export.h"
#include "platform/report/ReportError.h"
#include "platform/report/Script.h"

#include <cmath>
#include <limits>

using namespace report;

namespace {

// The least a scope can offer: identifiers are refused, fields and properties are null, and a call
// returns its first argument, or null when it has none.
struct NoScope : ExprScope {
    QVariant Identifier(const QString& n) override { throw EReportError("no " + n); }
    QVariant Field(const QString&, const QString&) override { return {}; }
    QVariant Call(const QString&, const QVariantList& a) override { return a.value(0); }
    QVariant Property(const QString&, const QStringList&) override { return {}; }
};

// One page, one master data band with one memo; `band` and `memo` are extra attributes.
QString Layout(QString page, const QString& band = QString(), const QString& memo = QString(),
               const QString& text = QStringLiteral("x")) {
    // The paper size is filled in only when the caller gave none, so a case about margins still
    // gets a valid sheet of 210 by 297 mm and the margin is its only fault.
    if (!page.contains("PaperWidth")) page += " PaperWidth=\"210\"";
    if (!page.contains("PaperHeight")) page += " PaperHeight=\"297\"";
    // All four values go in through one arg call, which substitutes them in a single pass. A
    // percent sign inside a value is therefore not taken for another placeholder.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport ScriptLanguage=\"PascalScript\">"
               "<TfrxReportPage Name=\"Page1\" %1>"
               "<TfrxMasterData Name=\"MasterData1\" Height=\"20\" Top=\"10\" Width=\"700\" RowCount=\"1\" "
               "%2>"
               "<TfrxMemoView Name=\"Memo1\" Left=\"0\" Top=\"0\" Width=\"200\" Height=\"18\" Text=\"%4\" "
               "%3/>"
               "</TfrxMasterData></TfrxReportPage></TfrxReport>")
        .arg(page, band, memo, text);
}

// The message of the EReportError `f` raises; fails the test when it raises nothing.
template <class F> std::string ErrorOf(F f) {
    try {
        f();
    } catch (const EReportError& e) {
        return e.Message().toStdString();
    }
    // FAIL() would not compile here, because it returns void from a function that returns a
    // string. The empty string handed back contains no fragment, so the caller's own search fails
    // as well.
    ADD_FAILURE() << "no error";
    return {};
}

} // namespace

TEST(HostileText, DeepOrLongExpressionsEndInAnErrorOrAValue) {
    NoScope scope;
    const QString parens = QString(10000, '(') + "1" + QString(10000, ')');
    EXPECT_NE(ErrorOf([&] { ParseExpression(parens); }).find("anidados"), std::string::npos);
    // A sign before a sign is nesting too, although no bracket is involved, so the depth limit has
    // to cover this path.
    EXPECT_NE(ErrorOf([&] { ParseExpression(QString(1000000, '-') + "1"); }).find("anidados"),
              std::string::npos);
    // The replace turns each F into "F(", which gives 5000 calls opened and none closed. The depth
    // error must come before the missing brackets are noticed.
    EXPECT_NE(ErrorOf([&] { ParseExpression(QString(5000, 'F').replace("F", "F(") + "1"); }).find("anidados"),
              std::string::npos);
    // A long flat chain is not nesting: 50000 terms must evaluate, to 50000 as a sum and to 1 as a
    // product.
    QStringList terms(50000, "1");
    EXPECT_EQ(Evaluate(*ParseExpression(terms.join(" + ")), scope), 50000);
    EXPECT_EQ(Evaluate(*ParseExpression(terms.join(" * ")), scope), 1);
    // 64-bit overflow goes on as a float rather than wrapping.
    EXPECT_DOUBLE_EQ(Evaluate(*ParseExpression("9223372036854775807 + 1"), scope).toDouble(),
                     9223372036854775808.0);
    // The exact result is one below the smallest signed 64-bit integer, so wrapping would turn it
    // into a large positive number. At this size doubles are too coarse to show the last digits,
    // so the check is about sign and magnitude.
    EXPECT_DOUBLE_EQ(Evaluate(*ParseExpression("-9223372036854775807 - 2"), scope).toDouble(),
                     -9223372036854775809.0);
    // Nesting a layout needs still parses.
    EXPECT_EQ(Evaluate(*ParseExpression(QString(100, '(') + "2" + QString(100, ')') + " * 3"), scope), 6);
}

TEST(HostileText, DeepScriptsAreRefusedNamingTheLine) {
    QStringList lines{"begin"};
    // Each begin has its end, so the script is well formed and its depth is the only thing to
    // refuse.
    for (int i = 0; i < 20000; ++i)
        lines << "begin";
    for (int i = 0; i < 20000; ++i)
        lines << "end;";
    lines << "end.";
    const std::string msg = ErrorOf([&] { Script::Parse(lines); });
    EXPECT_NE(msg.find("anidados"), std::string::npos) << msg;
    EXPECT_NE(msg.find("línea"), std::string::npos) << msg;
    QStringList ifs{"begin"};
    // These statements nest through "then" with no begin at all, so counting blocks alone would
    // not stop them.
    for (int i = 0; i < 20000; ++i)
        ifs << "if 1 = 1 then";
    ifs << "Memo1.Visible := False;"
        << "end.";
    EXPECT_NE(ErrorOf([&] { Script::Parse(ifs); }).find("anidados"), std::string::npos);
}

TEST(HostileLayout, OutOfRangeNumbersAreErrorsNamingTheAttribute) {
    GuiApp app;
    struct Case {
        // The first three are extra attributes for Layout, and attr is the name that the error
        // message must contain.
        QString page, band, memo, attr;
    } cases[] = {
        {"", "RowCount=\"100000000\"", "", "RowCount"},
        {"", "RowCount=\"1e300\"", "", "RowCount"},
        {"", "RowCount=\"2.5\"", "", "RowCount"},
        {"", "", "Font.Height=\"1e300\"", "Font.Height"},
        {"", "", "Font.Style=\"-1\"", "Font.Style"},
        {"", "", "Font.Color=\"1e300\"", "Font.Color"},
        {"", "", "Color=\"nan\"", "Color"},
        {"", "", "Frame.Typ=\"inf\"", "Frame.Typ"},
        {"", "", "Frame.Width=\"nan\"", "Frame.Width"},
        {"", "", "Width=\"nan\"", "Width"},
        {"", "", "Left=\"1e300\"", "Left"},
        {"PaperSize=\"1e300\"", "", "", "PaperSize"},
        {"PaperHeight=\"nan\"", "", "", "PaperHeight"},
    };
    for (const Case& c : cases) {
        Report r;
        const std::string msg = ErrorOf([&] { r.LoadFromString(Layout(c.page, c.band, c.memo)); });
        EXPECT_NE(msg.find(c.attr.toStdString()), std::string::npos) << c.attr.toStdString() << ": " << msg;
    }
    Report r;
    // 4278190088 is too big for a signed 32-bit integer, but its bits (0xFF000008) are those of
    // -16777208, the signed form of the same colour. It has to be accepted although 1e300 is
    // refused for the same attribute.
    r.LoadFromString(Layout("", "", "Font.Color=\"4278190088\""));
    auto* memo = dynamic_cast<MemoView*>(r.FindObject("Memo1"));
    ASSERT_TRUE(memo);
    EXPECT_EQ(memo->Font.Color, kClWindowText) << "the unsigned spelling of a system colour";
}

TEST(HostileLayout, PagesWithoutARealSizeAreErrorsWhenPrepared) {
    GuiApp app;
    // These values load without complaint and are refused only by Prepare. Margins of 150 and 100
    // mm add up to 250, more than the 210 mm sheet, so no printable width is left.
    for (const char* page : {"PaperHeight=\"0\"", "PaperWidth=\"-10\"", "PaperWidth=\"1000000000\"",
                             "LeftMargin=\"150\" RightMargin=\"100\"", "TopMargin=\"-5\""}) {
        Report r;
        r.LoadFromString(Layout(page));
        const std::string msg = ErrorOf([&] { r.Prepare(); });
        EXPECT_NE(msg.find("Page1"), std::string::npos) << page << ": " << msg;
    }
    Report copy;
    copy.LoadFromString(Layout("", "", "", "[Copy('abc', 1e300, 1)]"));
    // The type is left open on purpose: a start position of 1e300 has to end in some standard
    // exception, not in a particular one.
    EXPECT_THROW(copy.Prepare(), std::exception);
}

TEST(HostileLayout, ExportsOfPagesWithoutARealSizeFailWithoutWriting) {
    GuiApp app;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const QSizeF size : {QSizeF(210, 0), QSizeF(210, nan), QSizeF(-10, 297), QSizeF(1e9, 297)}) {
        PreparedReport r;
        r.pages.append(PreparedPage{});
        // The size is set straight on the prepared page, passing by the checks made in loading and
        // in Prepare, so each renderer has to test it for itself.
        r.pages[0].paperMm = size;
        PreparedObject o;
        o.text = "x";
        o.rect = QRectF(10, 10, -50, 10);
        r.pages[0].objects.append(o);
        EXPECT_THROW(RenderDotMatrix(r), EReportError) << size.width() << "x" << size.height();
        EXPECT_THROW(RenderPageImage(r.pages[0], 96), EReportError) << size.width() << "x" << size.height();
    }
    // Objects off the paper or with negative sizes still give the page.
    PreparedReport r;
    r.pages.append(PreparedPage{});
    r.pages[0].paperMm = QSizeF(210, 297);
    // NaN needs its own case because every ordered comparison with it is false, so a simple bounds
    // test can let it through, and converting it to an integer is undefined in C++.
    for (const QRectF rect :
         {QRectF(10, 10, -50, 10), QRectF(1e7, -1e7, 10, 10), QRectF(nan, nan, nan, nan)}) {
        PreparedObject o;
        o.text = "x";
        o.rect = rect;
        r.pages[0].objects.append(o);
    }
    // All three odd objects share one page of valid size, so they may be clipped or skipped but
    // must not cost the page.
    EXPECT_FALSE(RenderDotMatrix(r).isEmpty());
}
