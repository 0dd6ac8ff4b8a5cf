/*
 * Turns Pascal-style expression text into values in three stages: Tokenize cuts it into tokens,
 * Parser builds a tree of ExprNode by recursive descent, and Evaluate walks that tree against an
 * ExprScope, which supplies variables, fields and the calls that are no standard function.
 * Standard functions are bound by name while parsing; other names wait for the scope. Evaluation
 * charges the scope a step per node and more for long texts. The variant helpers hold the
 * conversion rules the operators share, and TextTemplate::Parse finds bracketed expressions inside
 * plain text.
 */
#include "platform/report/Expr.h"

#include "platform/report/Aggregates.h"
#include "platform/report/Functions.h"
#include "platform/report/ReportError.h"
#include "platform/rt/FormatSettings.h"

#include <QDateTime>
#include <QLocale>
#include <charconv>
#include <climits>
#include <cmath>

namespace report {

namespace {

bool IsIdentStart(QChar c) {
    return c.isLetter() || c == QLatin1Char('_');
}
bool IsIdentChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// `<Q."F">` or `<Var>` at i (pointing at '<'): the length of the reference, 0 when it is an operator.
int RefLength(const QString& s, int i) {
    int j = i + 1;
    // A name or a quote must follow directly, so `<=`, `<>` and the `<` of `a<5` are operators at
    // once.
    if (j >= s.size() || !(IsIdentStart(s[j]) || s[j] == QLatin1Char('"'))) return 0;
    bool quoted = false;
    // Outside quotes a space, a round bracket or a second '<' shows a comparison: in `a<b and c>d`
    // the space after b ends the search. Without any of these, `a<b>c` does read as a reference.
    for (; j < s.size(); ++j) {
        const QChar c = s[j];
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && c == QLatin1Char('>'))
            return j - i + 1;
        else if (!quoted &&
                 (c.isSpace() || c == QLatin1Char('<') || c == QLatin1Char('(') || c == QLatin1Char(')')))
            return 0;
        else if (c == QLatin1Char('\n'))
            return 0;
    }
    return 0;
}

} // namespace

// Each round either skips blanks or a comment and starts again, or appends one token. Parser
// relies on the End token appended last, since it looks at the current token without a bounds
// check. Unclosed comments and texts and unexpected characters throw EReportError with the line
// reached.
std::vector<Token> Tokenize(const QString& s, int firstLine) {
    std::vector<Token> out;
    int line = firstLine;
    int i = 0;
    const int n = int(s.size());
    auto err = [&](const QString& what) {
        throw EReportError(QStringLiteral("Error de sintaxis en la línea %1: %2").arg(line).arg(what));
    };
    while (i < n) {
        const QChar c = s[i];
        if (c == QLatin1Char('\n')) {
            ++line;
            ++i;
            continue;
        }
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('/')) {
            // Stops on the line break and leaves it there, so that the branch above counts the
            // line.
            while (i < n && s[i] != QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('{')) {
            const int e = int(s.indexOf(QLatin1Char('}'), i));
            if (e < 0) err(QStringLiteral("comentario sin cerrar"));
            // Line breaks inside the comment count too, or later errors would name too low a line.
            line += int(s.mid(i, e - i).count(QLatin1Char('\n')));
            i = e + 1;
            continue;
        }
        if (c == QLatin1Char('(') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
            const int e = int(s.indexOf(QLatin1String("*)"), i + 2));
            if (e < 0) err(QStringLiteral("comentario sin cerrar"));
            line += int(s.mid(i, e - i).count(QLatin1Char('\n')));
            i = e + 2;
            continue;
        }
        Token t;
        t.line = line;
        if (IsIdentStart(c)) {
            int j = i + 1;
            while (j < n && IsIdentChar(s[j]))
                ++j;
            if (j < n && s[j] == QLatin1Char('#')) ++j; // PAGE#, LINE#
            t.kind = Token::Ident;
            t.text = s.mid(i, j - i);
            i = j;
        } else if (c.isDigit()) {
            int j = i;
            while (j < n && s[j].isDigit())
                ++j;
            // The point belongs to the number only when a digit follows: `1.5` is one token, while
            // `1..5` gives 1, two points and 5.
            if (j + 1 < n && s[j] == QLatin1Char('.') && s[j + 1].isDigit()) {
                ++j;
                while (j < n && s[j].isDigit())
                    ++j;
            }
            // The exponent is tried with k and accepted only with a digit in it, so `2e+x` gives
            // the number 2 and leaves `e` as a name.
            if (j < n && (s[j] == QLatin1Char('e') || s[j] == QLatin1Char('E'))) {
                int k = j + 1;
                if (k < n && (s[k] == QLatin1Char('+') || s[k] == QLatin1Char('-'))) ++k;
                if (k < n && s[k].isDigit()) {
                    while (k < n && s[k].isDigit())
                        ++k;
                    j = k;
                }
            }
            t.kind = Token::Number;
            t.text = s.mid(i, j - i);
            i = j;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('#')) {
            // Pascal strings: 'it''s' and character codes #13#10, adjacent parts joined.
            QString v;
            // Goes on while the parts touch, so 'a'#13'b' is one token of three characters; a
            // blank between them would start a new token.
            while (i < n && (s[i] == QLatin1Char('\'') || s[i] == QLatin1Char('#'))) {
                if (s[i] == QLatin1Char('#')) {
                    int j = i + 1;
                    while (j < n && s[j].isDigit())
                        ++j;
                    if (j == i + 1) err(QStringLiteral("código de carácter no válido"));
                    v += QChar(s.mid(i + 1, j - i - 1).toInt());
                    i = j;
                    continue;
                }
                int j = i + 1;
                for (;;) {
                    if (j >= n || s[j] == QLatin1Char('\n')) err(QStringLiteral("texto sin cerrar"));
                    if (s[j] == QLatin1Char('\'')) {
                        if (j + 1 < n && s[j + 1] == QLatin1Char('\'')) {
                            v += QLatin1Char('\'');
                            j += 2;
                            continue;
                        }
                        break;
                    }
                    v += s[j++];
                }
                i = j + 1;
            }
            t.kind = Token::String;
            t.text = v;
        } else if (c == QLatin1Char('"')) {
            // Double quotes have no escape: the name runs to the next quote. It becomes a String
            // token, which is how Primary and Reference recognise a quoted field name after a
            // point.
            const int e = int(s.indexOf(QLatin1Char('"'), i + 1));
            if (e < 0) err(QStringLiteral("nombre de campo sin cerrar"));
            t.kind = Token::String;
            t.text = s.mid(i + 1, e - i - 1);
            i = e + 1;
        } else if (c == QLatin1Char('<') && RefLength(s, i) > 0) {
            // The length includes both angle brackets: `<Q."F">` has 7, so the text is the 5
            // characters between them.
            const int len = RefLength(s, i);
            t.kind = Token::Ref;
            t.text = s.mid(i + 1, len - 2);
            i += len;
        } else {
            static const char* two[] = {":=", "<>", "<=", ">="};
            t.kind = Token::Op;
            bool done = false;
            // Two-character operators are tried first, or `<=` would be cut into `<` and `=`.
            for (const char* op : two)
                if (s.mid(i, 2) == QLatin1String(op)) {
                    t.text = QLatin1String(op);
                    i += 2;
                    done = true;
                    break;
                }
            if (!done) {
                if (!QStringLiteral("=<>+-*/(),.;[]:").contains(c))
                    err(QStringLiteral("carácter inesperado '%1'").arg(c));
                t.text = c;
                ++i;
            }
        }
        out.push_back(std::move(t));
    }
    // Carries the last line reached, so that an expression that breaks off is reported there.
    Token end;
    end.line = line;
    out.push_back(end);
    return out;
}

