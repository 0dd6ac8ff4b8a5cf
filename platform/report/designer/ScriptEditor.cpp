#include "platform/report/designer/ScriptEditor.h"

#include "platform/report/ReportError.h"
#include "platform/report/Script.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

namespace report::designer {

namespace {

bool IsWordChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// A block's state: which comment it ends inside of.
enum State { Plain = -1, InBrace = 1, InParen = 2 };

} // namespace

const QStringList& ScriptKeywords() {
    static const QStringList words{
        QStringLiteral("and"),    QStringLiteral("begin"),  QStringLiteral("div"),
        QStringLiteral("do"),     QStringLiteral("downto"), QStringLiteral("else"),
        QStringLiteral("end"),    QStringLiteral("False"),  QStringLiteral("for"),
        QStringLiteral("if"),     QStringLiteral("mod"),    QStringLiteral("nil"),
        QStringLiteral("not"),    QStringLiteral("or"),     QStringLiteral("procedure"),
        QStringLiteral("repeat"), QStringLiteral("then"),   QStringLiteral("to"),
        QStringLiteral("True"),   QStringLiteral("until"),  QStringLiteral("var"),
        QStringLiteral("while"),  QStringLiteral("xor")};
    return words;
}

ScriptHighlighter::ScriptHighlighter(QTextDocument* doc) : QSyntaxHighlighter(doc) {
    m_formats[Keyword].setForeground(QColor(0x1A, 0x3F, 0x9E));
    m_formats[Keyword].setFontWeight(QFont::Bold);
    m_formats[String].setForeground(QColor(0xA3, 0x15, 0x15));
    m_formats[Number].setForeground(QColor(0x09, 0x86, 0x58));
    m_formats[Comment].setForeground(QColor(0x6A, 0x7A, 0x6A));
    m_formats[Comment].setFontItalic(true);
    m_formats[Name].setForeground(QColor(0x80, 0x3D, 0x8F));
}

void ScriptHighlighter::SetNames(const QStringList& names) {
    QSet<QString> set;
    for (const QString& n : names)
        set.insert(n.toLower());
    if (set == m_names) return;
    m_names = std::move(set);
    rehighlight();
}

void ScriptHighlighter::highlightBlock(const QString& text) {
    static const QSet<QString> keywords = [] {
        QSet<QString> s;
        for (const QString& w : ScriptKeywords())
            s.insert(w.toLower());
        return s;
    }();
    const int n = int(text.size());
    int i = 0;
    // A comment carried over from the lines above.
    if (const int prev = previousBlockState(); prev == InBrace || prev == InParen) {
        const int e =
            prev == InBrace ? int(text.indexOf(QLatin1Char('}'))) : int(text.indexOf(QLatin1String("*)")));
        if (e < 0) {
            setFormat(0, n, m_formats[Comment]);
            setCurrentBlockState(prev);
            return;
        }
        i = e + (prev == InBrace ? 1 : 2);
        setFormat(0, i, m_formats[Comment]);
    }
    setCurrentBlockState(Plain);
    while (i < n) {
        const QChar c = text[i];
        if (c == QLatin1Char('/') && i + 1 < n && text[i + 1] == QLatin1Char('/')) {
            setFormat(i, n - i, m_formats[Comment]);
            return;
        }
        if (c == QLatin1Char('{') ||
            (c == QLatin1Char('(') && i + 1 < n && text[i + 1] == QLatin1Char('*'))) {
            const bool brace = c == QLatin1Char('{');
            const int e = brace ? int(text.indexOf(QLatin1Char('}'), i + 1))
                                : int(text.indexOf(QLatin1String("*)"), i + 2));
            if (e < 0) {
                setFormat(i, n - i, m_formats[Comment]);
                setCurrentBlockState(brace ? InBrace : InParen);
                return;
            }
            const int end = e + (brace ? 1 : 2);
            setFormat(i, end - i, m_formats[Comment]);
            i = end;
            continue;
        }
        if (c == QLatin1Char('\'')) {
            int j = i + 1;
            while (j < n && text[j] != QLatin1Char('\''))
                ++j;
            setFormat(i, std::min(n, j + 1) - i, m_formats[String]);
            i = j + 1;
            continue;
        }
        if (c.isDigit() || (c == QLatin1Char('#') && i + 1 < n && text[i + 1].isDigit())) {
            int j = i + 1;
            while (j < n && (text[j].isDigit() || text[j] == QLatin1Char('.')))
                ++j;
            setFormat(i, j - i, c == QLatin1Char('#') ? m_formats[String] : m_formats[Number]);
            i = j;
            continue;
        }
        if (c.isLetter() || c == QLatin1Char('_')) {
            int j = i + 1;
            while (j < n && IsWordChar(text[j]))
                ++j;
            const QString word = text.mid(i, j - i).toLower();
            if (keywords.contains(word))
                setFormat(i, j - i, m_formats[Keyword]);
            else if (m_names.contains(word))
                setFormat(i, j - i, m_formats[Name]);
            i = j;
            continue;
        }
        ++i;
    }
}

namespace {
class NumberArea : public QWidget {
public:
    explicit NumberArea(CodeEdit* e) : QWidget(e), m_edit(e) {}
    QSize sizeHint() const override { return QSize(m_edit->NumberWidth(), 0); }

protected:
    void paintEvent(QPaintEvent* e) override { m_edit->PaintNumbers(e); }

private:
    CodeEdit* m_edit;
};
} // namespace

CodeEdit::CodeEdit(QWidget* parent)
    : QPlainTextEdit(parent), m_numbers(new NumberArea(this)), m_completer(new QCompleter(this)),
      m_words(new QStringListModel(this)) {
    setObjectName(QStringLiteral("MemScript"));
    m_completer->setModel(m_words);
    m_completer->setWidget(this);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setModelSorting(QCompleter::CaseInsensitivelySortedModel);
    m_completer->popup()->setObjectName(QStringLiteral("LstCompletar"));
    connect(m_completer, qOverload<const QString&>(&QCompleter::activated), this,
            &CodeEdit::InsertCompletion);
    QFont f(QStringLiteral("Monospace"));
    f.setStyleHint(QFont::TypeWriter);
    setFont(f);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    connect(this, &QPlainTextEdit::blockCountChanged, this,
            [this] { setViewportMargins(NumberWidth(), 0, 0, 0); });
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& r, int dy) {
        if (dy)
            m_numbers->scroll(0, dy);
        else
            m_numbers->update(0, r.y(), m_numbers->width(), r.height());
    });
    setViewportMargins(NumberWidth(), 0, 0, 0);
}

