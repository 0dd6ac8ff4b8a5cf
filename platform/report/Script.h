#pragma once
// The part of the script language that layouts use: the main block and event procedures with
// begin/end, if/then/else, while, repeat/until, for/to/downto and assignments to Object.Property
// or to a variable of the script (var sections, global or of the procedure). Anything else is
// refused when the script is parsed, with a message naming the line.
#include "platform/report/Expr.h"

#include <QHash>
#include <QStringList>

namespace report {

class ScriptHost : public ExprScope {
public:
    // `target` is Object.Property… or a bare name.
    virtual void Assign(const QStringList& target, const QVariant& value, int line) = 0;
};

class Script {
public:
    struct Stmt;
    using StmtPtr = std::shared_ptr<const Stmt>;

    // Raises EReportError "… línea N …" for text outside the subset.
    static Script Parse(const QStringList& lines);
    bool HasProcedure(const QString& name) const;
    QStringList Procedures() const;
    void RunMain(ScriptHost& host) const;
    void RunProcedure(const QString& name, ScriptHost& host) const; // raises when absent
    bool Empty() const { return m_main.empty() && m_procs.isEmpty(); }
    // Every expression of the main block and the procedures.
    void ForEachExpression(const std::function<void(const ExprNode&)>& f) const;

private:
    std::vector<StmtPtr> m_main;
    QHash<QString, std::vector<StmtPtr>> m_procs; // lower-case names
    QStringList m_names;
    QHash<QString, QVariant> m_globals;                // declared, with their empty values
    QHash<QString, QHash<QString, QVariant>> m_locals; // of each procedure
    mutable QHash<QString, QVariant> m_values;         // the globals of the run under way
};

} // namespace report