// One node of a parsed expression; kind decides which members count. Field keeps the data set in
// name and the field in path[0], Property keeps the rest of the dotted name in path, and Chain has
// one more entry in args than in ops, with ops[i - 1] standing before args[i]. Operators are
// stored in lower case, since the evaluator compares them exactly.
struct ExprNode {
    // Chain: operands of one precedence level joined left to right by `ops`, so that a long sum
    // is a flat list rather than a tree as deep as it is long.
    enum Kind { Literal, Ident, Field, Property, Call, Unary, Binary, Chain, Array };
    Kind kind = Literal;
    QVariant value;
    QString name, op;
    QStringList path, ops;
    std::vector<ExprPtr> args;
    int line = 0;                     // of a call
    const FunctionInfo* fn = nullptr; // the standard function a call names
};

namespace {

// Only operators and names can match, so a quoted 'and' is not taken for the operator.
bool Is(const Token& t, const char* text) {
    return (t.kind == Token::Op || t.kind == Token::Ident) &&
           t.text.compare(QLatin1String(text), Qt::CaseInsensitive) == 0;
}

// Primary refuses these words as values, so a keyword where an operand should stand is an error
// and not a variable called `then`.
bool IsReserved(const QString& w) {
    static const QStringList words{"begin", "end", "if",        "then",     "else", "do",
                                   "while", "for", "to",        "of",       "case", "repeat",
                                   "until", "var", "procedure", "function", "with"};
    return words.contains(w.toLower());
}

// One method per precedence level, loosest first: Expression takes comparisons, Simple takes + -
// or xor, Term takes * / div mod and, Factor takes signs and not, Primary takes operands. It holds
// references to the token list and the position, so both must outlive it.
class Parser {
public:
    Parser(const std::vector<Token>& t, size_t& pos) : m_t(t), m_pos(pos) {}

    // Parentheses, signs and calls nest; past this depth the text is no expression a layout
    // needs, and the recursive parser and evaluator would run out of stack.
    static constexpr int kMaxDepth = 256;

    // Takes at most one comparison, and `and` binds tighter than `=`, as in Pascal. `a = 1 and b =
    // 2` reads as a = (1 and b) and stops before the second `=`; the usual meaning needs `(a = 1)
    // and (b = 2)`.
    ExprPtr Expression() {
        ExprPtr left = Simple();
        const Token& t = Peek();
        if (t.kind == Token::Op && (t.text == "=" || t.text == "<>" || t.text == "<" || t.text == ">" ||
                                    t.text == "<=" || t.text == ">=")) {
            const QString op = Take().text;
            left = Bin(op, left, Simple());
        }
        return left;
    }

private:
    // Counts one level for as long as the object lives, so the depth drops again on each return
    // path. When the constructor throws, the destructor does not run and the count stays raised,
    // but the exception ends this parse anyway.
    struct Nest {
        explicit Nest(Parser& p) : m_p(p) {
            if (++m_p.m_depth > kMaxDepth)
                m_p.Fail(QStringLiteral("demasiados niveles anidados (más de %1)").arg(kMaxDepth));
        }
        ~Nest() { --m_p.m_depth; }
        Parser& m_p;
    };

