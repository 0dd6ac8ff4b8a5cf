#pragma once
// Expressions of text objects, parameters and the script: fields (Q."F", <Q."F">), variables,
// system values (PAGE#, TOTALPAGES#, DATE, TIME, LINE#), literals, arithmetic, comparison,
// Null and function calls. Parsed once and evaluated against a scope.
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace report {

struct Token {
    enum Kind { End, Ident, Number, String, Ref, Op };
    Kind kind = End;
    QString text; // identifier, operator, string value, or the inside of <...>
    int line = 1;
};

// Splits expression or script text into tokens. Comments (//, { }, (* *)) are skipped.
std::vector<Token> Tokenize(const QString& text, int firstLine = 1);

// What a layout's evaluations may spend, from the settings MORVIK_REPORT_STEPS (steps of one
// evaluation) and MORVIK_REPORT_MEMORY_MB (the texts a prepare holds; one value at most a
// sixteenth of it).
struct EvalLimits {
    static constexpr qint64 kDefaultSteps = 2000000;
    static constexpr qint64 kDefaultMemoryMb = 256;
    qint64 steps = kDefaultSteps;
    qint64 memoryBytes = kDefaultMemoryMb << 20;
    qsizetype MaxTextChars() const { return qsizetype(memoryBytes / 16 / 2); }
    // A setting that is not a positive whole number keeps the default.
    static EvalLimits FromSettings();
};

struct ExprNode;
using ExprPtr = std::shared_ptr<const ExprNode>;

class ExprScope {
public:
    virtual ~ExprScope() = default;
    // A bare name: a variable, a system value or an object. Raises when unknown.
    virtual QVariant Identifier(const QString& name) = 0;
    virtual QVariant Field(const QString& dataSet, const QString& field) = 0;
    // `<DataSet."Field"> = Null` and `<> Null` ask only this, so a blob left on the server stays there.
    virtual bool FieldIsNull(const QString& dataSet, const QString& field);
    virtual QVariant Call(const QString& name, const QVariantList& args) = 0;
    // Object.Property; `path` holds the names after the first.
    virtual QVariant Property(const QString& object, const QStringList& path) = 0;
    // A call the scope answers without its arguments being evaluated now (a total reads its
    // argument row by row, beforehand); nullopt lets the call go ahead as usual.
    virtual std::optional<QVariant> DeferredCall(const ExprNode& call) { return std::nullopt; }

    // The budget of the evaluation under way. A layout is code another user wrote: every node
    // evaluated and every statement run costs a step, and every 256 characters of text made one
    // more; no value's text may be longer than maxTextChars. The owner of the scope sets them
    // for each evaluation; unset, only the text limit holds.
    qint64 stepsLeft = std::numeric_limits<qint64>::max();
    qsizetype maxTextChars = 16 * 1024 * 1024;
    // Raised when stepsLeft runs out and when a text would pass maxTextChars; the owner names
    // the object and the limit.
    [[noreturn]] virtual void OutOfSteps();
    [[noreturn]] virtual void TextTooLong(qint64 chars);
    void Spend(qint64 steps) {
        if ((stepsLeft -= steps) < 0) OutOfSteps();
    }
};

// Parses tokens [pos, ...) into an expression; `pos` moves past it. Raises EReportError.
ExprPtr ParseExpression(const std::vector<Token>& tokens, size_t& pos);
// A whole text as one expression; `firstLine` numbers its lines in messages.
ExprPtr ParseExpression(const QString& text, int firstLine = 1);
// Every function call in the expression: its name, number of arguments and line.
void ForEachCall(const ExprNode& node, const std::function<void(const QString& name, int argc, int line)>& f);
QVariant Evaluate(const ExprNode& node, ExprScope& scope);

// What the engine reads of a parsed expression before a report runs (totals, page counts).
enum class NodeKind { Literal, Identifier, Field, Property, Call, Operator };
NodeKind KindOf(const ExprNode& node);
// The identifier's, the call's or the dataset's name; empty for the others.
QString NameOf(const ExprNode& node);
const std::vector<ExprPtr>& ArgsOf(const ExprNode& node); // a call's arguments, an operator's operands
QVariant LiteralOf(const ExprNode& node);
// The node and every node below it, parents first.
void ForEachNode(const ExprNode& node, const std::function<void(const ExprNode&)>& f);

// Variant helpers with the platform's rules.
bool VarIsNull(const QVariant& v);
// An integer or floating value, as a field or an expression gives it (not a text of digits).
bool VarIsNumber(const QVariant& v);
// Raises morvik::EConvertError with the platform's variant conversion message.
long double VarToExtended(const QVariant& v);
QString VarToStr(const QVariant& v); // Null gives ""
// Rounded to a 32-bit integer; raises morvik::EConvertError outside that range.
int VarToInt(const QVariant& v);
bool VarToBool(const QVariant& v);
// Numbers in the workstation's general format (no exponent for ordinary values).
QString FormatFloatGeneral(double v);

// A text with [expressions] inside: literal parts and parsed expressions, in order.
struct TextTemplate {
    struct Part {
        QString literal;
        ExprPtr expr; // null for a literal part
        QString source;
    };
    QList<Part> parts;
    bool constant = true;
    static TextTemplate Parse(const QString& text);
};

} // namespace report
