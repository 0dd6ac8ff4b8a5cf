#pragma once
// The script page: the report's script with line numbers, its words coloured, completion of
// the script's own words and the report's objects, variables and functions, and a check with
// the engine's own parser that points at the line of the first error.
#include <QPlainTextEdit>
#include <QSet>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QWidget>
#include <functional>

class QLabel;
class QCompleter;
class QStringListModel;

namespace report::designer {

// Keywords, strings, numbers and the three kinds of comment of the script language; a comment
// left open runs on into the next lines, as the parser reads it.
class ScriptHighlighter : public QSyntaxHighlighter {
public:
    explicit ScriptHighlighter(QTextDocument* doc);
    enum Kind { Keyword, String, Number, Comment, Name };
    const QTextCharFormat& Format(Kind k) const { return m_formats[k]; }
    void SetNames(const QStringList& names); // the report's objects and variables

protected:
    void highlightBlock(const QString& text) override;

private:
    QTextCharFormat m_formats[5];
    QSet<QString> m_names; // lower case
};

// The words the script language reserves.
const QStringList& ScriptKeywords();

class CodeEdit : public QPlainTextEdit {
public:
    explicit CodeEdit(QWidget* parent = nullptr);
    int NumberWidth() const;
    void PaintNumbers(QPaintEvent* e);
    // Words offered besides the keywords and the script's own (asked each time it opens).
    void SetWordSource(std::function<QStringList()> source) { m_source = std::move(source); }
    // The words offered for `prefix`, in the order shown.
    QStringList Completions(const QString& prefix) const;
    // Opens the list for the word before the caret (Ctrl+Space, or a third letter typed).
    void Complete(bool always);
    QCompleter* Completer() const { return m_completer; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    QString WordBeforeCaret() const;
    void InsertCompletion(const QString& word);

    QWidget* m_numbers;
    QCompleter* m_completer;
    QStringListModel* m_words;
    std::function<QStringList()> m_source;
};

class ScriptEditor : public QWidget {
    Q_OBJECT
public:
    explicit ScriptEditor(QWidget* parent = nullptr);
    void SetLines(const QStringList& lines);
    QStringList Lines() const;
    CodeEdit* Editor() const { return m_edit; }
    ScriptHighlighter* Highlighter() const { return m_highlighter; }
    QLabel* Result() const { return m_result; }
    // Parses the text; on an error shows it, puts the caret on its line and returns that line
    // (1-based). 0 when the script is sound.
    int Check();
    // Adds an empty procedure before the main block, unless one of that name exists.
    void AddProcedure(const QString& name);

signals:
    void Edited();

private:
    CodeEdit* m_edit;
    ScriptHighlighter* m_highlighter;
    QLabel* m_result;
};

} // namespace report::designer
