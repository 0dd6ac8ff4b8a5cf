#include "platform/report/Script.h"

#include "platform/report/Functions.h"
#include "platform/report/ReportError.h"

#include <algorithm>

namespace report {

struct Script::Stmt {
    // Assign to a script variable when `local`; For runs `target` from `expr` to `to`.
    enum Kind { Assign, If, Block, While, Repeat, For, Call };
    Kind kind = Block;
    int line = 0;
    QStringList target;
    bool local = false, down = false;
    ExprPtr expr, to;
    std::vector<StmtPtr> body;     // Block, If then-part, loop body
    std::vector<StmtPtr> elseBody; // If else-part
};

namespace {

bool Is(const Token& t, const char* text) {
    return (t.kind == Token::Op || t.kind == Token::Ident) &&
           t.text.compare(QLatin1String(text), Qt::CaseInsensitive) == 0;
}

class ScriptParser {
public:
    explicit ScriptParser(const std::vector<Token>& t) : m_t(t) {}

    void Program(std::vector<Script::StmtPtr>& main, QHash<QString, std::vector<Script::StmtPtr>>& procs,
                 QStringList& names, QHash<QString, QHash<QString, QVariant>>& procLocals) {
        for (;;) {
            if (Is(Peek(), "procedure")) {
                Take();
                if (Peek().kind != Token::Ident)
                    Fail(QStringLiteral("se esperaba el nombre del procedimiento"));
                const QString name = Take().text;
                if (Is(Peek(), "(")) { // parameters are accepted and not used: Sender
                    while (Peek().kind != Token::End && !Is(Peek(), ")"))
                        Take();
                    Expect(")");
                }
                Expect(";");
                const QHash<QString, QVariant> globals = m_vars;
                Vars(m_vars);
                std::vector<Script::StmtPtr> body;
                Compound(body);
                Expect(";");
                // The procedure's own variables start afresh at every call.
                QHash<QString, QVariant> locals;
                for (auto it = m_vars.cbegin(); it != m_vars.cend(); ++it)
                    if (!globals.contains(it.key())) locals.insert(it.key(), it.value());
                m_vars = globals;
                procs.insert(name.toLower(), std::move(body));
                procLocals.insert(name.toLower(), std::move(locals));
                names.append(name);
            } else if (Is(Peek(), "var")) {
                Vars(m_vars);
            } else {
                break;
            }
        }
        globals = m_vars;
        if (Peek().kind == Token::End) return; // a script with procedures only
        if (!Is(Peek(), "begin")) Fail(QStringLiteral("instrucción no admitida"));
        Compound(main);
        Expect(".");
        if (Peek().kind != Token::End) Fail(QStringLiteral("texto después de 'end.'"));
    }

private:
    const Token& Peek() const { return m_t[m_pos]; }
    const Token& Take() { return m_t[m_pos < m_t.size() - 1 ? m_pos++ : m_pos]; }
    [[noreturn]] void Fail(const QString& what) const {
        const Token& t = Peek();
        throw EReportError(
            QStringLiteral("Error en el script, línea %1: %2%3")
                .arg(t.line)
                .arg(what)
                .arg(t.kind == Token::End ? QString() : QStringLiteral(" ('%1')").arg(t.text)));
    }
    void Expect(const char* text) {
        if (!Is(Peek(), text)) Fail(QStringLiteral("se esperaba '%1'").arg(QLatin1String(text)));
        Take();
    }

    // var sections: "a, b: Integer;", each name starting as its type's empty value.
    void Vars(QHash<QString, QVariant>& vars) {
        if (!Is(Peek(), "var")) return;
        Take();
        while (Peek().kind == Token::Ident && !Is(Peek(), "begin") && !Is(Peek(), "procedure") &&
               !Is(Peek(), "var")) {
            QStringList names;
            while (Peek().kind == Token::Ident && !Is(Peek(), ":")) {
                names.append(Take().text.toLower());
                if (!Is(Peek(), ",")) break;
                Take();
            }
            QString type;
            if (Is(Peek(), ":")) {
                Take();
                while (Peek().kind != Token::End && !Is(Peek(), ";"))
                    type += Take().text.toLower();
            }
            Expect(";");
            QVariant empty;
            if (type.contains(QLatin1String("int")) || type == QLatin1String("byte") ||
                type == QLatin1String("word") || type == QLatin1String("cardinal"))
                empty = 0;
            else if (type == QLatin1String("double") || type == QLatin1String("extended") ||
                     type == QLatin1String("real") || type == QLatin1String("currency") ||
                     type == QLatin1String("single"))
                empty = 0.0;
            else if (type == QLatin1String("boolean"))
                empty = false;
            else if (type.contains(QLatin1String("string")) || type == QLatin1String("char"))
                empty = QString();
            for (const QString& n : names)
                vars.insert(n, empty);
        }
    }

