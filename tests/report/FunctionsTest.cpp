// The standard library of the report language, through the evaluator, as one table of cases.
#include "platform/report/Functions.h"
#include "ReportFixtures.h"
#include "platform/report/Expr.h"
#include "platform/report/ReportError.h"
#include "platform/rt/FormatSettings.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace report;

namespace {

// Supplies fixed inputs for the function table. D is Sunday 3 January 2027 at 14:05:09, whose
// single-digit day, month, minute and second expose missing zero padding, and N is null. Other
// identifiers throw.
struct Scope : ExprScope {
    QVariant Identifier(const QString& name) override {
        if (name == "D") return QDateTime(QDate(2027, 1, 3), QTime(14, 5, 9));
        if (name == "N") return QVariant();
        throw EReportError("no " + name);
    }
    QVariant Field(const QString&, const QString&) override { return {}; }
    // The "owner:" prefix marks a call that the standard table did not handle, so a test can tell
    // the fallback from a built-in result.
    QVariant Call(const QString& name, const QVariantList&) override { return "owner:" + name; }
    QVariant Property(const QString&, const QStringList&) override { return {}; }
};

// The separators outlive a single test, so they are set to known values before each one and put
// back afterwards. Without the second step, the test that switches to a decimal comma could change
// number formatting in tests that don't use this fixture.
struct Separators : ::testing::Test {
    void SetUp() override {
        morvik::SetDecimalSeparator(u'.');
        morvik::SetThousandSeparator(u',');
    }
    void TearDown() override {
        morvik::SetDecimalSeparator(u'.');
        morvik::SetThousandSeparator(u',');
    }
};

// The text of the value, or "!" and the message of the error.
std::string Value(const QString& expr) {
    Scope s;
    try {
        return VarToStr(Evaluate(*ParseExpression(expr), s)).toStdString();
    } catch (const morvik::Exception& e) {
        // Parsing happens inside the try as well, so syntax and argument count errors come back as
        // "!" text just like evaluation errors.
        return "!" + e.Message().toStdString();
    }
}

} // namespace

using StandardFunctionsTest = Separators;