    const Token& Peek() const { return m_t[m_pos]; }
    // Never moves past the last token: once End is current, Take returns it again and again, and
    // Peek stays in range.
    const Token& Take() { return m_t[m_pos < m_t.size() - 1 ? m_pos++ : m_pos]; }
    // Names the current token, not the last one taken, so a caller that wants the wrong token in
    // the message must fail before taking it.
    [[noreturn]] void Fail(const QString& what) const {
        const Token& t = Peek();
        throw EReportError(
            QStringLiteral("Error en la expresión, línea %1: %2%3")
                .arg(t.line)
                .arg(what)
                .arg(t.kind == Token::End ? QString() : QStringLiteral(" cerca de '%1'").arg(t.text)));
    }
    static ExprPtr Bin(const QString& op, ExprPtr a, ExprPtr b) {
        auto n = std::make_shared<ExprNode>();
        n->kind = ExprNode::Binary;
        n->op = op.toLower();
        n->args = {std::move(a), std::move(b)};
        return n;
    }

    // Empties rest and ops into the node. Without operators the first operand comes back
    // unwrapped, so a lone value adds no level; `1+2-3` gives args 1, 2, 3 and ops +, -.
    static ExprPtr Chain(ExprPtr first, std::vector<ExprPtr>& rest, QStringList& ops) {
        if (rest.empty()) return first;
        auto n = std::make_shared<ExprNode>();
        n->kind = ExprNode::Chain;
        n->args.reserve(rest.size() + 1);
        n->args.push_back(std::move(first));
        for (ExprPtr& e : rest)
            n->args.push_back(std::move(e));
        n->ops = std::move(ops);
        return n;
    }

    ExprPtr Simple() {
        ExprPtr first = Term();
        std::vector<ExprPtr> rest;
        QStringList ops;
        for (;;) {
            const Token& t = Peek();
            if (!(Is(t, "+") || Is(t, "-") || Is(t, "or") || Is(t, "xor"))) break;
            ops.append(Take().text.toLower());
            rest.push_back(Term());
        }
        return Chain(std::move(first), rest, ops);
    }

    ExprPtr Term() {
        ExprPtr first = Factor();
        std::vector<ExprPtr> rest;
        QStringList ops;
        for (;;) {
            const Token& t = Peek();
            if (!(Is(t, "*") || Is(t, "/") || Is(t, "div") || Is(t, "mod") || Is(t, "and"))) break;
            ops.append(Take().text.toLower());
            rest.push_back(Factor());
        }
        return Chain(std::move(first), rest, ops);
    }

    // Signs and `not` apply to the next factor only: `-a*b` is (-a)*b and `not a = b` is (not a) =
    // b. Each one recurses, so a run such as `---a` counts against the nesting limit too.
    ExprPtr Factor() {
        const Token& t = Peek();
        if (Is(t, "not") || Is(t, "-") || Is(t, "+")) {
            const Nest nest(*this);
            auto n = std::make_shared<ExprNode>();
            n->kind = ExprNode::Unary;
            n->op = Take().text.toLower();
            n->args = {Factor()};
            return n;
        }
        return Primary();
    }

    // Reports a wrong argument count while parsing, before any value is read.
    void CheckArity(const FunctionInfo& f, int argc) const {
        if (argc >= f.MinArgs && argc <= f.MaxArgs) return;
        const QString expected = f.MinArgs == f.MaxArgs
                                     ? QString::number(f.MaxArgs)
                                     : QStringLiteral("de %1 a %2").arg(f.MinArgs).arg(f.MaxArgs);
        Fail(QStringLiteral("la función '%1' espera %2 argumento(s) y recibe %3 (%4)")
                 .arg(f.Name, expected)
                 .arg(argc)
                 .arg(f.Declaration));
    }

    static ExprPtr Lit(QVariant v) {
        auto n = std::make_shared<ExprNode>();
        n->kind = ExprNode::Literal;
        n->value = std::move(v);
        return n;
    }

    ExprPtr Reference(const Token& t) {
        // <Var> or <DataSet."Field">
        const std::vector<Token> inner = Tokenize(t.text, t.line);
        // The counts include the End token: 2 is a lone name, 4 is name, point and field. The
        // field may be quoted or plain, so `<Q.F>` and `<Q."F">` give the same node.
        if (inner.size() == 2 && inner[0].kind == Token::Ident) {
            auto n = std::make_shared<ExprNode>();
            n->kind = ExprNode::Ident;
            n->name = inner[0].text;
            return n;
        }
        if (inner.size() == 4 && inner[0].kind == Token::Ident && Is(inner[1], ".") &&
            (inner[2].kind == Token::String || inner[2].kind == Token::Ident)) {
            auto n = std::make_shared<ExprNode>();
            n->kind = ExprNode::Field;
            n->name = inner[0].text;
            n->path = {inner[2].text};
            return n;
        }
        Fail(QStringLiteral("referencia no válida <%1>").arg(t.text));
    }

