#pragma once
// The rich-text editor of a rich-text object: bold, italic, underline, face, size, colour,
// alignment and bullets on the object's RTF. Text it was not changed in comes back byte for
// byte; RTF holding what the editor cannot (tables, pictures…) says so when it opens and asks
// before it is simplified.
#include <QDialog>

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QLabel;
class QSpinBox;
class QTextEdit;
class QToolButton;

namespace report::designer {

class RichTextEditor : public QDialog {
    Q_OBJECT
public:
    explicit RichTextEditor(const QByteArray& rtf, QWidget* parent = nullptr);
    // The RTF to store: the one given while the text is unchanged.
    QByteArray Rtf() const;
    bool Changed() const;
    // What editing this text simplifies (empty: nothing).
    const QStringList& Simplified() const { return m_lost; }
    QTextEdit* Editor() const { return m_edit; }

    // The toolbar's operations on the selection (or the word at the caret).
    void SetBold(bool on);
    void SetItalic(bool on);
    void SetUnderline(bool on);
    void SetFontFamily(const QString& family);
    void SetPointSize(int pt);
    void SetColor(const QColor& c);
    void SetAlignment(Qt::Alignment a);
    void SetBullets(bool on);

    QToolButton *Bold, *Italic, *Underline, *Bullets, *Color;
    QToolButton* Align[4]; // left, centre, right, justified
    QFontComboBox* Face;
    QSpinBox* Size;

public slots:
    void accept() override;

private:
    void ShowFormat(); // the toolbar follows the caret
    QTextEdit* m_edit;
    QLabel* m_warning = nullptr;
    QByteArray m_original;
    QStringList m_lost;
    bool m_updating = false;
};

} // namespace report::designer