    void Compound(std::vector<Script::StmtPtr>& out) {
        Expect("begin");
        Statements(out);
        Expect("end");
    }

    void Statements(std::vector<Script::StmtPtr>& out) {
        for (;;) {
            if (Is(Peek(), "end")) return;
            if (Is(Peek(), ";")) {
                Take();
                continue;
            }
            out.push_back(Statement());
            if (Is(Peek(), ";")) {
                Take();
                continue;
            }
            if (!Is(Peek(), "end")) Fail(QStringLiteral("se esperaba ';'"));
        }
    }

    // Blocks and ifs nest; past this depth the recursive parser and runner would exhaust the stack.
    static constexpr int kMaxDepth = 256;

    Script::StmtPtr Statement() {
        if (m_depth >= kMaxDepth)
            Fail(QStringLiteral("demasiados niveles anidados (más de %1)").arg(kMaxDepth));
        ++m_depth;
        struct Leave {
            int& d;
            ~Leave() { --d; }
        } leave{m_depth};
        auto s = std::make_shared<Script::Stmt>();
        s->line = Peek().line;
        if (Is(Peek(), "begin")) {
            s->kind = Script::Stmt::Block;
            Compound(s->body);
            return s;
        }
        if (Is(Peek(), "if")) {
            Take();
            s->kind = Script::Stmt::If;
            s->expr = ParseExpression(m_t, m_pos);
            Expect("then");
            if (!Is(Peek(), "else") && !Is(Peek(), ";") && !Is(Peek(), "end")) s->body.push_back(Statement());
            if (Is(Peek(), "else")) {
                Take();
                if (!Is(Peek(), ";") && !Is(Peek(), "end")) s->elseBody.push_back(Statement());
            }
            return s;
        }
        if (Is(Peek(), "while")) {
            Take();
            s->kind = Script::Stmt::While;
            s->expr = ParseExpression(m_t, m_pos);
            Expect("do");
            Body(s->body);
            return s;
        }
        if (Is(Peek(), "repeat")) {
            Take();
            s->kind = Script::Stmt::Repeat;
            while (!Is(Peek(), "until")) {
                if (Peek().kind == Token::End) Fail(QStringLiteral("se esperaba 'until'"));
                if (Is(Peek(), ";")) {
                    Take();
                    continue;
                }
                s->body.push_back(Statement());
                if (!Is(Peek(), ";") && !Is(Peek(), "until")) Fail(QStringLiteral("se esperaba ';'"));
            }
            Take();
            s->expr = ParseExpression(m_t, m_pos);
            return s;
        }
        if (Is(Peek(), "for")) {
            Take();
            s->kind = Script::Stmt::For;
            if (Peek().kind != Token::Ident || !m_vars.contains(Peek().text.toLower()))
                Fail(QStringLiteral("el contador del for debe ser una variable declarada"));
            s->target.append(Take().text.toLower());
            Expect(":=");
            s->expr = ParseExpression(m_t, m_pos);
            if (Is(Peek(), "downto"))
                s->down = true;
            else if (!Is(Peek(), "to"))
                Fail(QStringLiteral("se esperaba 'to' o 'downto'"));
            Take();
            s->to = ParseExpression(m_t, m_pos);
            Expect("do");
            Body(s->body);
            return s;
        }
        if (Peek().kind == Token::Ident) {
            static const QStringList refused{"case", "with",     "try",       "raise", "exit",
                                             "goto", "function", "procedure", "var",   "const",
                                             "uses", "break",    "continue",  "until", "downto"};
            if (refused.contains(Peek().text.toLower())) Fail(QStringLiteral("instrucción no admitida"));
            if (Is(m_t[std::min(m_pos + 1, m_t.size() - 1)], "(")) {
                // A call as a statement: its result is dropped, or goes into its var parameters.
                s->kind = Script::Stmt::Call;
                s->expr = ParseExpression(m_t, m_pos);
                if (KindOf(*s->expr) != NodeKind::Call) Fail(QStringLiteral("instrucción no admitida"));
                const FunctionInfo* fn = StandardFunctions().Find(NameOf(*s->expr));
                // Only the library's procedures mean something as statements.
                if (!fn) Fail(QStringLiteral("instrucción no admitida"));
                const auto& args = ArgsOf(*s->expr);
                for (size_t i = 0; fn && i < args.size() && i < 32; ++i)
                    if (fn->VarParams & (1u << i)) {
                        if (KindOf(*args[i]) != NodeKind::Identifier ||
                            !m_vars.contains(NameOf(*args[i]).toLower()))
                            Fail(QStringLiteral("el argumento %1 de '%2' debe ser una variable declarada")
                                     .arg(i + 1)
                                     .arg(fn->Name));
                        s->target.append(NameOf(*args[i]).toLower());
                    }
                return s;
            }
            s->kind = Script::Stmt::Assign;
            s->target.append(Take().text);
            s->local = !Is(Peek(), ".");
            if (s->local) {
                s->target[0] = s->target[0].toLower();
                if (!m_vars.contains(s->target[0]))
                    Fail(QStringLiteral("variable no declarada; sólo se asignan variables del script y "
                                        "propiedades de objetos"));
            }
            while (Is(Peek(), ".")) {
                Take();
                if (Peek().kind != Token::Ident) Fail(QStringLiteral("se esperaba una propiedad"));
                s->target.append(Take().text);
            }
            if (!Is(Peek(), ":="))
                Fail(QStringLiteral("instrucción no admitida: sólo asignaciones, if y begin/end"));
            Take();
            s->expr = ParseExpression(m_t, m_pos);
            return s;
        }
        Fail(QStringLiteral("instrucción no admitida"));
    }