// Among the date rows, mm means minutes after hh (14:05:09) but the month in mm/yyyy (01/2027).
// IncMonth clamps to the last day of the target month: 31 January 2024 plus one month is 29
// February, and 31 March 2024 minus thirteen is 28 February 2023. DayOfWeek runs from 1 for Sunday
// to 7 for Saturday. A plain number is accepted as a date by day count, so 45000 falls in 2023,
// while 1e300 is out of range and fails.
TEST_F(StandardFunctionsTest, EachFunctionWithItsEdgeCases) {
    // String positions start at 1, and out-of-range ones are treated differently by each function.
    // Copy from 0 behaves as from 1 and gives "ab", Delete from 0 removes nothing, and Insert
    // clamps to either end of the text. Lengths past the end are cut short, but a position such as
    // 1e300 is an error. StringReplace changes the first match unless rfReplaceAll is given, and
    // an empty search text leaves the input unchanged.
    struct Case {
        const char* expr;
        const char* want; // "!text": an error containing text
    } cases[] = {
        {"IIF(1 > 2, 'a', 'b')", "b"},
        {"IIF(N, 'a', 'b')", "b"},
        // dates and times, with Spanish names
        {"FormatDateTime('dd \"de\" mmmm \"de\" yyyy', D)", "03 de enero de 2027"},
        {"FormatDateTime('d ''de'' mmmm ''de'' yyyy', EncodeDate(2020, 2, 1))", "1 de febrero de 2020"},
        {"FormatDateTime('dddd d mmm yy', D)", "domingo 3 ene 27"},
        {"FormatDateTime('ddd', EncodeDate(2027, 1, 6))", "mié"},
        {"FormatDateTime('dddd', EncodeDate(2027, 1, 9))", "sábado"},
        {"FormatDateTime('hh:mm:ss', D)", "14:05:09"},
        {"FormatDateTime('h:nn am/pm', D)", "2:05 pm"},
        {"FormatDateTime('mm/yyyy', D)", "01/2027"},
        {"FormatDateTime('yyyy', N)", "!FormatDateTime"},
        {"FormatDateTime('yyyy', 'mañana')", "!no es una fecha"},
        {"DateToStr(D)", "03/01/2027"},
        {"TimeToStr(D)", "14:05:09"},
        {"DateTimeToStr(D)", "03/01/2027 14:05:09"},
        {"DateToStr(StrToDate('29/02/2024'))", "29/02/2024"},
        {"StrToDate('31/02/2024')", "!no es una fecha válida"},
        {"StrToDate('1/2/99')", "01/02/1999"},
        {"TimeToStr(StrToTime('7:30 pm'))", "19:30:00"},
        {"StrToTime('25:00')", "!no es una hora válida"},
        {"DateToStr(IncMonth(EncodeDate(2024, 1, 31)))", "29/02/2024"},
        {"DateToStr(IncMonth(EncodeDate(2024, 3, 31), -13))", "28/02/2023"},
        {"DayOf(D)", "3"},
        {"MonthOf(D)", "1"},
        {"YearOf(D)", "2027"},
        {"DayOfWeek(D)", "1"},
        {"DayOfWeek(EncodeDate(2027, 1, 9))", "7"},
        {"DaysInMonth(EncodeDate(2023, 2, 10))", "28"},
        {"DaysInMonth(EncodeDate(2024, 2, 10))", "29"},
        {"IsLeapYear(1900)", "False"},
        {"IsLeapYear(2000)", "True"},
        {"EncodeDate(2023, 2, 29)", "!2023-2-29 no es una fecha"},
        {"EncodeDate(2023, 13, 1)", "!no es una fecha"},
        {"Length(DecodeDate(D, N, N, N))", "3"},
        {"YearOf(45000)", "2023"},
        {"YearOf(1e300)", "!no es una fecha"},
        // strings
        {"Pos('lo', 'Hola lola')", "6"},
        {"Pos('', 'abc')", "0"},
        {"Pos('z', 'abc')", "0"},
        {"Copy('abcdef', 2, 3)", "bcd"},
        {"Copy('abcdef', 0, 2)", "ab"},
        {"Copy('abcdef', 5, 100)", "ef"},
        {"Copy('abcdef', 7, 1)", ""},
        {"Copy('abcdef', 2, -1)", ""},
        {"Copy('abc', 1e300, 1)", "!Copy"},
        {"Delete('abcdef', 2, 2)", "adef"},
        {"Delete('abcdef', 0, 2)", "abcdef"},
        {"Delete('abcdef', 5, 99)", "abcd"},
        {"Insert('XY', 'abc', 2)", "aXYbc"},
        {"Insert('XY', 'abc', 99)", "abcXY"},
        {"Insert('XY', 'abc', -5)", "XYabc"},
        {"'[' + Trim('  a b ' + #9) + ']'", "[a b]"},
        {"'[' + TrimLeft('  a ') + ']'", "[a ]"},
        {"'[' + TrimRight('  a ') + ']'", "[  a]"},
        {"StringReplace('a-b-c', '-', '+', [])", "a+b-c"},
        {"StringReplace('a-b-c', '-', '+', [rfReplaceAll])", "a+b+c"},
        {"StringReplace('aAa', 'a', 'x', [rfReplaceAll, rfIgnoreCase])", "xxx"},
        {"StringReplace('abc', '', 'x', [rfReplaceAll])", "abc"},
        {"NameCase('JUAN pérez o''neil')", "Juan Pérez O'neil"},
        {"UpperCase('ñandú')", "ÑANDÚ"},
        {"LowerCase('ÁRBOL')", "árbol"},
        {"Length('año')", "3"},
        {"Format('%d-%5.2f|%-4s|%s', [7, 3.14159, 'ab', 'c'])", "7- 3.14|ab  |c"},
        {"Format('%.3d %x %%', [7, 255])", "007 FF %"},
        {"Format('%n', [1234567.891])", "1,234,567.89"},
        {"Format('%.0n', [-1234.5])", "-1,235"},
        {"Format('%1:s %0:s', ['a', 'b'])", "b a"},
        {"Format('%d', ['x'])", "!pide un entero"},
        {"Format('%d %d', [1])", "!pide más valores"},
        {"Format('%q', [1])", "!tipo 'q' desconocido"},
        {"Format('%999999999d', [1])", "!ancho"},
        {"Format('%d', 5)", "5"},
        {"FormatFloat('#,##0.00', 2345678.9)", "2,345,678.90"},
        {"FormatFloat('#,##0.00', -0.001)", "0.00"},
        {"FormatFloat('0.##', 3.1)", "3.1"},
        {"FormatFloat('000', 7)", "007"},
        {"FormatFloat('#.##', 0.5)", ".5"},
        {"FormatFloat('$ #,##0;($ #,##0);cero', -1500)", "($ 1,500)"},
        {"FormatFloat('$ #,##0;($ #,##0);cero', 0)", "cero"},
        {"FormatFloat('0.00E+00', 12345)", "1.23E+04"},
        {"FormatFloat('', 2.5)", "2.5"},
        {"FormatFloat('0.00', 'x')", "!FormatFloat"},
        {"FormatMaskText('000-0000;0;_', '5551234')", "555-1234"},
        {"FormatMaskText('000-0000;0;_', '55')", "55_-____"},
        {"FormatMaskText('(000) 000;1;_', '(123) 456')", "(123) 456"},
        {"IntToStr(42)", "42"},
        {"FloatToStr(2.5)", "2.5"},
        {"VarToStr(N)", ""},
        {"StrToInt(' 42 ')", "42"},
        {"StrToInt('$FF')", "255"},
        {"StrToInt('4 2')", "!no es un número entero válido"},
        {"StrToInt('2.7')", "!no es un número entero válido"},
        {"StrToFloat('2.5') * 2", "5"},
        {"StrToFloat('dos')", "!'dos' no es un número válido"},
        {"ValidInt('12')", "True"},
        {"ValidInt('99999999999')", "False"},
        {"ValidInt('1.5')", "False"},
        {"ValidFloat('1.5')", "True"},
        {"ValidFloat('')", "False"},
        // numbers
        {"Abs(-3)", "3"},
        {"Abs(-2.5)", "2.5"},
        {"Int(-2.7)", "-2"},
        {"Frac(2.75)", "0.75"},
        {"Trunc(-2.7)", "-2"},
        {"Trunc(1e300)", "!no cabe en un entero"},
        {"Round(2.5)", "2"},
        {"Round(3.5)", "4"},
        {"Round(-2.5)", "-2"},
        {"Round(2.51)", "3"},
        {"Sqrt(16)", "4"},
        {"Sqrt(-1)", "!negativo"},
        {"Min(2, 3)", "2"},
        {"Max(2, 3.5)", "3.5"},
        {"Power(2, 10)", "1024"},
        {"Power(-8, 0.5)", "!no es un número"},
        {"Abs(N)", "!nulo"},
        // names the table does not hold go to the owner
        {"ValorEscrito(1)", "owner:ValorEscrito"},
    };
    // Rounding differs between number rows: Round sends halves to the even neighbour (2.5 gives 2,
    // 3.5 gives 4), whereas Format with %.0n moves them away from zero, turning -1234.5 into
    // -1,235. FormatFloat picks a section by sign, so -1500 uses the parenthesised one and 0
    // prints "cero"; -0.001 rounds to 0.00 and loses its minus sign. In a mask, unfilled places
    // show the blank character, as in 55_-____.
    for (const Case& c : cases) {
        const std::string got = Value(QString::fromUtf8(c.expr));
        // Errors are matched by substring, with want + 1 skipping the marker, so a row need not
        // repeat the function and line prefix. Values must match in full.
        if (c.want[0] == '!')
            EXPECT_TRUE(got.size() > 1 && got[0] == '!' && got.find(c.want + 1) != std::string::npos)
                << c.expr << " -> " << got;
        else
            EXPECT_EQ(got, c.want) << c.expr;
    }
}

