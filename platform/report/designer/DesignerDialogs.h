#pragma once
// The designer's smaller windows: page settings, the report's datasets and its variables.
// Each edits a copy and hands it back, so cancelling changes nothing.
#include "platform/report/designer/DesignDocument.h"
#include "platform/report/preview/DialogParts.h"

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;
class QListWidget;
class QTreeWidget;

namespace report::designer {

class PageSettingsDialog : public QDialog {
    Q_OBJECT
public:
    PageSettingsDialog(const DesignDocument::PageSettings& s, QWidget* parent = nullptr);
    DesignDocument::PageSettings Settings() const;
    QComboBox* Paper;
    QComboBox* Orientation;
    QDoubleSpinBox *Width, *Height, *Left, *Right, *Top, *Bottom;
};

class DataSetsDialog : public QDialog {
    Q_OBJECT
public:
    DataSetsDialog(const QList<DataSetItem>& available, const QList<DataSetItem>& listed,
                   QWidget* parent = nullptr);
    QList<DataSetItem> Listed() const;
    QListWidget* List;

private:
    QList<DataSetItem> m_available, m_listed;
};

class VariablesDialog : public QDialog {
    Q_OBJECT
public:
    VariablesDialog(const QList<ReportVariable>& vars, QWidget* parent = nullptr);
    QList<ReportVariable> Variables() const;
    QTreeWidget* Tree;
    void AddCategory(const QString& name);
    void AddVariable(const QString& name, const QString& value = QString());
    void RemoveCurrent();
};

// Paper sizes offered by name: the paper code and its size in millimetres.
using report::PaperSize;
using report::PaperSizes;

} // namespace report::designer
