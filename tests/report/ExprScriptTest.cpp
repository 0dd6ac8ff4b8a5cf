/*
 * Checks the expression evaluator, the text templates and the script runner of the report library
 * against an in-memory host. An expression is parsed into a tree first, then evaluated with a
 * Scope that answers for names, fields, calls and properties. Scripts use the same host in both
 * directions: their conditions read its variables and their assignments land in its property map,
 * where the tests look for results. Parsing and running are separate steps, so one parsed script
 * can run repeatedly while the host keeps its state between runs.
 */
#include "platform/report/Expr.h"
#include "platform/report/ReportError.h"
#include "platform/report/Script.h"

#include <QHash>
#include <gtest/gtest.h>

using namespace report;

namespace {

struct Scope : ScriptHost {
    // N is present but null, so looking it up succeeds, while a name missing from the map throws.
    // The null cases below depend on that difference.
    QHash<QString, QVariant> vars{{"A", 2}, {"B", 3.5}, {"S", QStringLiteral("x")}, {"N", QVariant()}};
    QHash<QString, QVariant> props;
    QStringList calls;
    QVariant Identifier(const QString& name) override {
        if (!vars.contains(name)) throw EReportError("no " + name);
        return vars.value(name);
    }
    QVariant Field(const QString& ds, const QString& f) override { return ds + "." + f; }
    QVariant Call(const QString& name, const QVariantList& args) override {
        calls.append(name);
        // Returning the argument count lets a test see how many arguments arrived without needing
        // a real function.
        return args.size();
    }
    QVariant Property(const QString& o, const QStringList& p) override {
        // Reads the same dotted key that Assign writes, such as "Memo1.Text"; a key never assigned
        // gives an invalid QVariant.
        return props.value(o + "." + p.join('.'));
    }
    void Assign(const QStringList& target, const QVariant& value, int) override {
        props[target.join('.')] = value;
    }
};

QVariant Eval(const QString& text, Scope& s) {
    return Evaluate(*ParseExpression(text), s);
}

} // namespace

// Division with / gives 3.5 for 7 and 2, while div truncates to 3. Null spreads through arithmetic
// (N + 1 is null), yet comparisons with it still yield a Boolean: N = Null is true and N > 1 is
// false.
TEST(Expressions, EvaluateWithPascalRules) {
    struct Case {
        const char* text;
        QVariant expected;
    } cases[] = {
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"7 div 2", 3},
        {"7 mod 2", 1},
        {"7 / 2", 3.5},
        {"A * B", 7.0},
        {"-A + 1", -1},
        {"'a' + 'b'", QStringLiteral("ab")},
        {"'it''s'", QStringLiteral("it's")},
        {"S + 'y'", QStringLiteral("xy")},
        {"'Página ' + 1", QStringLiteral("Página 1")},
        {"1 < 2", true},
        {"A = 2", true},
        {"A <> 2", false},
        {"N = Null", true},
        {"N <> Null", false},
        {"A <> Null", true},
        {"N > 1", false},
        {"not (1 > 2)", true},
        {"(A = 2) and (B > 3)", true},
        {"N + 1", QVariant()},
        {"<Q.\"F\">", QStringLiteral("Q.F")},
        {"Q.\"F\"", QStringLiteral("Q.F")},
        {"<A>", 2},
        {"1.5 * 2", 3.0},
        {"#65#66", QStringLiteral("AB")},
    };
    for (const Case& c : cases) {
        // A fresh host for each case keeps one row from affecting the next.
        Scope s;
        const QVariant v = Eval(QString::fromUtf8(c.text), s);
        EXPECT_EQ(v, c.expected) << c.text << " gave " << v.toString().toStdString();
    }
}

TEST(Expressions, CallsPassEvaluatedArguments) {
    Scope s;
    EXPECT_EQ(Eval("F(1, 'a', A + 1)", s), 3);
    EXPECT_EQ(Eval("G()", s), 0);
    EXPECT_EQ(s.calls, (QStringList{"F", "G"}));
}

TEST(Expressions, MalformedTextIsRefused) {
    for (const char* bad : {"1 +", "(1", "'open", "F(1,", "1 2", "begin"}) {
        Scope s;
        EXPECT_THROW(Eval(bad, s), EReportError) << bad;
    }
}

