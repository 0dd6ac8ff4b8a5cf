/*
 * Edits RTF in a dialog by reading it into a QTextDocument, letting the toolbar change formats
 * there, and writing RTF again only if the document was changed. The document's modified flag is
 * the hinge: Rtf uses it to choose between the original bytes and new ones, and accept uses it to
 * decide whether to ask about formatting that would be lost. Control runs both ways between
 * toolbar and text, as the Set methods change the text and ShowFormat sets the buttons from the
 * caret. The constructor must therefore finish loading before it clears the flag.
 */
#include "platform/report/designer/RichTextEditor.h"

#include "platform/report/Painter.h"
#include "platform/report/RichView.h"
#include "platform/report/RtfWriter.h"
#include "platform/report/preview/DialogParts.h"
#include "platform/rt/Dialogs.h"

#include <QColorDialog>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextList>
#include <QToolButton>
#include <QVBoxLayout>

namespace report::designer {

namespace {

// The reader keeps a bullet as its writer drew it ("•" and a tab before a hanging line): the
// editor makes such paragraphs list items again, so the button shows them and can take them off.
void BulletsToLists(QTextDocument& doc) {
    // Bullet and tab are both removed below, since the list draws its own marker and the typed one
    // would show beside it.
    const QString mark = QString(QChar(0x2022)) + QLatin1Char('\t');
    QTextList* list = nullptr;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        if (!b.text().startsWith(mark)) {
            list = nullptr;
            continue;
        }
        QTextCursor c(b);
        c.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, int(mark.size()));
        c.removeSelectedText();
        // The hanging line's indent and margin are zeroed because the list indents its items
        // itself; left in place they would add to that.
        QTextBlockFormat bf = b.blockFormat();
        bf.setTextIndent(0);
        bf.setLeftMargin(0);
        c.setBlockFormat(bf);
        // Neighbouring bullets share one list and any other paragraph ends it: two bullets, a
        // plain line and a bullet make two lists.
        if (list)
            list->add(c.block());
        else
            list = c.createList(QTextListFormat::ListDisc);
    }
}

QToolButton* Button(QWidget* parent, const char* name, const QString& text, const QString& tip,
                    bool checkable = true) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setCheckable(checkable);
    // Reached by Tab but not focused by a click, so the text keeps the focus while the user
    // presses toolbar buttons.
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

} // namespace