    ExprPtr Primary() {
        const Token t = Peek();
        switch (t.kind) {
        case Token::Number: {
            Take();
            bool ok = false;
            const qlonglong i = t.text.toLongLong(&ok);
            // Whole numbers become int where they fit and 64-bit otherwise: 5 is an int,
            // 3000000000 a qlonglong. A point, an exponent or more than 64 bits makes toLongLong
            // fail, and the same text is read as a double.
            if (ok) return Lit(i >= INT_MIN && i <= INT_MAX ? QVariant(int(i)) : QVariant(i));
            return Lit(t.text.toDouble());
        }
        case Token::String:
            Take();
            return Lit(t.text);
        case Token::Ref:
            Take();
            return Reference(t);
        case Token::Op:
            if (t.text == "[") { // a set or an open array: [rfReplaceAll], Format('%d', [1])
                const Nest nest(*this);
                Take();
                auto n = std::make_shared<ExprNode>();
                n->kind = ExprNode::Array;
                // Tested first so that `[]` gives an empty list. After a comma an expression is
                // required, so `[1,]` fails.
                if (!Is(Peek(), "]")) {
                    for (;;) {
                        n->args.push_back(Expression());
                        if (!Is(Peek(), ",")) break;
                        Take();
                    }
                }
                if (!Is(Peek(), "]")) Fail(QStringLiteral("se esperaba ']'"));
                Take();
                return n;
            }
            if (t.text == "(") {
                const Nest nest(*this);
                Take();
                ExprPtr e = Expression();
                if (!Is(Peek(), ")")) Fail(QStringLiteral("se esperaba ')'"));
                Take();
                return e;
            }
            Fail(QStringLiteral("se esperaba un valor"));
        // The order of these tests decides what a name means: reserved word, constant, call with
        // brackets, function usable without them, replace flag, dotted name, and only then an
        // identifier left to the scope. A variable that shares a name with an earlier case is
        // reached as `<name>`, since Reference makes an Ident node directly.
        case Token::Ident: {
            if (IsReserved(t.text)) Fail(QStringLiteral("se esperaba un valor"));
            Take();
            const QString low = t.text.toLower();
            if (low == "true") return Lit(true);
            if (low == "false") return Lit(false);
            if (low == "null" || low == "nil") return Lit(QVariant());
            if (Is(Peek(), "(")) {
                const Nest nest(*this);
                Take();
                auto n = std::make_shared<ExprNode>();
                n->kind = ExprNode::Call;
                n->name = t.text;
                n->line = t.line;
                if (!Is(Peek(), ")")) {
                    for (;;) {
                        n->args.push_back(Expression());
                        if (Is(Peek(), ",")) {
                            Take();
                            continue;
                        }
                        break;
                    }
                }
                if (!Is(Peek(), ")")) Fail(QStringLiteral("se esperaba ')'"));
                // A null fn is no error here, because Evaluate then hands the name to the scope's
                // Call.
                n->fn = StandardFunctions().Find(n->name);
                // MIN and MAX are also totals, whose arguments the engine checks.
                if (n->fn && !IsAggregate(n->name)) CheckArity(*n->fn, int(n->args.size()));
                Take();
                return n;
            }
            // Functions marked Bare may stand without brackets. The node has no arguments, and
            // their count is not checked until CallStandard runs.
            if (const FunctionInfo* fn = StandardFunctions().Find(t.text); fn && fn->Bare) {
                auto n = std::make_shared<ExprNode>();
                n->kind = ExprNode::Call;
                n->name = t.text;
                n->line = t.line;
                n->fn = fn;
                return n;
            }
            // These flags turn into plain integers, so `[rfReplaceAll, rfIgnoreCase]` evaluates to
            // the list 1, 2.
            if (low == "rfreplaceall") return Lit(1);
            if (low == "rfignorecase") return Lit(2);
            if (Is(Peek(), ".")) {
                auto n = std::make_shared<ExprNode>();
                n->name = t.text;
                Take();
                // A quoted name after the point makes a Field and ends the reference. A plain name
                // makes a Property, which may go on: `A.B.C` gives name A and path B, C.
                if (Peek().kind == Token::String) {
                    n->kind = ExprNode::Field;
                    n->path = {Take().text};
                    return n;
                }
                n->kind = ExprNode::Property;
                for (;;) {
                    if (Peek().kind != Token::Ident) Fail(QStringLiteral("se esperaba un nombre"));
                    n->path.append(Take().text);
                    if (!Is(Peek(), ".")) break;
                    Take();
                }
                return n;
            }
            auto n = std::make_shared<ExprNode>();
            n->kind = ExprNode::Ident;
            n->name = t.text;
            return n;
        }
        case Token::End:
            Fail(QStringLiteral("falta un valor"));
        }
        Fail(QStringLiteral("se esperaba un valor"));
    }

    const std::vector<Token>& m_t;
    size_t& m_pos;
    int m_depth = 0;
};

QString TypeName(const QVariant& v) {
    if (VarIsNull(v)) return QStringLiteral("Null");
    switch (v.typeId()) {
    case QMetaType::QString:
        return QStringLiteral("String");
    case QMetaType::Bool:
        return QStringLiteral("Boolean");
    case QMetaType::Int:
        return QStringLiteral("Integer");
    case QMetaType::LongLong:
        return QStringLiteral("Int64");
    case QMetaType::Double:
        return QStringLiteral("Double");
    case QMetaType::QDateTime:
        return QStringLiteral("Date");
    default:
        return QStringLiteral("Array Byte");
    }
}

[[noreturn]] void ConvertError(const QVariant& v, const char* to) {
    throw morvik::EConvertError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                                    .arg(TypeName(v), QLatin1String(to)));
}

// Bool counts as an integer here, unlike in VarIsNumber, so it can take part in arithmetic, where
// ToInt turns True into -1.
bool IsInt(const QVariant& v) {
    return v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Bool;
}
bool IsNum(const QVariant& v) {
    return IsInt(v) || v.typeId() == QMetaType::Double;
}

