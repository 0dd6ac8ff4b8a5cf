// Layouts and texts built to break the engine: each must end in a clear error (or a result),
// never in a crash, a hang or an allocation storm.
#include "ReportFixtures.h"
#include "platform/report/ReportError.h"
#include "platform/report/Script.h"
#include "platform/report/export/Export.h"

#include <QFile>
#include <cmath>
#include <limits>

using namespace report;

namespace {

// Holds no names of its own: an identifier raises an error, a field or property is a null variant,
// and a call gives back its first argument, or a null variant when it has none, as value(0)
// accepts an empty list. The expressions evaluated with it consist of numbers and operators, so
// their results come from the evaluator alone.
struct NoScope : ExprScope {
    QVariant Identifier(const QString& n) override { throw EReportError("no " + n); }
    QVariant Field(const QString&, const QString&) override { return {}; }
    QVariant Call(const QString&, const QVariantList& a) override { return a.value(0); }
    QVariant Property(const QString&, const QStringList&) override { return {}; }
};

// One page, one master data band with one memo; `band` and `memo` are extra attributes.
QString Layout(QString page, const QString& band = QString(), const QString& memo = QString(),
               const QString& text = QStringLiteral("x")) {
    // A dimension gets its default only when `page` does not mention it: PaperHeight="0" keeps its
    // zero and gains a width of 210. The check is a plain text search, so the name must be spelt
    // exactly as it is here.
    if (!page.contains("PaperWidth")) page += " PaperWidth=\"210\"";
    if (!page.contains("PaperHeight")) page += " PaperHeight=\"297\"";
    // The four-argument arg() fills every place in one pass, so a percent sign inside an inserted
    // value is not taken for another place. The values go in unescaped: what a test passes must
    // already be valid inside a double-quoted XML attribute, which is why script strings use
    // single quotes.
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
    // Only EReportError counts as a clear error. Another exception type passes through and fails
    // the test instead of being taken for the expected message.
    try {
        f();
    } catch (const EReportError& e) {
        return e.Message().toStdString();
    }
    // ADD_FAILURE and not FAIL, because FAIL returns without a value and this function must return
    // a string. The empty message then makes the caller's search for a text fail as well.
    ADD_FAILURE() << "no error";
    return {};
}

// Counts pages and drops them, so a streamed run keeps none here. Restart puts the count back to
// zero: `pages` is what has arrived since the last restart.
struct Discard : PageSink {
    void Page(PreparedPage&&) override { ++pages; }
    void Restart() override { pages = 0; }
    int pages = 0;
};

} // namespace

TEST(HostileText, DeepOrLongExpressionsEndInAnErrorOrAValue) {
    NoScope scope;
    // These brackets are balanced, so depth is the only thing to complain about.
    const QString parens = QString(10000, '(') + "1" + QString(10000, ')');
    EXPECT_NE(ErrorOf([&] { ParseExpression(parens); }).find("anidados"), std::string::npos);
    EXPECT_NE(ErrorOf([&] { ParseExpression(QString(1000000, '-') + "1"); }).find("anidados"),
              std::string::npos);
    // The replacement is not searched again, so this gives 5000 calls, each opened inside the
    // previous one and none of them closed. The nesting has to be reported before the parser can
    // reach the missing brackets.
    EXPECT_NE(ErrorOf([&] { ParseExpression(QString(5000, 'F').replace("F", "F(") + "1"); }).find("anidados"),
              std::string::npos);
    // Long but not deep: 50000 operands on one level must still give a value, 50000 as a sum and 1
    // as a product. The limit is on nesting, so a chain of equal operators must not use it up.
    QStringList terms(50000, "1");
    EXPECT_EQ(Evaluate(*ParseExpression(terms.join(" + ")), scope), 50000);
    EXPECT_EQ(Evaluate(*ParseExpression(terms.join(" * ")), scope), 1);
    // 64-bit overflow goes on as a float rather than wrapping.
    EXPECT_DOUBLE_EQ(Evaluate(*ParseExpression("9223372036854775807 + 1"), scope).toDouble(),
                     9223372036854775808.0);
    // The lower end: -(2^63 - 1) - 2 is one below the smallest 64-bit integer. Wrapping would give
    // +9223372036854775807; as a double the result rounds to -2^63, which the expected literal
    // rounds to as well.
    EXPECT_DOUBLE_EQ(Evaluate(*ParseExpression("-9223372036854775807 - 2"), scope).toDouble(),
                     -9223372036854775809.0);
    // Nesting a layout needs still parses.
    EXPECT_EQ(Evaluate(*ParseExpression(QString(100, '(') + "2" + QString(100, ')') + " * 3"), scope), 6);
}

