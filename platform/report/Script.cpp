#include "platform/report/Script.h"

#include "platform/report/ReportError.h"

namespace report {

struct Script::Stmt {
    enum Kind { Assign, If, Block };
    Kind kind = Block;
    int line = 0;
    QStringList target;
    ExprPtr expr;
    std::vector<StmtPtr> body;     // Block, If then-part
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
                 QStringList& names) {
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
                Vars();
                std::vector<Script::StmtPtr> body;
                Compound(body);
                Expect(";");
                procs.insert(name.toLower(), std::move(body));
                names.append(name);
            } else if (Is(Peek(), "var")) {
                Vars();
            } else {
                break;
            }
        }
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

    // var declarations are accepted (name list : type;) so small scripts keep working.
    void Vars() {
        if (!Is(Peek(), "var")) return;
        Take();
        while (Peek().kind == Token::Ident && !Is(Peek(), "begin") && !Is(Peek(), "procedure")) {
            while (Peek().kind != Token::End && !Is(Peek(), ";"))
                Take();
            Expect(";");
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
        if (Peek().kind == Token::Ident) {
            static const QStringList refused{"while",     "for",   "repeat", "case", "with",
                                             "try",       "raise", "exit",   "goto", "function",
                                             "procedure", "var",   "const",  "uses"};
            if (refused.contains(Peek().text.toLower())) Fail(QStringLiteral("instrucción no admitida"));
            s->kind = Script::Stmt::Assign;
            s->target.append(Take().text);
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

    const std::vector<Token>& m_t;
    size_t m_pos = 0;
    int m_depth = 0;
};

void Run(const std::vector<Script::StmtPtr>& body, ScriptHost& host) {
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
            host.Assign(s->target, Evaluate(*s->expr, host), s->line);
            break;
        }
    }
}

} // namespace

Script Script::Parse(const QStringList& lines) {
    Script script;
    const QString text = lines.join(QLatin1Char('\n'));
    if (text.trimmed().isEmpty()) return script;
    const std::vector<Token> tokens = Tokenize(text);
    ScriptParser(tokens).Program(script.m_main, script.m_procs, script.m_names);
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
    Run(m_main, host);
}

void Script::RunProcedure(const QString& name, ScriptHost& host) const {
    const auto it = m_procs.find(name.toLower());
    if (it == m_procs.end())
        throw EReportError(QStringLiteral("El procedimiento '%1' no está definido en el script").arg(name));
    Run(*it, host);
}

} // namespace report