// Rounds to the nearest integer, halves away from zero: 2.5 gives 3 and -2.5 gives -3. Text is
// read as a number first; Null and text that is no number throw EConvertError.
qlonglong ToInt(const QVariant& v) {
    if (v.typeId() == QMetaType::Bool) return v.toBool() ? -1 : 0;
    if (IsInt(v)) return v.toLongLong();
    const double d = std::round(double(VarToExtended(v)));
    // Negated so that NaN fails as well. The bound stays a little inside the 64-bit range of about
    // 9.22e18, because casting a double beyond that range is undefined.
    if (!(d >= -9.2e18 && d <= 9.2e18))
        throw morvik::EConvertError(
            QStringLiteral("Valor fuera del rango de los enteros: %1").arg(double(d)));
    return qlonglong(d);
}

// ApplyBinary sorts out Null before calling this. One numeric side is enough for a numeric
// comparison: `'10' > 9` holds, `5 = 'abc'` throws EConvertError, and a date against a number
// compares as days. Two texts compare as text with case counting, so '10' comes before '9'.
int Compare(const QVariant& a, const QVariant& b) {
    if (IsNum(a) && IsNum(b)) {
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.typeId() == QMetaType::QDateTime && b.typeId() == QMetaType::QDateTime)
        return a.toDateTime() < b.toDateTime() ? -1 : (a.toDateTime() > b.toDateTime() ? 1 : 0);
    if (IsNum(a) || IsNum(b)) {
        const double x = double(VarToExtended(a)), y = double(VarToExtended(b));
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return QString::compare(VarToStr(a), VarToStr(b));
}

} // namespace

// Leaves pos at the first token that is not part of the expression and does not complain about it,
// so a caller with a longer token list can go on from there.
ExprPtr ParseExpression(const std::vector<Token>& tokens, size_t& pos) {
    return Parser(tokens, pos).Expression();
}

// Unary, Binary, Chain and Array all show as Operator.
NodeKind KindOf(const ExprNode& n) {
    switch (n.kind) {
    case ExprNode::Literal:
        return NodeKind::Literal;
    case ExprNode::Ident:
        return NodeKind::Identifier;
    case ExprNode::Field:
        return NodeKind::Field;
    case ExprNode::Property:
        return NodeKind::Property;
    case ExprNode::Call:
        return NodeKind::Call;
    default:
        return NodeKind::Operator;
    }
}

// A Field yields its data set, not the field; a Property or an operator yields an empty string.
QString NameOf(const ExprNode& n) {
    return n.kind == ExprNode::Ident || n.kind == ExprNode::Call || n.kind == ExprNode::Field ? n.name
                                                                                              : QString();
}

const std::vector<ExprPtr>& ArgsOf(const ExprNode& n) {
    return n.args;
}

// An invalid QVariant can mean a `null` literal or a node that is no literal; KindOf tells the two
// apart.
QVariant LiteralOf(const ExprNode& n) {
    return n.kind == ExprNode::Literal ? n.value : QVariant();
}

// Visits a node before its arguments. The recursion goes as deep as the tree, which the parser's
// nesting limit and the flat Chain nodes keep low.
void ForEachNode(const ExprNode& n, const std::function<void(const ExprNode&)>& f) {
    f(n);
    for (const ExprPtr& a : n.args)
        ForEachNode(*a, f);
}

// Passes on the name, argument count and line of each call, including calls inside the arguments
// of others. A function written without brackets is reported with 0 arguments.
void ForEachCall(const ExprNode& n, const std::function<void(const QString&, int, int)>& f) {
    if (n.kind == ExprNode::Call) f(n.name, int(n.args.size()), n.line);
    for (const ExprPtr& a : n.args)
        ForEachCall(*a, f);
}

ExprPtr ParseExpression(const QString& text, int firstLine) {
    const std::vector<Token> tokens = Tokenize(text, firstLine);
    size_t pos = 0;
    ExprPtr e = ParseExpression(tokens, pos);
    // The token overload stops quietly at a leftover token; here the text must be one expression
    // and nothing more, so `1 2` fails on the 2.
    if (tokens[pos].kind != Token::End)
        throw EReportError(
            QStringLiteral("Error en la expresión '%1': sobra '%2'").arg(text, tokens[pos].text));
    return e;
}

bool VarIsNumber(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool VarIsNull(const QVariant& v) {
    return !v.isValid() || v.isNull();
}

long double VarToExtended(const QVariant& v) {
    if (VarIsNull(v)) ConvertError(v, "Double");
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? -1 : 0;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return static_cast<long double>(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return static_cast<long double>(v.toDouble());
    case QMetaType::QDateTime: {
        // Days are counted from this base and the time is a fraction of a day: 1 January 1900 at
        // noon is 2.5.
        const QDateTime base(QDate(1899, 12, 30), QTime(0, 0), v.toDateTime().timeSpec());
        return static_cast<long double>(base.msecsTo(v.toDateTime())) / 86400000.0L;
    }
    case QMetaType::QString: {
        QString s = v.toString().trimmed();
        const QChar dp = morvik::DecimalSeparator();
        // from_chars knows only the point, so the configured separator is replaced first. With a
        // comma set, `1,5` gives 1.5, and `1.5` is read the same.
        if (dp != QLatin1Char('.')) s.replace(dp, QLatin1Char('.'));
        const QByteArray utf8 = s.toUtf8();
        long double d = 0;
        const auto [end, ec] = std::from_chars(utf8.constData(), utf8.constData() + utf8.size(), d);
        // The whole text has to be used up: `12a` throws instead of giving 12. ApplyBinary relies
        // on this to tell numeric text from other text.
        if (s.isEmpty() || ec != std::errc() || end != utf8.constData() + utf8.size())
            ConvertError(v, "Double");
        return d;
    }
    default:
        ConvertError(v, "Double");
    }
}

QString FormatFloatGeneral(double v) {
    return morvik::FloatToStr(static_cast<long double>(v));
}

// Null gives an empty text. A date shows its time only when that is not midnight, so a value at
// 00:00:00 reads as a plain date.
QString VarToStr(const QVariant& v) {
    if (VarIsNull(v)) return QString();
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float:
        return FormatFloatGeneral(v.toDouble());
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        const QString date = dt.date().toString(morvik::ShortDateFormat());
        return dt.time() == QTime(0, 0)
                   ? date
                   : date + QLatin1Char(' ') + dt.time().toString(QStringLiteral("HH:mm:ss"));
    }
    case QMetaType::QDate:
        return v.toDate().toString(morvik::ShortDateFormat());
    case QMetaType::QTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::QByteArray:
        return QString::fromUtf8(v.toByteArray());
    default:
        return v.toString();
    }
}

