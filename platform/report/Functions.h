#pragma once
// The functions of the report language: one table of entries (declaration, category,
// description, implementation), read by the evaluator, the arity check, the designer's data tree
// and the fuzzers. The standard library is one static array; the owner of a report registers his
// own (the word functions) into the report's table the same way, without an implementation, and
// serves them through the report's handler.
#include "platform/report/ReportError.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

class QDateTime;

namespace report {

class ExprScope;
struct FunctionInfo;

// One call of a function: its arguments and the scope it runs in.
struct FunctionCall {
    const FunctionInfo& fn;
    const QVariantList& args;
    ExprScope& scope;
    // What the function cannot do with its arguments; the evaluator adds the name and the line.
    [[noreturn]] void Fail(const QString& why) const;
};
using FunctionImpl = QVariant (*)(const FunctionCall&);

struct FunctionInfo {
    QString Name; // taken from the declaration
    QString Declaration, Category, Description;
    int MinArgs = 0, MaxArgs = 0; // parameters of the declaration; those with a default are optional
    // Null for the owner's functions (served by Report::OnUserFunction) and for the engine's own
    // (aggregates), which the engine serves by name.
    FunctionImpl Impl = nullptr;
    // May be written without parentheses (`Now`).
    bool Bare = false;
    // Bits of the `var` parameters: called as a statement of the script, the function's result
    // (a list) goes into the variables passed there, in order.
    quint32 VarParams = 0;
};

// A static entry of a table, as SQLite's FuncDef and Lua's luaL_Reg.
struct FunctionDef {
    const char* declaration;
    const char* category;
    const char* description;
    FunctionImpl impl;
};

class FunctionTable {
public:
    // Raises EReportError for a declaration without a name.
    // `bare`: may be called without parentheses.
    void Add(const QString& declaration, const QString& category, const QString& description,
             FunctionImpl impl = nullptr, bool bare = false);
    const FunctionInfo* Find(QStringView name) const; // case-insensitive
    const QList<FunctionInfo>& All() const { return m_list; }
    bool IsEmpty() const { return m_list.isEmpty(); }

private:
    QList<FunctionInfo> m_list;
    QHash<QString, qsizetype> m_index; // upper-case name -> entry
};

// The standard library.
const FunctionTable& StandardFunctions();

// Raised by FunctionCall::Fail; the evaluator turns it into an EReportError with the function's
// name and the line of the call.
class EFunctionError : public EReportError {
public:
    using EReportError::EReportError;
};

// Formats shared by the functions and the display formats of text objects. `decimal` and
// `thousands` default to the session's separators when null.
QString FormatDateTimeText(const QString& format, const QDateTime& dt);
// A FormatFloat mask: `0` `#` `.` `,` `E+00`, sections "positive;negative;zero", quoted text.
QString FormatFloatMask(const QString& mask, double value, QChar decimal = QChar(),
                        QChar thousands = QChar());
// The platform's Format: %[index:][-][width][.prec](d u e f g n m p s x), %%. Raises EFunctionError.
QString FormatText(const QString& format, const QVariantList& args, QChar decimal = QChar(),
                   QChar thousands = QChar());
// A variant as a date-time: date-times, dates, day numbers since 1899-12-30 and texts in the
// short date format; raises EFunctionError for anything else.
QDateTime VarToDateTime(const QVariant& v);

} // namespace report