TEST(HostileText, DeepScriptsAreRefusedNamingTheLine) {
    // The outer block plus 20000 inner ones, each properly closed, so the script is well formed
    // and only its depth can be refused.
    QStringList lines{"begin"};
    for (int i = 0; i < 20000; ++i)
        lines << "begin";
    for (int i = 0; i < 20000; ++i)
        lines << "end;";
    lines << "end.";
    const std::string msg = ErrorOf([&] { Script::Parse(lines); });
    EXPECT_NE(msg.find("anidados"), std::string::npos) << msg;
    EXPECT_NE(msg.find("línea"), std::string::npos) << msg;
    // Here the depth comes without any inner block: each `if` is the body of the one before it. A
    // limit that counted only begin and end would miss it.
    QStringList ifs{"begin"};
    for (int i = 0; i < 20000; ++i)
        ifs << "if 1 = 1 then";
    ifs << "Memo1.Visible := False;"
        << "end.";
    EXPECT_NE(ErrorOf([&] { Script::Parse(ifs); }).find("anidados"), std::string::npos);
}

TEST(HostileLayout, OutOfRangeNumbersAreErrorsNamingTheAttribute) {
    GuiApp app;
    // The first three texts go to the matching places of Layout, and `attr` is the name the
    // message must contain. Between them the rows cover values that are too large, fractional,
    // negative, infinite or not a number.
    struct Case {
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
        // The refusal has to come while loading, as Prepare is not called. Each case has its own
        // report, so nothing left by a refused load can affect the next one.
        const std::string msg = ErrorOf([&] { r.LoadFromString(Layout(c.page, c.band, c.memo)); });
        EXPECT_NE(msg.find(c.attr.toStdString()), std::string::npos) << c.attr.toStdString() << ": " << msg;
    }
    Report r;
    // 4278190088 is 0xFF000008, or -16777208 when read as a signed 32-bit number. It is above the
    // largest signed value, yet the range check must let it through and yield the same colour as
    // the signed form.
    r.LoadFromString(Layout("", "", "Font.Color=\"4278190088\""));
    auto* memo = dynamic_cast<MemoView*>(r.FindObject("Memo1"));
    ASSERT_TRUE(memo);
    EXPECT_EQ(memo->Font.Color, kClWindowText) << "the unsigned spelling of a system colour";
}

TEST(HostileLayout, PagesWithoutARealSizeAreErrorsWhenPrepared) {
    GuiApp app;
    // These values load without complaint and are refused only by Prepare, with the page's name.
    // In the fourth case each margin fits by itself, but 150 + 100 = 250 is more than the default
    // width of 210, which leaves no room to print.
    for (const char* page : {"PaperHeight=\"0\"", "PaperWidth=\"-10\"", "PaperWidth=\"1000000000\"",
                             "LeftMargin=\"150\" RightMargin=\"100\"", "TopMargin=\"-5\""}) {
        Report r;
        r.LoadFromString(Layout(page));
        const std::string msg = ErrorOf([&] { r.Prepare(); });
        EXPECT_NE(msg.find("Page1"), std::string::npos) << page << ": " << msg;
    }
    // 1e300 is a valid number in an expression but fits no integer position. Any standard
    // exception will do here; neither its exact type nor its message is fixed.
    Report copy;
    copy.LoadFromString(Layout("", "", "", "[Copy('abc', 1e300, 1)]"));
    EXPECT_THROW(copy.Prepare(), std::exception);
}