// Rounds as ToInt does and throws when the result does not fit 32 bits, rather than cutting it
// off.
int VarToInt(const QVariant& v) {
    const qlonglong i = ToInt(v);
    if (i < INT_MIN || i > INT_MAX)
        throw morvik::EConvertError(QStringLiteral("Valor fuera del rango de los enteros: %1").arg(i));
    return int(i);
}

// Null counts as false and a nonzero number as true. Text is accepted only as true or false, in
// either case and with blanks around it, so '1' throws.
bool VarToBool(const QVariant& v) {
    if (VarIsNull(v)) return false;
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    if (IsNum(v)) return v.toDouble() != 0;
    const QString s = v.toString().trimmed();
    if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    ConvertError(v, "Boolean");
}

// Fetches the whole value just to test it. Evaluate goes through this method when a field is
// compared with a `null` literal.
bool ExprScope::FieldIsNull(const QString& dataSet, const QString& field) {
    return VarIsNull(Field(dataSet, field));
}

namespace {
bool IsNullLiteral(const ExprNode& n) {
    return n.kind == ExprNode::Literal && VarIsNull(n.value);
}

// The order of the cases matters: comparisons and logic deal with Null in their own way, and after
// them a Null on either side makes the result Null, so the arithmetic below can count on two set
// operands. op must be in lower case.
QVariant ApplyBinary(const QString& op, const QVariant& a, const QVariant& b) {
    const bool an = VarIsNull(a), bn = VarIsNull(b);
    if (op == QLatin1String("=") || op == QLatin1String("<>")) {
        // Null equals only Null.
        bool eq;
        if (an || bn)
            eq = an && bn;
        else
            eq = Compare(a, b) == 0;
        return op == QLatin1String("=") ? eq : !eq;
    }
    if (op == QLatin1String("<") || op == QLatin1String(">") || op == QLatin1String("<=") ||
        op == QLatin1String(">=")) {
        // Null has no order, so `Null <= Null` is false although `Null = Null` is true.
        if (an || bn) return false;
        const int c = Compare(a, b);
        if (op == QLatin1String("<")) return c < 0;
        if (op == QLatin1String(">")) return c > 0;
        if (op == QLatin1String("<=")) return c <= 0;
        return c >= 0;
    }
    if (op == QLatin1String("and") || op == QLatin1String("or") || op == QLatin1String("xor")) {
        // One Bool side makes the operation logical, with Null as false: `True and Null` is false.
        // Otherwise it works on bits: `6 and 3` gives 2. Both operands have been evaluated by now,
        // so the left side cannot guard the right one.
        if (a.typeId() == QMetaType::Bool || b.typeId() == QMetaType::Bool) {
            const bool x = VarToBool(a), y = VarToBool(b);
            if (op == QLatin1String("and")) return x && y;
            if (op == QLatin1String("or")) return x || y;
            return x != y;
        }
        if (an || bn) return QVariant();
        const qlonglong x = ToInt(a), y = ToInt(b);
        if (op == QLatin1String("and")) return x & y;
        if (op == QLatin1String("or")) return x | y;
        return x ^ y;
    }
    if (an || bn) return QVariant();
    if (op == QLatin1String("+") && (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString)) {
        // Two texts are joined even when both look like numbers: '1'+'2' is '12'. With one text a
        // numeric reading is tried first: '1'+2 is 3, while 'a'+2 falls back to 'a2'.
        if (a.typeId() == b.typeId()) return a.toString() + b.toString();
        try {
            return double(VarToExtended(a) + VarToExtended(b));
        } catch (const morvik::EConvertError&) {
            return VarToStr(a) + VarToStr(b);
        }
    }
    if (op == QLatin1String("div") || op == QLatin1String("mod")) {
        // Operands are rounded first, so `7.5 div 2` is 8 div 2 = 4. The quotient is cut toward
        // zero: -7 div 2 is -3 and -7 mod 2 is -1.
        const qlonglong x = ToInt(a), y = ToInt(b);
        if (y == 0) throw EReportError(QStringLiteral("División por cero"));
        // The lowest 64-bit value divided by -1 has no 64-bit result and can stop the program, so
        // a divisor of -1 never reaches the C++ operators. That one quotient goes on as a double.
        if (y == -1)
            return op == QLatin1String("div") ? (x == LLONG_MIN ? QVariant(-double(x)) : QVariant(-x))
                                              : QVariant(0LL);
        return op == QLatin1String("div") ? x / y : x % y;
    }
    // `/` is left out, so `4/2` takes the float path below and gives a double.
    if (IsInt(a) && IsInt(b) && op != QLatin1String("/")) {
        const qlonglong x = ToInt(a), y = ToInt(b);
        qlonglong r = 0;
        // Past 64 bits the result goes on as a float, as the platform's variants do.
        const bool overflow = op == QLatin1String("+")   ? __builtin_add_overflow(x, y, &r)
                              : op == QLatin1String("-") ? __builtin_sub_overflow(x, y, &r)
                                                         : __builtin_mul_overflow(x, y, &r);
        if (overflow) {
            const double dx = double(x), dy = double(y);
            return op == QLatin1String("+") ? dx + dy : op == QLatin1String("-") ? dx - dy : dx * dy;
        }
        // Back to int where it fits: 2 + 3 stays an int, while 2147483647 + 1 gives a qlonglong.
        if (r >= INT_MIN && r <= INT_MAX) return int(r);
        return r;
    }
    const long double x = VarToExtended(a), y = VarToExtended(b);
    if (op == QLatin1String("+")) return double(x + y);
    if (op == QLatin1String("-")) return double(x - y);
    if (op == QLatin1String("*")) return double(x * y);
    if (y == 0) throw EReportError(QStringLiteral("División por cero"));
    return double(x / y);
}
} // namespace