TEST_F(StandardFunctionsTest, ErrorsNameTheFunctionAndTheLine) {
    // The line break inside the expression puts StrToInt on its second line, and the message must
    // count from there.
    EXPECT_EQ(Value("1 +\n StrToInt('x')"),
              "!La función 'StrToInt', línea 2: 'x' no es un número entero válido");
    // The number of arguments is checked when the text is read.
    const std::string arity = Value("\nCopy('abc', 1)");
    EXPECT_NE(arity.find("línea 2"), std::string::npos) << arity;
    EXPECT_NE(arity.find("'Copy' espera 3 argumento(s) y recibe 2"), std::string::npos) << arity;
    // One argument is enough for IncMonth, which then moves by one month; the wording changes when
    // a function accepts a range of counts.
    EXPECT_NE(Value("IncMonth()").find("espera de 1 a 2"), std::string::npos);
}

TEST_F(StandardFunctionsTest, NowNeedsNoParenthesesAndDateTimeFunctionsReadTheClock) {
    const QDate today = QDate::currentDate();
    EXPECT_EQ(Value("YearOf(Now)"), std::to_string(today.year()));
    EXPECT_EQ(Value("DateToStr(Date())"), today.toString("dd/MM/yyyy").toStdString());
    // The clock moves between calls, so only the length of hh:mm:ss is checked, not its value.
    EXPECT_EQ(Value("Length(TimeToStr(Time()))"), "8");
}