TEST(HostileLayout, ExportsOfPagesWithoutARealSizeFailWithoutWriting) {
    GuiApp app;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The prepared pages are built by hand, so no Report has checked their size: both renderers
    // must refuse it themselves, be it zero, NaN, negative or far too large.
    for (const QSizeF size : {QSizeF(210, 0), QSizeF(210, nan), QSizeF(-10, 297), QSizeF(1e9, 297)}) {
        PreparedReport r;
        r.pages.append(PreparedPage{});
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
    // NaN compares false with everything, so a test such as "is it left of the edge" does not sort
    // out the last rectangle. One bad object must not cost the whole page, so the sound page size
    // has to be enough for output.
    for (const QRectF rect :
         {QRectF(10, 10, -50, 10), QRectF(1e7, -1e7, 10, 10), QRectF(nan, nan, nan, nan)}) {
        PreparedObject o;
        o.text = "x";
        o.rect = rect;
        r.pages[0].objects.append(o);
    }
    EXPECT_FALSE(RenderDotMatrix(r).isEmpty());
}

TEST(HostileLayout, EvaluationsStopAtTheirBudgetNamingTheObjectAndTheLimit) {
    GuiApp app;
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        // sixteen variables, each the sum of the previous ten times: 10^15 evaluations
        {"hostile-sums.fr3", "Memo1: La expresión de 'V16' supera el límite de 2000000 operaciones"},
        // the same with texts: 10^16 characters
        {"hostile-strings.fr3", "Memo1: La expresión de 'S16' supera el límite de 2000000 operaciones"},
        // a million characters a row, a thousand rows
        {"hostile-rows.fr3", "Los textos del reporte superan el límite de 256 MB de memoria"},
        // three nested loops of a million turns in a band's event
        {"hostile-loop.fr3", "El procedimiento 'Fila' del script supera el límite de 2000000 operaciones"},
    };
    for (const auto& c : cases) {
        Report r;
        r.LoadFromString(LayoutText(c.file));
        const std::string msg = ErrorOf([&] { r.Prepare(); });
        // The message is checked in full once, and the two runs after it are compared with it. A
        // run stopped halfway must therefore leave behind no counter, variable or changed object
        // that would alter the next one.
        EXPECT_NE(msg.find(c.message), std::string::npos) << c.file << ": " << msg;
        // The layout comes out as it went in, and prepares (and fails) the same way again.
        EXPECT_EQ(ErrorOf([&] { r.Prepare(); }), msg) << c.file;
        // Pages let go as they are made are bounded alike.
        Discard sink;
        EXPECT_EQ(ErrorOf([&] { r.PrepareTo(sink); }), msg) << c.file << ", streamed";
    }
}

// Bands of no height never fill a page: their objects would pile up on one.
TEST(HostileLayout, OnePageHoldsABoundedNumberOfObjects) {
    GuiApp app;
    Report r;
    // The replacements rely on the exact spelling in Layout. If a height or row count changes
    // there, they silently stop matching and this test no longer builds its crowded page. 250000
    // rows with one memo each go well past the limit of 200000.
    r.LoadFromString(Layout("")
                         .replace("Height=\"20\"", "Height=\"0\"")
                         .replace("Height=\"18\"", "Height=\"0\"")
                         .replace("RowCount=\"1\"", "RowCount=\"250000\""));
    Discard sink;
    const std::string msg = ErrorOf([&] { r.PrepareTo(sink); });
    EXPECT_NE(msg.find("Una página del reporte supera el límite de 200000 objetos impresos"),
              std::string::npos)
        << msg;
    // The limit is met while the first page is still being filled, so the sink must not have
    // received anything.
    EXPECT_EQ(sink.pages, 0);
}

TEST(HostileLayout, ATextPastTheLimitOfOneValueIsRefusedBeforeItIsMade) {
    GuiApp app;
    Report r;
    r.LoadFromString(LayoutText("hostile-strings.fr3"));
    auto* memo = dynamic_cast<MemoView*>(r.FindObject("Memo1"));
    ASSERT_TRUE(memo);
    const QString mega = "StringReplace(<S4>, 'x', <S2>, [rfReplaceAll])"; // a million characters
    // Why nine: eight texts of a million make 8000000 and stay under 8388608, while nine make
    // 9000000 and go over it. Each one alone is allowed, so only the combined value can be
    // refused.
    const QStringList nine(9, mega);
    // Three ways to make one long value: a single replacement, a sum of texts and a Format with
    // nine arguments. Each has to respect the limit by itself.
    for (const QString& text :
         {QStringLiteral("[StringReplace(<S5>, 'x', <S3>, [rfReplaceAll])]"), "[" + nine.join(" + ") + "]",
          "[Format('" + QString("%s").repeated(9) + "', [" + nine.join(", ") + "])]"}) {
        memo->Text = text;
        const std::string msg = ErrorOf([&] { r.Prepare(); });
        EXPECT_NE(msg.find("más que el límite de 8388608"), std::string::npos) << msg;
    }
    // A whole text of expressions counts as one value too.
    memo->Text = QString("[" + mega + "]").repeated(9);
    // No single bracket is over the limit this time; the nine results are only too long once they
    // are joined into the memo's text.
    EXPECT_NE(ErrorOf([&] { r.Prepare(); }).find("más que el límite de 8388608"), std::string::npos);
}