    // The statement a loop repeats (none for an empty one).
    void Body(std::vector<Script::StmtPtr>& out) {
        if (!Is(Peek(), ";") && !Is(Peek(), "end") && !Is(Peek(), "else")) out.push_back(Statement());
    }

    const std::vector<Token>& m_t;
    size_t m_pos = 0;
    int m_depth = 0;
    QHash<QString, QVariant> m_vars; // declared so far: the globals, and the procedure's own

public:
    QHash<QString, QVariant> globals;
};

// The script's variables in front of the host; the budget is the host's, kept in step.
class Locals : public ScriptHost {
    template <class F> auto Host(F f) {
        m_host.stepsLeft = stepsLeft;
        struct Back {
            Locals& l;
            ~Back() { l.stepsLeft = l.m_host.stepsLeft; }
        } back{*this};
        return f();
    }

public:
    Locals(ScriptHost& host, QHash<QString, QVariant>& globals, QHash<QString, QVariant> own)
        : m_host(host), m_globals(globals), m_own(std::move(own)) {
        stepsLeft = host.stepsLeft;
        maxTextChars = host.maxTextChars;
    }
    ~Locals() override { m_host.stepsLeft = stepsLeft; }

    QVariant* Find(const QString& lowerName) {
        if (auto it = m_own.find(lowerName); it != m_own.end()) return &*it;
        if (auto it = m_globals.find(lowerName); it != m_globals.end()) return &*it;
        return nullptr;
    }
    void Set(const QString& lowerName, const QVariant& v) {
        if (QVariant* slot = Find(lowerName)) *slot = v;
    }