TEST_F(StandardFunctionsTest, NumbersFollowTheSessionSeparators) {
    morvik::SetDecimalSeparator(u',');
    morvik::SetThousandSeparator(u'.');
    EXPECT_EQ(Value("FormatFloat('#,##0.00', 2345678.9)"), "2.345.678,90");
    // The text "1.234,50" already fills the width of 8, so no padding appears.
    EXPECT_EQ(Value("Format('%8.2n', [1234.5])"), "1.234,50");
    EXPECT_EQ(Value("StrToFloat('2,5') * 2"), "5");
}

TEST(FunctionTable, EveryEntryHasACategoryADescriptionAndAnImplementation) {
    const FunctionTable& t = StandardFunctions();
    EXPECT_GE(t.All().size(), 50);
    for (const FunctionInfo& f : t.All()) {
        EXPECT_FALSE(f.Category.isEmpty()) << f.Name.toStdString();
        EXPECT_FALSE(f.Description.isEmpty()) << f.Name.toStdString();
        EXPECT_TRUE(f.Impl) << f.Name.toStdString();
        // Comparing addresses proves that lookup ignores case and returns the table's own entry.
        // Two entries whose names differ only in case would fail here, since one lookup can't
        // yield both.
        EXPECT_EQ(t.Find(f.Name.toLower()), &f);
    }
    EXPECT_EQ(t.Find(u"formatdatetime")->MaxArgs, 2);
    EXPECT_EQ(t.Find(u"StringReplace")->MinArgs, 3);
    EXPECT_EQ(t.Find(u"NoExiste"), nullptr);
    // A name with a letter outside ASCII must give a null result like any other unknown name.
    EXPECT_EQ(t.Find(u"Año"), nullptr);
}

// The same names serve two purposes, told apart by their arguments. Max(4, 1.5) compares two
// values, while MAX(<Line#>, MasterData1) names a band and takes the largest line number over its
// rows. The entities in the layout stand for quotes and angle brackets, which would otherwise
// break the XML attribute.
TEST(StandardFunctionsInALayout, MinAndMaxOfTwoValuesAreFunctionsWhereTotalsNameABand) {
    GuiApp app;
    Report r;
    r.LoadFromString(QStringLiteral(
        "<TfrxReport><TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\">"
        "<TfrxMasterData Name=\"MasterData1\" Height=\"20\" Top=\"10\" Width=\"700\" RowCount=\"3\">"
        "<TfrxMemoView Name=\"Memo1\" Width=\"300\" Height=\"18\" Text=\"[Min(2, 3)] [Max(4, 1.5)] "
        "[FormatDateTime('d &#34;de&#34; mmmm', EncodeDate(2027, 1, 3))]\"/></TfrxMasterData>"
        "<TfrxReportSummary Name=\"S\" Top=\"40\" Height=\"20\" Width=\"700\"><TfrxMemoView Name=\"Memo2\" "
        "Width=\"300\" Height=\"18\" Text=\"[MAX(&#60;Line#&#62;, MasterData1)]\"/></TfrxReportSummary>"
        "</TfrxReportPage></TfrxReport>"));
    const PreparedReport& p = r.Prepare();
    // Stops the test before pages[0] is read if no page was produced.
    ASSERT_EQ(p.pages.size(), 1);
    QStringList texts;
    for (const PreparedObject& o : p.pages[0].objects)
        texts.append(o.text);
    EXPECT_EQ(texts.value(0), "2 4 3 de enero");
    // The summary comes after the data band, so its text is last; three rows give a maximum of 3.
    EXPECT_EQ(texts.last(), "3");
}

TEST(StandardFunctionsInALayout, AnErrorNamesTheFunctionTheObjectAndTheLine) {
    GuiApp app;
    Report r;
    r.LoadFromString(QStringLiteral(
        "<TfrxReport><TfrxReportPage Name=\"Page1\" PaperWidth=\"210\" PaperHeight=\"297\">"
        "<TfrxMasterData Name=\"MasterData1\" Height=\"20\" Top=\"10\" Width=\"700\" RowCount=\"1\">"
        "<TfrxMemoView Name=\"Importe\" Width=\"300\" Height=\"18\" "
        "Text=\"Total:&#13;&#10;[StrToInt('doce')]\"/>"
        "</TfrxMasterData></TfrxReportPage></TfrxReport>"));
    try {
        r.Prepare();
        ADD_FAILURE() << "no error";
    } catch (const EReportError& e) {
        EXPECT_EQ(e.Message(),
                  "Importe: La función 'StrToInt', línea 2: 'doce' no es un número entero válido");
    }
}