EvalLimits EvalLimits::FromSettings() {
    EvalLimits l;
    // A setting that is no number, zero, negative or above max gives way to the fallback; it is
    // not cut to the limit.
    const auto read = [](const char* name, qint64 fallback, qint64 max) {
        bool ok = false;
        const qint64 v = qEnvironmentVariable(name).trimmed().toLongLong(&ok);
        return ok && v > 0 && v <= max ? v : fallback;
    };
    l.steps = read("MORVIK_REPORT_STEPS", kDefaultSteps, qint64(1) << 50);
    // The setting is in megabytes and the shift by 20 makes bytes: 512 becomes 536870912. Its cap
    // of 2^20 keeps the shifted value within 64 bits.
    l.memoryBytes = read("MORVIK_REPORT_MEMORY_MB", kDefaultMemoryMb, qint64(1) << 20) << 20;
    return l;
}

void ExprScope::OutOfSteps() {
    throw EReportError(QStringLiteral("La expresión supera el límite de operaciones"));
}

void ExprScope::TextTooLong(qint64 chars) {
    throw EReportError(QStringLiteral("La expresión daría un texto de %1 caracteres, más que el límite de %2")
                           .arg(chars)
                           .arg(maxTextChars));
}

namespace {
qsizetype TextSize(const QVariant& v) {
    // -1 marks a value that is no text, so an empty text keeps its size of 0. The size is read in
    // place, without copying the string.
    return v.typeId() == QMetaType::QString ? static_cast<const QString*>(v.constData())->size() : -1;
}

// Text made costs in proportion to its length, so that no step does unbounded work.
const QVariant& Charge(const QVariant& v, ExprScope& scope) {
    if (const qsizetype size = TextSize(v); size >= 0) {
        if (size > scope.maxTextChars) scope.TextTooLong(size);
        // One step for each full 256 characters: a text of 1000 costs 3, and one shorter than 256
        // adds nothing to the node's own step.
        scope.Spend(size >> 8);
    }
    // Hands back the argument itself, so the result must be used or copied before a temporary
    // passed in goes away.
    return v;
}

QVariant CallStandard(const ExprNode& n, const QVariantList& args, ExprScope& scope) {
    // Needed besides the check in Primary, which leaves out aggregate names and functions written
    // without brackets.
    if (args.size() < n.fn->MinArgs || args.size() > n.fn->MaxArgs)
        throw EReportError(QStringLiteral("La función '%1', línea %2: espera %3 argumento(s) y recibe %4")
                               .arg(n.fn->Name)
                               .arg(n.line)
                               .arg(n.fn->MaxArgs)
                               .arg(args.size()));
    try {
        const QVariant v = n.fn->Impl(FunctionCall{*n.fn, args, scope});
        return Charge(v, scope);
    } catch (const EFunctionError& e) {
        // Adds the function and the line of the call, so that the message leads to its place in
        // the text.
        throw EReportError(
            QStringLiteral("La función '%1', línea %2: %3").arg(n.fn->Name).arg(n.line).arg(e.Message()));
    } catch (const morvik::EConvertError& e) {
        throw EReportError(
            QStringLiteral("La función '%1', línea %2: %3").arg(n.fn->Name).arg(n.line).arg(e.Message()));
    }
}
} // namespace