// The simplifications are worked out from the given RTF before anything is read into the editor,
// since the document no longer shows what the reader left out.
RichTextEditor::RichTextEditor(const QByteArray& rtf, QWidget* parent)
    : QDialog(parent), m_original(rtf), m_lost(RtfSimplifications(rtf)) {
    setObjectName(QStringLiteral("frxRichEditor"));
    setWindowTitle(QStringLiteral("Texto enriquecido"));
    resize(640, 440);
    auto* l = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    Face = new QFontComboBox(this);
    Face->setObjectName(QStringLiteral("CmbFuente"));
    Face->setAccessibleName(QStringLiteral("Fuente"));
    Size = new QSpinBox(this);
    Size->setObjectName(QStringLiteral("SpnTamano"));
    Size->setAccessibleName(QStringLiteral("Tamaño"));
    Size->setRange(1, 400);
    Size->setSuffix(QStringLiteral(" pt"));
    Bold = Button(this, "BtnNegrita", QStringLiteral("N"), QStringLiteral("Negrita (Ctrl+B)"));
    Bold->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    Italic = Button(this, "BtnCursiva", QStringLiteral("K"), QStringLiteral("Cursiva (Ctrl+I)"));
    Italic->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    Underline = Button(this, "BtnSubrayado", QStringLiteral("S"), QStringLiteral("Subrayado (Ctrl+U)"));
    Underline->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    QFont bf = Bold->font();
    bf.setBold(true);
    Bold->setFont(bf);
    QFont itf = Italic->font();
    itf.setItalic(true);
    Italic->setFont(itf);
    QFont uf = Underline->font();
    uf.setUnderline(true);
    Underline->setFont(uf);
    Color = Button(this, "BtnColor", QStringLiteral("Color…"), QStringLiteral("Color del texto"), false);
    // Names, texts, tips, keys and the alignments connected further down share one index order:
    // left, centre, right, justified. ShowFormat picks its button by the same index, so a change
    // of order must be made in all of them.
    const char* alignNames[] = {"BtnIzquierda", "BtnCentro", "BtnDerecha", "BtnJustificado"};
    const QString alignTexts[] = {QStringLiteral("Izq."), QStringLiteral("Centro"), QStringLiteral("Der."),
                                  QStringLiteral("Just.")};
    const QString alignTips[] = {
        QStringLiteral("Alinear a la izquierda (Ctrl+L)"), QStringLiteral("Centrar (Ctrl+E)"),
        QStringLiteral("Alinear a la derecha (Ctrl+R)"), QStringLiteral("Justificar (Ctrl+J)")};
    const int alignKeys[] = {Qt::Key_L, Qt::Key_E, Qt::Key_R, Qt::Key_J};
    for (int i = 0; i < 4; ++i) {
        Align[i] = Button(this, alignNames[i], alignTexts[i], alignTips[i]);
        Align[i]->setShortcut(QKeySequence(Qt::CTRL | alignKeys[i]));
        // Exclusive among the buttons of the same parent that also ask for it, so checking one
        // alignment unchecks the others, while bold, italic and underline stay independent.
        Align[i]->setAutoExclusive(true);
    }
    Bullets =
        Button(this, "BtnVinetas", QStringLiteral("• Viñetas"), QStringLiteral("Viñetas (Ctrl+Mayús+L)"));
    Bullets->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    // Intro is a new paragraph in the text: Ctrl+Intro accepts.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* ok = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        connect(ok, &QShortcut::activated, this, &RichTextEditor::accept);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{Face, Size, Bold, Italic, Underline, Color, Align[0],
                                                      Align[1], Align[2], Align[3], Bullets})
        bar->addWidget(w);
    bar->addStretch(1);
    l->addLayout(bar);
    if (!m_lost.isEmpty()) {
        m_warning = new QLabel(
            QStringLiteral("Este texto tiene formato que el editor no conserva: %1. Si lo cambia, eso se "
                           "perderá; si no lo cambia, queda como estaba.")
                .arg(m_lost.join(QStringLiteral(", "))),
            this);
        m_warning->setObjectName(QStringLiteral("LblSimplifica"));
        m_warning->setWordWrap(true);
        m_warning->setStyleSheet(QStringLiteral("color:#8A5A00"));
        l->addWidget(m_warning);
    }
    m_edit = new QTextEdit(this);
    m_edit->setObjectName(QStringLiteral("EdtTexto"));
    m_edit->setAccessibleName(QStringLiteral("Texto"));
    m_edit->setAcceptRichText(false); // pasted text takes the caret's format
    // Tab types a tab character in the text instead of moving to the next control.
    m_edit->setTabChangesFocus(false);
    l->addWidget(m_edit, 1);
    l->addWidget(AcceptCancelButtons(this));

    QTextDocument* doc = m_edit->document();
    // Text without a face or size of its own shows as it prints: Arial 10.
    doc->setDefaultFont(MakeFont(FontSpec{}, 1));
    if (!rtf.isEmpty()) {
        ReadRtf(rtf, *doc);
        BulletsToLists(*doc);
    }
    // Loading and the bullet conversion are edits to the document. Without this reset an untouched
    // text would count as changed and be rewritten instead of returned as given.
    doc->setModified(false);
    // Undo must stop at the loaded text and not step back through the loading itself.
    doc->clearUndoRedoStacks();

    // The clicked signal comes from the user's press and not from setChecked, so ShowFormat can
    // set these buttons without changing the text.
    connect(Bold, &QToolButton::clicked, this, [this](bool on) { SetBold(on); });
    connect(Italic, &QToolButton::clicked, this, [this](bool on) { SetItalic(on); });
    connect(Underline, &QToolButton::clicked, this, [this](bool on) { SetUnderline(on); });
    connect(Bullets, &QToolButton::clicked, this, [this](bool on) { SetBullets(on); });
    const Qt::Alignment aligns[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignJustify};
    for (int i = 0; i < 4; ++i)
        connect(Align[i], &QToolButton::clicked, this, [this, a = aligns[i]] { SetAlignment(a); });
    connect(Face, &QFontComboBox::textActivated, this, [this](const QString& f) { SetFontFamily(f); });
    // A spin box reports valueChanged for setValue too, so m_updating tells the user's choice from
    // ShowFormat merely showing the caret's size.
    connect(Size, &QSpinBox::valueChanged, this, [this](int pt) {
        if (!m_updating) SetPointSize(pt);
    });
    connect(Color, &QToolButton::clicked, this, [this] {
        QColorDialog dlg(m_edit->currentCharFormat().foreground().color(), this);
        dlg.setObjectName(QStringLiteral("DlgColor"));
        dlg.setWindowTitle(QStringLiteral("Color"));
        if (morvik::Dialogs::Instance().ExecModal(QStringLiteral("DlgColor"), &dlg) == QDialog::Accepted &&
            dlg.currentColor().isValid())
            SetColor(dlg.currentColor());
    });
    // Both signals are needed: the caret can move between texts of the same format, and the format
    // can change while the caret stays put.
    connect(m_edit, &QTextEdit::cursorPositionChanged, this, &RichTextEditor::ShowFormat);
    connect(m_edit, &QTextEdit::currentCharFormatChanged, this, &RichTextEditor::ShowFormat);
    ShowFormat();
    m_edit->setFocus();
}

