#pragma once
// The object inspector: every property of the selected objects with an editor of its kind.
// Values are shown as people read them (millimetres, points, colour names) and go back to the
// model as one command per edit.
#include "platform/report/ElementTypes.h"

#include <QStyledItemDelegate>
#include <QWidget>

class QStandardItemModel;
class QTreeView;
class QLabel;

namespace report::designer {

class DesignDocument;

// The text the inspector shows for a stored value, and back. ToStored raises EReportError for
// a value that is not one of the kind (a length that is not a number, an unknown colour…).
QString ToShown(const PropertyDef& def, const QString& stored);
QString ToStored(const PropertyDef& def, const QString& shown);
// Colours offered by name, as stored values.
const QList<QPair<QString, qint64>>& NamedColors();

class Inspector : public QWidget {
    Q_OBJECT
public:
    explicit Inspector(DesignDocument& doc, QWidget* parent = nullptr);
    void SetObjects(const QStringList& names);
    const QStringList& Objects() const { return m_names; }
    void Refresh();
    QTreeView* Tree() const { return m_tree; }
    QStandardItemModel* Model() const { return m_model; }

    // What an editor does: `shown` as the inspector shows it. Errors are raised.
    void Edit(const QString& key, const QString& shown);
    QString Shown(const QString& key) const;
    const PropertyDef* Def(const QString& key) const;
    DesignDocument& document() const { return m_doc; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

signals:
    // An event row asked for a new handler in the script (double click on an empty event).
    void HandlerWanted(const QString& object, const QString& event);

private:
    DesignDocument& m_doc;
    QStringList m_names;
    QList<PropertyDef> m_defs;
    QTreeView* m_tree;
    QStandardItemModel* m_model;
    QLabel* m_title;
};

class InspectorDelegate : public QStyledItemDelegate {
public:
    explicit InspectorDelegate(Inspector* inspector)
        : QStyledItemDelegate(inspector), m_inspector(inspector) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    Inspector* m_inspector;
};

} // namespace report::designer