TEST(HostileLayout, HonestScriptsLoopAndKeepTheirVariablesWithinTheBudget) {
    GuiApp app;
    Report r;
    // The layout names the handler before the script that defines it is set, so the name has to be
    // resolved when the report is prepared, not when it is loaded.
    r.LoadFromString(Layout("", "OnBeforePrint=\"Fila\""));
    r.Pages[0]->FindBand("MasterData1")->RowCount = 3;
    // By hand: `i mod 10` for 10 down to 1 writes 0987654321. The while loop takes i through 2, 4
    // and 6, and the repeat loop brings it down through 5 and 4 to 3, where its condition holds.
    // The date gives 2027 * 10000 + 1 * 100 + 3 = 20270103.
    r.ScriptText = QStringList{"var filas: Integer;",
                               "procedure Fila(Sender: TfrxComponent);",
                               "var i, a, m, d: Integer; s: String;",
                               "begin",
                               "  filas := filas + 1;",
                               "  for i := 10 downto 1 do s := s + IntToStr(i mod 10);",
                               "  i := 0;",
                               "  while i < 5 do i := i + 2;",
                               "  repeat i := i - 1 until i <= 3;",
                               "  DecodeDate(EncodeDate(2027, 1, 3), a, m, d);",
                               "  Memo1.Text := IntToStr(filas) + ':' + s + ':' + IntToStr(i) + ':' + "
                               "IntToStr(a * 10000 + m * 100 + d);",
                               "end;",
                               "begin",
                               "  filas := 100;",
                               "end."};
    // The texts are copied out before Prepare is called again below, so nothing depends on what
    // that call does to the result `p` refers to.
    const PreparedReport& p = r.Prepare();
    QStringList texts;
    for (const PreparedObject& o : p.pages.value(0).objects)
        texts.append(o.text);
    // The procedure's own variables start afresh at each call; the script's live through the run.
    EXPECT_EQ(texts, (QStringList{"101:0987654321:3:20270103", "102:0987654321:3:20270103",
                                  "103:0987654321:3:20270103"}));
    // And a second run starts from the main block again.
    EXPECT_EQ(r.Prepare().pages.value(0).objects.value(0).text, "101:0987654321:3:20270103");
}

TEST(HostileLayout, TheStepLimitIsASetting) {
    GuiApp app;
    Report r;
    // Nine characters, five of them spaces, so four are left.
    r.LoadFromString(Layout("", "", "", "[Length(StringReplace(' a b c d ', ' ', '', [rfReplaceAll]))]"));
    EXPECT_EQ(r.Prepare().pages.value(0).objects.value(0).text, "4");
    // Set between two runs of the same report, so the limit has to be read at each run and not
    // once for the process or the report.
    qputenv("MORVIK_REPORT_STEPS", "3");
    const std::string msg = ErrorOf([&] { r.Prepare(); });
    // The environment belongs to the whole process: left set, a limit of 3 would stop the reports
    // of later tests too.
    qunsetenv("MORVIK_REPORT_STEPS");
    EXPECT_NE(msg.find("La expresión de 'Memo1' supera el límite de 3 operaciones"), std::string::npos)
        << msg;
    qputenv("MORVIK_REPORT_STEPS", "0.5"); // not a whole number: the default
    EXPECT_EQ(r.Prepare().pages.value(0).objects.value(0).text, "4");
    qunsetenv("MORVIK_REPORT_STEPS");
}
