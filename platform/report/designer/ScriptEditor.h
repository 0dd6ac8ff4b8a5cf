#pragma once
// The script page: the report's script with line numbers, and a check with the engine's own
// parser that points at the line of the first error.
#include <QPlainTextEdit>
#include <QWidget>

class QLabel;

namespace report::designer {

class CodeEdit : public QPlainTextEdit {
public:
    explicit CodeEdit(QWidget* parent = nullptr);
    int NumberWidth() const;
    void PaintNumbers(QPaintEvent* e);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QWidget* m_numbers;
};

class ScriptEditor : public QWidget {
    Q_OBJECT
public:
    explicit ScriptEditor(QWidget* parent = nullptr);
    void SetLines(const QStringList& lines);
    QStringList Lines() const;
    CodeEdit* Editor() const { return m_edit; }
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
    QLabel* m_result;
};

} // namespace report::designer