TEST(Expressions, VariantConversionsFollowThePlatform) {
    // The cast brings the result to double, so it can match a double literal exactly even if the
    // function returns a wider type.
    EXPECT_EQ(double(VarToExtended(QStringLiteral("123.45"))), 123.45);
    EXPECT_EQ(double(VarToExtended(7)), 7.0);
    try {
        VarToExtended(QStringLiteral("abc"));
        FAIL();
    } catch (const morvik::EConvertError& e) {
        EXPECT_EQ(e.Message(), "Could not convert variant of type (String) into type (Double)");
    }
    EXPECT_THROW(VarToExtended(QVariant()), morvik::EConvertError);
    EXPECT_EQ(VarToStr(QVariant()), "");
    EXPECT_EQ(VarToStr(900123456.0), "900123456");
}

TEST(TextTemplates, SplitLiteralsAndBracketedExpressions) {
    const TextTemplate t =
        TextTemplate::Parse(QStringLiteral("NIT: [Q.\"NIT\"] - [IIF(A > 1, '[x]', 'y')] [open"));
    // The five parts alternate: "NIT: ", the field, " - ", the IIF call, and the unclosed tail.
    // ASSERT stops here on a wrong count, before the indexing below.
    ASSERT_EQ(t.parts.size(), 5);
    EXPECT_EQ(t.parts[0].literal, "NIT: ");
    EXPECT_EQ(t.parts[1].source, "Q.\"NIT\"");
    // The ] inside the quoted '[x]' doesn't end the expression; only the one after the closing
    // parenthesis does.
    EXPECT_EQ(t.parts[3].source, "IIF(A > 1, '[x]', 'y')");
    EXPECT_EQ(t.parts[4].literal, " [open"); // an unclosed bracket is text
    EXPECT_TRUE(TextTemplate::Parse(QStringLiteral("plain")).constant);
}

TEST(Script, RunsProceduresWithIfElseAndAssignments) {
    const Script sc = Script::Parse({"procedure P(Sender: TfrxComponent);", "var x: Integer;", "begin",
                                     "  if <A> > 1 then", "    Chk.Checked := True", "  else",
                                     "    Chk.Checked := False;", "  begin Memo1.Text := 'v' + S; end;",
                                     "end;", "", "begin", "  Memo2.Visible := False;", "end."});
    Scope s;
    sc.RunMain(s);
    EXPECT_EQ(s.props.value("Memo2.Visible"), false);
    sc.RunProcedure("p", s); // names are case-insensitive
    EXPECT_EQ(s.props.value("Chk.Checked"), true);
    EXPECT_EQ(s.props.value("Memo1.Text"), "vx");
    // With A at 0 the condition fails, so the second run must overwrite the True left by the
    // first.
    s.vars["A"] = 0;
    sc.RunProcedure("P", s);
    EXPECT_EQ(s.props.value("Chk.Checked"), false);
    EXPECT_THROW(sc.RunProcedure("Q", s), EReportError);
}

TEST(Script, TextOutsideTheSubsetIsRefusedNamingTheLine) {
    struct Case {
        QStringList lines;
        // Lines count from 1 and blank ones count too, which is why the for loop after an empty
        // line is reported at 3.
        const char* line;
    } cases[] = {
        {{"begin", "  try Memo1.Text := 'a'; except end;", "end."}, "línea 2"},
        {{"begin", "  x := 1;", "end."}, "línea 2"},
        {{"begin", "", "  for i := 1 to 2 do x := 1;", "end."}, "línea 3"},
        {{"begin", "  ShowMessage('x');", "end."}, "línea 2"},
        {{"begin", "  x := ;", "end."}, "línea 2"},
        {{"begin", "end"}, "línea 2"},
        {{"procedure P;", "begin", "  case x of 1: ; end;", "end;", "begin end."}, "línea 3"},
    };
    for (const Case& c : cases) {
        try {
            Script::Parse(c.lines);
            ADD_FAILURE() << c.lines.join(" | ").toStdString();
        } catch (const EReportError& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.line))) << e.Message().toStdString();
        }
    }
    EXPECT_TRUE(Script::Parse({"begin", "", "end."}).Empty());
}