    QVariant Identifier(const QString& name) override {
        if (!m_own.isEmpty() || !m_globals.isEmpty())
            if (const QVariant* v = Find(name.toLower())) return *v;
        return Host([&] { return m_host.Identifier(name); });
    }
    QVariant Field(const QString& d, const QString& f) override {
        return Host([&] { return m_host.Field(d, f); });
    }
    bool FieldIsNull(const QString& d, const QString& f) override {
        return Host([&] { return m_host.FieldIsNull(d, f); });
    }
    QVariant Call(const QString& n, const QVariantList& a) override {
        return Host([&] { return m_host.Call(n, a); });
    }
    QVariant Property(const QString& o, const QStringList& p) override {
        return Host([&] { return m_host.Property(o, p); });
    }
    std::optional<QVariant> DeferredCall(const ExprNode& call) override {
        return Host([&] { return m_host.DeferredCall(call); });
    }
    void Assign(const QStringList& target, const QVariant& value, int line) override {
        Host([&] {
            m_host.Assign(target, value, line);
            return 0;
        });
    }
    [[noreturn]] void OutOfSteps() override {
        m_host.stepsLeft = stepsLeft;
        m_host.OutOfSteps();
        __builtin_unreachable();
    }
    [[noreturn]] void TextTooLong(qint64 chars) override {
        m_host.TextTooLong(chars);
        __builtin_unreachable();
    }

private:
    ScriptHost& m_host;
    QHash<QString, QVariant>& m_globals;
    QHash<QString, QVariant> m_own;
};

void Run(const std::vector<Script::StmtPtr>& body, Locals& host) {
    for (const Script::StmtPtr& s : body) {
        host.Spend(1);
        switch (s->kind) {
        case Script::Stmt::Block:
            Run(s->body, host);
            break;
        case Script::Stmt::If:
            Run(VarToBool(Evaluate(*s->expr, host)) ? s->body : s->elseBody, host);
            break;
        case Script::Stmt::Assign:
            if (s->local)
                host.Set(s->target[0], Evaluate(*s->expr, host));
            else
                host.Assign(s->target, Evaluate(*s->expr, host), s->line);
            break;
        case Script::Stmt::Call: {
            const QVariant v = Evaluate(*s->expr, host);
            const QVariantList out = v.typeId() == QMetaType::QVariantList ? v.toList() : QVariantList();
            for (qsizetype i = 0; i < s->target.size(); ++i)
                host.Set(s->target[i], out.value(i));
            break;
        }
        case Script::Stmt::While:
            while (VarToBool(Evaluate(*s->expr, host))) {
                host.Spend(1);
                Run(s->body, host);
            }
            break;
        case Script::Stmt::Repeat:
            do {
                host.Spend(1);
                Run(s->body, host);
            } while (!VarToBool(Evaluate(*s->expr, host)));
            break;
        case Script::Stmt::For: {
            const qlonglong from = qlonglong(VarToInt(Evaluate(*s->expr, host)));
            const qlonglong to = qlonglong(VarToInt(Evaluate(*s->to, host)));
            for (qlonglong i = from; s->down ? i >= to : i <= to; i += s->down ? -1 : 1) {
                host.Spend(1);
                host.Set(s->target[0], int(i));
                Run(s->body, host);
            }
            break;
        }
        }
    }
}

} // namespace

Script Script::Parse(const QStringList& lines) {
    Script script;
    const QString text = lines.join(QLatin1Char('\n'));
    if (text.trimmed().isEmpty()) return script;
    const std::vector<Token> tokens = Tokenize(text);
    ScriptParser parser(tokens);
    parser.Program(script.m_main, script.m_procs, script.m_names, script.m_locals);
    script.m_globals = parser.globals;
    return script;
}

namespace {
void Visit(const std::vector<Script::StmtPtr>& body, const std::function<void(const ExprNode&)>& f) {
    for (const Script::StmtPtr& s : body) {
        if (s->expr) f(*s->expr);
        Visit(s->body, f);
        Visit(s->elseBody, f);
    }
}
} // namespace

void Script::ForEachExpression(const std::function<void(const ExprNode&)>& f) const {
    Visit(m_main, f);
    for (const auto& body : m_procs)
        Visit(body, f);
}

bool Script::HasProcedure(const QString& name) const {
    return m_procs.contains(name.toLower());
}
QStringList Script::Procedures() const {
    return m_names;
}
void Script::RunMain(ScriptHost& host) const {
    // The script's globals start afresh with each run of the report and live through its events.
    m_values = m_globals;
    Locals locals(host, m_values, {});
    Run(m_main, locals);
}

void Script::RunProcedure(const QString& name, ScriptHost& host) const {
    const auto it = m_procs.find(name.toLower());
    if (it == m_procs.end())
        throw EReportError(QStringLiteral("El procedimiento '%1' no está definido en el script").arg(name));
    Locals locals(host, m_values, m_locals.value(name.toLower()));
    Run(*it, locals);
}

} // namespace report