int CodeEdit::NumberWidth() const {
    int digits = 1;
    for (int n = std::max(1, blockCount()); n >= 10; n /= 10)
        ++digits;
    return 10 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(3, digits);
}

QStringList CodeEdit::Completions(const QString& prefix) const {
    QStringList all = ScriptKeywords();
    if (m_source) all += m_source();
    // The script's own words: its variables, procedures and the names it already uses.
    static const QRegularExpression word(QStringLiteral("[A-Za-z_][A-Za-z0-9_]*"));
    const QString text = toPlainText();
    const QString typed = WordBeforeCaret();
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QString w = it.next().captured();
        if (w.size() > 2 && w != typed) all.append(w);
    }
    QStringList out;
    QSet<QString> seen;
    for (const QString& w : all)
        if (w.startsWith(prefix, Qt::CaseInsensitive) && w.compare(prefix, Qt::CaseInsensitive) != 0 &&
            !seen.contains(w.toLower())) {
            seen.insert(w.toLower());
            out.append(w);
        }
    out.sort(Qt::CaseInsensitive);
    return out;
}

QString CodeEdit::WordBeforeCaret() const {
    const QTextCursor c = textCursor();
    const QString line = c.block().text();
    int i = c.positionInBlock();
    const int end = i;
    while (i > 0 && IsWordChar(line[i - 1]))
        --i;
    return line.mid(i, end - i);
}

void CodeEdit::Complete(bool always) {
    const QString prefix = WordBeforeCaret();
    if (!always && prefix.size() < 3) {
        m_completer->popup()->hide();
        return;
    }
    const QStringList words = Completions(prefix);
    if (words.isEmpty()) {
        m_completer->popup()->hide();
        return;
    }
    m_words->setStringList(words);
    m_completer->setCompletionPrefix(prefix);
    m_completer->popup()->setCurrentIndex(m_completer->completionModel()->index(0, 0));
    QRect r = cursorRect();
    r.setWidth(m_completer->popup()->sizeHintForColumn(0) +
               m_completer->popup()->verticalScrollBar()->sizeHint().width() + 8);
    m_completer->complete(r);
}

void CodeEdit::InsertCompletion(const QString& word) {
    QTextCursor c = textCursor();
    const int typed = int(WordBeforeCaret().size());
    c.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, typed);
    c.insertText(word);
    setTextCursor(c);
}

