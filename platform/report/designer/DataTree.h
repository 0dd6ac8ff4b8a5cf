#pragma once
// The data tree: the report's enabled datasets with their fields, its variables by category, the
// system values and the functions by category with their declarations and descriptions. An item
// dragged into a band, or inserted into a memo, is the text that prints it.
#include <QDialog>
#include <QStandardItemModel>
#include <QWidget>

class QTreeView;
class QLabel;
class QPlainTextEdit;
class QTimer;

namespace report::designer {

class DesignDocument;

class DataModel : public QStandardItemModel {
public:
    using QStandardItemModel::QStandardItemModel;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
};

class DataTree : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTextRole = Qt::UserRole + 1;     // what an item inserts
    static constexpr int kFunctionRole = Qt::UserRole + 2; // a call whose arguments are to be filled in
    static constexpr int kHelpRole = Qt::UserRole + 3;     // declaration and description

    explicit DataTree(DesignDocument& doc, QWidget* parent = nullptr);
    void Refresh();
    QTreeView* Tree() const { return m_tree; }
    QStandardItemModel* Model() const { return m_model; }
    // The item showing `text` (a field, a variable, a function name) under the heading `root`.
    QModelIndex Find(const QString& root, const QString& text) const;

signals:
    void Activated(const QString& text, bool function); // double click

private:
    // Name and dataset of every data band, which the totals are offered for.
    QList<QPair<QString, QString>> DataBands() const;
    QString DataBandsKey() const;

    DesignDocument& m_doc;
    QString m_dataBands;
    QTreeView* m_tree;
    DataModel* m_model;
    QLabel* m_help;
};

// The memo editor: the text with its expressions, and insertion from the data tree.
class MemoEditor : public QDialog {
    Q_OBJECT
public:
    MemoEditor(DesignDocument& doc, const QString& text, QWidget* parent = nullptr);
    QString Text() const; // lines joined by CR LF, as stored
    QPlainTextEdit* Editor() const { return m_edit; }
    DataTree* Data() const { return m_data; }
    // Inserts at the caret; a function puts the caret inside its parentheses.
    void Insert(const QString& text, bool function);
    // Puts the caret inside the first call's parentheses.
    void CaretIntoCall();
    // What the engine's parser says of the text's expressions: empty when they read well.
    QString Problem() const;
    // Parses the text again now (it is parsed a moment after each change).
    void Check();

protected:
    // Ctrl+Intro accepts from the text itself, which would otherwise take it as a new line.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QPlainTextEdit* m_edit;
    DataTree* m_data;
    QLabel* m_problem = nullptr;
    QTimer* m_check = nullptr;
};

} // namespace report::designer