// Walks the tree depth first. Each node pays its step before any work, so the cost follows the
// nodes visited and not the size of the source; failures leave as exceptions.
QVariant Evaluate(const ExprNode& n, ExprScope& scope) {
    scope.Spend(1);
    switch (n.kind) {
    case ExprNode::Literal:
        return n.value;
    case ExprNode::Ident:
        return scope.Identifier(n.name);
    case ExprNode::Field:
        return scope.Field(n.name, n.path.value(0));
    case ExprNode::Property:
        return scope.Property(n.name, n.path);
    case ExprNode::Call: {
        // Asked before the arguments are evaluated: the scope gets the node itself and may answer
        // in its own way. A value returned here ends the call, even for a standard function.
        if (std::optional<QVariant> v = scope.DeferredCall(n)) return *std::move(v);
        QVariantList args;
        args.reserve(qsizetype(n.args.size()));
        for (const ExprPtr& a : n.args)
            args.append(Evaluate(*a, scope));
        // A function that was found but has no Impl goes to the scope's Call, like an unknown
        // name.
        if (n.fn && n.fn->Impl) return CallStandard(n, args, scope);
        return Charge(scope.Call(n.name, args), scope);
    }
    case ExprNode::Array: {
        QVariantList items;
        items.reserve(qsizetype(n.args.size()));
        for (const ExprPtr& a : n.args)
            items.append(Evaluate(*a, scope));
        return items;
    }
    case ExprNode::Unary: {
        const QVariant a = Evaluate(*n.args[0], scope);
        if (VarIsNull(a)) return QVariant();
        if (n.op == QLatin1String("not")) {
            // Logical for a Bool, on bits for the rest: `not 5` is -6.
            if (a.typeId() == QMetaType::Bool) return !a.toBool();
            return ~ToInt(a);
        }
        if (n.op == QLatin1String("-")) {
            // Negated in 64 bits, so the lowest int has a result too, and an int comes back as a
            // qlonglong. Bool and the lowest 64-bit value, whose negation would not fit, go
            // through a double.
            if (IsInt(a) && a.typeId() != QMetaType::Bool && a.toLongLong() != LLONG_MIN)
                return QVariant(-a.toLongLong());
            return QVariant(-double(VarToExtended(a)));
        }
        return a;
    }
    case ExprNode::Binary: {
        const QString& op = n.op;
        // A field compared with a `null` literal, on either side, only asks FieldIsNull and leaves
        // the field node unevaluated. A variable that happens to hold Null takes the normal way
        // through ApplyBinary.
        if ((op == QLatin1String("=") || op == QLatin1String("<>")) && n.args.size() == 2) {
            const ExprNode& l = *n.args[0];
            const ExprNode& r = *n.args[1];
            const ExprNode* field = l.kind == ExprNode::Field && IsNullLiteral(r)   ? &l
                                    : r.kind == ExprNode::Field && IsNullLiteral(l) ? &r
                                                                                    : nullptr;
            if (field) {
                const bool isNull = scope.FieldIsNull(field->name, field->path.value(0));
                return op == QLatin1String("=") ? isNull : !isNull;
            }
        }
        return Charge(ApplyBinary(op, Evaluate(*n.args[0], scope), Evaluate(*n.args[1], scope)), scope);
    }
    case ExprNode::Chain: {
        // Folds from the left, with ops[i - 1] between the result so far and operand i: `10-4-3`
        // goes 10, 6, 3.
        QVariant acc = Evaluate(*n.args[0], scope);
        for (size_t i = 1; i < n.args.size(); ++i) {
            const QVariant next = Evaluate(*n.args[i], scope);
            // A sum of texts is checked before it is made: doubling a long text is the cheapest
            // way to exhaust memory.
            if (const qsizetype a = TextSize(acc), b = TextSize(next);
                a >= 0 && b >= 0 && qint64(a) + b > scope.maxTextChars)
                scope.TextTooLong(qint64(a) + b);
            acc = ApplyBinary(n.ops[qsizetype(i - 1)], acc, next);
            // Catches what the test above lets through, such as a text joined with a number, and
            // charges each intermediate text, so a long chain pays for the copies it makes.
            Charge(acc, scope);
        }
        return acc;
    }
    }
    return {};
}

// Splits text into literal parts and bracketed expressions in their order: `A[x]B` gives literal
// A, expression x, literal B. Expressions are parsed right away, so a syntax error throws here and
// not when the template is used.
TextTemplate TextTemplate::Parse(const QString& text) {
    TextTemplate t;
    QString literal;
    int i = 0, line = 1, lineCountedTo = 0;
    const int n = int(text.size());
    while (i < n) {
        if (text[i] != QLatin1Char('[')) {
            literal += text[i++];
            continue;
        }
        // Find the matching bracket, skipping quoted text and nested brackets.
        int depth = 0, j = i;
        QChar quote;
        // Starts on the opening bracket itself, which raises depth to 1. In `[Format('%d', [1])]`
        // the inner pair goes to 2 and back, and only the last bracket reaches 0.
        for (; j < n; ++j) {
            const QChar c = text[j];
            if (!quote.isNull()) {
                if (c == quote) quote = QChar();
                continue;
            }
            if (c == QLatin1Char('\'') || c == QLatin1Char('"'))
                quote = c;
            else if (c == QLatin1Char('['))
                ++depth;
            else if (c == QLatin1Char(']') && --depth == 0)
                break;
        }
        if (j >= n) { // no closing bracket: plain text
            literal += text.mid(i);
            break;
        }
        const QString source = text.mid(i + 1, j - i - 1);
        if (!literal.isEmpty()) t.parts.append({literal, nullptr, QString()});
        literal.clear();
        // Counts only the stretch since the last opening bracket, so each line break is counted
        // once. Breaks inside this expression enter the count at the next one.
        line += int(QStringView(text).mid(lineCountedTo, i - lineCountedTo).count(QLatin1Char('\n')));
        lineCountedTo = i;
        t.parts.append({QString(), ParseExpression(source, line), source});
        t.constant = false;
        i = j + 1;
    }
    if (!literal.isEmpty()) t.parts.append({literal, nullptr, QString()});
    return t;
}

} // namespace report