void RichTextEditor::ShowFormat() {
    m_updating = true;
    const QTextCharFormat f = m_edit->currentCharFormat();
    const QFont font = f.font();
    Bold->setChecked(font.bold());
    Italic->setChecked(font.italic());
    Underline->setChecked(font.underline());
    Face->setCurrentFont(font);
    // A format without a size of its own reports 0, and the document's default font is shown
    // instead. The box holds whole points, so 10.5 shows as 11; the text keeps its 10.5 because
    // m_updating stops the box from writing back.
    Size->setValue(
        qRound(f.fontPointSize() > 0 ? f.fontPointSize() : m_edit->document()->defaultFont().pointSizeF()));
    const Qt::Alignment a = m_edit->alignment();
    // Left is what remains when none of the other three flags is set, so it also stands for a
    // paragraph with no alignment given.
    Align[a & Qt::AlignHCenter ? 1 : a & Qt::AlignRight ? 2 : a & Qt::AlignJustify ? 3 : 0]->setChecked(true);
    Bullets->setChecked(m_edit->textCursor().currentList() != nullptr);
    m_updating = false;
}

namespace {
// Merges only the properties set in the format, so turning bold on keeps colour and size. Without
// a selection the word at the caret is changed through a copy of the cursor, which leaves the
// visible caret and selection alone. The second merge gives the format to what is typed next, and
// is the one that counts where the caret touches no word.
void Merge(QTextEdit* e, const QTextCharFormat& f) {
    QTextCursor c = e->textCursor();
    if (!c.hasSelection()) c.select(QTextCursor::WordUnderCursor);
    c.mergeCharFormat(f);
    e->mergeCurrentCharFormat(f);
}
} // namespace

void RichTextEditor::SetBold(bool on) {
    QTextCharFormat f;
    f.setFontWeight(on ? QFont::Bold : QFont::Normal);
    Merge(m_edit, f);
}

void RichTextEditor::SetItalic(bool on) {
    QTextCharFormat f;
    f.setFontItalic(on);
    Merge(m_edit, f);
}

void RichTextEditor::SetUnderline(bool on) {
    QTextCharFormat f;
    f.setFontUnderline(on);
    Merge(m_edit, f);
}

void RichTextEditor::SetFontFamily(const QString& family) {
    QTextCharFormat f;
    f.setFontFamilies({family});
    Merge(m_edit, f);
}

void RichTextEditor::SetPointSize(int pt) {
    QTextCharFormat f;
    f.setFontPointSize(pt);
    Merge(m_edit, f);
}

void RichTextEditor::SetColor(const QColor& c) {
    QTextCharFormat f;
    f.setForeground(c);
    Merge(m_edit, f);
}

void RichTextEditor::SetAlignment(Qt::Alignment a) {
    // AlignAbsolute keeps left and right literal, where Qt would otherwise mirror them in
    // right-to-left paragraphs.
    m_edit->setAlignment(a | Qt::AlignAbsolute);
    // Alignment belongs to the paragraph and not to the character format, so the signals that
    // normally refresh the toolbar do not cover it.
    ShowFormat();
}

// The paragraph at the caret decides: nothing happens if it is already in the wanted state, and
// ShowFormat then puts the button right.
void RichTextEditor::SetBullets(bool on) {
    QTextCursor c = m_edit->textCursor();
    QTextList* list = c.currentList();
    if (on && !list) {
        c.createList(QTextListFormat::ListDisc);
    } else if (!on && list) {
        // Every selected paragraph out of its list.
        const int start = c.selectionStart(), end = c.selectionEnd();
        // A paragraph that begins exactly where the selection ends is included. With five-letter
        // paragraphs starting at 0, 6 and 12, a selection from 2 to 6 takes the first two. Without
        // a selection only the caret's paragraph qualifies.
        for (QTextBlock b = m_edit->document()->findBlock(start); b.isValid() && b.position() <= end;
             b = b.next())
            if (QTextList* l = b.textList()) {
                l->remove(b);
                QTextCursor bc(b);
                QTextBlockFormat bf = b.blockFormat();
                // Taking a block out of a list leaves the list's indent on the block, so the
                // format is read after the removal and its indent cleared.
                bf.setIndent(0);
                bc.setBlockFormat(bf);
            }
    }
    ShowFormat();
}

bool RichTextEditor::Changed() const {
    return m_edit->document()->isModified();
}

QByteArray RichTextEditor::Rtf() const {
    if (!Changed()) return m_original;
    return WriteRtf(*m_edit->document());
}

void RichTextEditor::accept() {
    // The question comes only when something would really be lost: the text was changed and the
    // original held formatting the editor drops. Any answer but Ok returns without closing, so the
    // edits stay on screen.
    if (Changed() && !m_lost.isEmpty() &&
        morvik::Dialogs::Instance().Message(
            QStringLiteral("Texto enriquecido"),
            QStringLiteral("Al guardar el texto cambiado se simplifica: %1. ¿Guardarlo así?")
                .arg(m_lost.join(QStringLiteral(", "))),
            morvik::Dialogs::Kind::Warning, morvik::Dialogs::Ok | morvik::Dialogs::Cancel,
            morvik::Dialogs::Cancel) != morvik::Dialogs::Ok)
        return;
    QDialog::accept();
}

} // namespace report::designer
