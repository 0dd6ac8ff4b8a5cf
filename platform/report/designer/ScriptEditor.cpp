#include "platform/report/designer/ScriptEditor.h"

#include "platform/report/ReportError.h"
#include "platform/report/Script.h"

#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

namespace report::designer {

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

CodeEdit::CodeEdit(QWidget* parent) : QPlainTextEdit(parent), m_numbers(new NumberArea(this)) {
    setObjectName(QStringLiteral("MemScript"));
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