void CodeEdit::keyPressEvent(QKeyEvent* e) {
    const bool open = m_completer->popup()->isVisible();
    if (open) {
        // The list has these keys while it is open.
        switch (e->key()) {
        case Qt::Key_Enter:
        case Qt::Key_Return:
        case Qt::Key_Tab:
        case Qt::Key_Escape:
        case Qt::Key_Backtab:
            e->ignore();
            return;
        default:
            break;
        }
    }
    const bool ask = e->key() == Qt::Key_Space && (e->modifiers() & Qt::ControlModifier);
    if (ask) {
        Complete(true);
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
    const QString typed = e->text();
    if (!typed.isEmpty() && IsWordChar(typed.back()) && !(e->modifiers() & Qt::ControlModifier))
        Complete(false);
    else if (open)
        m_completer->popup()->hide();
}

void CodeEdit::resizeEvent(QResizeEvent* e) {
    QPlainTextEdit::resizeEvent(e);
    const QRect cr = contentsRect();
    m_numbers->setGeometry(QRect(cr.left(), cr.top(), NumberWidth(), cr.height()));
}

void CodeEdit::PaintNumbers(QPaintEvent* e) {
    QPainter p(m_numbers);
    p.fillRect(e->rect(), QColor(0xEE, 0xF1, 0xF5));
    p.setPen(QColor(0x70, 0x7C, 0x8C));
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    while (block.isValid() && top <= e->rect().bottom()) {
        const int h = qRound(blockBoundingRect(block).height());
        if (block.isVisible())
            p.drawText(0, top, m_numbers->width() - 4, h, Qt::AlignRight,
                       QString::number(block.blockNumber() + 1));
        top += h;
        block = block.next();
    }
}

ScriptEditor::ScriptEditor(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PaginaCodigo"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    auto* check = new QToolButton(this);
    check->setObjectName(QStringLiteral("BtnComprobar"));
    check->setText(QStringLiteral("Comprobar"));
    check->setToolTip(QStringLiteral("Comprobar el código"));
    bar->addWidget(check);
    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("LblResultado"));
    bar->addWidget(m_result, 1);
    l->addLayout(bar);
    m_edit = new CodeEdit(this);
    m_highlighter = new ScriptHighlighter(m_edit->document());
    l->addWidget(m_edit, 1);
    connect(check, &QToolButton::clicked, this, [this] { Check(); });
    // A result is of the text it was given; the next change makes it old.
    connect(m_edit, &QPlainTextEdit::textChanged, m_result, &QLabel::clear);
    connect(m_edit, &QPlainTextEdit::textChanged, this, [this] {
        m_result->clear();
        emit Edited();
    });
}

void ScriptEditor::SetLines(const QStringList& lines) {
    if (lines == Lines()) return;
    const QSignalBlocker block(m_edit);
    m_edit->setPlainText(lines.join(QLatin1Char('\n')));
    m_result->clear(); // said of another text (an undo brought this one back)
}

QStringList ScriptEditor::Lines() const {
    return m_edit->toPlainText().split(QLatin1Char('\n'));
}

int ScriptEditor::Check() {
    try {
        Script::Parse(Lines());
        m_result->setStyleSheet(QStringLiteral("color:#2E7D32"));
        m_result->setText(QStringLiteral("El código no tiene errores."));
        return 0;
    } catch (const EReportError& e) {
        const QString msg = QString::fromUtf8(e.what());
        static const QRegularExpression re(QStringLiteral("l[ií]nea (\\d+)"));
        const auto m = re.match(msg);
        const int line = m.hasMatch() ? m.captured(1).toInt() : 1;
        m_result->setStyleSheet(QStringLiteral("color:#C62828"));
        m_result->setText(msg);
        QTextCursor c(m_edit->document()->findBlockByNumber(std::max(0, line - 1)));
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        m_edit->setTextCursor(c);
        m_edit->setFocus();
        return line;
    }
}

void ScriptEditor::AddProcedure(const QString& name) {
    QStringList lines = Lines();
    static const QRegularExpression decl(QStringLiteral("^\\s*procedure\\s+([A-Za-z_][A-Za-z0-9_]*)"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (const QString& l : lines)
        if (const auto m = decl.match(l);
            m.hasMatch() && m.captured(1).compare(name, Qt::CaseInsensitive) == 0)
            return;
    // Before the main block: the last "begin" that stands alone at the start of a line.
    int at = int(lines.size());
    for (int i = int(lines.size()) - 1; i >= 0; --i)
        if (lines[i].trimmed().compare(QLatin1String("begin"), Qt::CaseInsensitive) == 0 &&
            !lines[i].startsWith(QLatin1Char(' '))) {
            at = i;
            break;
        }
    const QStringList proc{QStringLiteral("procedure %1(Sender: TfrxComponent);").arg(name),
                           QStringLiteral("begin"), QStringLiteral("  "), QStringLiteral("end;"), QString()};
    for (int i = 0; i < proc.size(); ++i)
        lines.insert(at + i, proc[i]);
    m_edit->setPlainText(lines.join(QLatin1Char('\n')));
    m_edit->document()->setModified(true);
    QTextCursor c(m_edit->document()->findBlockByNumber(at + 2));
    c.movePosition(QTextCursor::EndOfBlock);
    m_edit->setTextCursor(c);
}

} // namespace report::designer
