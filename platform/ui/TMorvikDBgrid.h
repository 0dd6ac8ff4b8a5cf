#pragma once
// The suite's data grid: a table over a data source that reads rows in place (the dataset's
// cursor moves only when the user picks another row), follows the dataset's current row, and
// draws alternating row colours and the focus colour.
#include "platform/data/DataSource.h"

#include <QColor>
#include <QFlags>
#include <QKeyEvent>
#include <QStringList>
#include <QTableView>
#include <functional>
#include <memory>
#include <vector>

namespace data {
class DataSet;
class Field;
} // namespace data

namespace ui {

class TMorvikDBgrid;
class GridModel;
class GridDelegate;
class GridLink;

enum class ColumnButtonStyle { cbsAuto, cbsEllipsis };

// One column of the grid, showing one field.
class TColumn {
public:
    explicit TColumn(TMorvikDBgrid* grid) : m_grid(grid) {}

    const QString& FieldName() const { return m_fieldName; }
    void SetFieldName(const QString& name);
    // The title shown; the field's display label when none was given.
    QString Title() const;
    void SetTitle(const QString& title);
    int Width() const { return m_width; }
    void SetWidth(int pixels);
    // Values offered in a drop-down while editing; a stored value shows as the item it begins.
    const QStringList& PickList() const { return m_pickList; }
    void SetPickList(const QStringList& items);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);
    // Background of the column's cells; invalid: the row colours.
    const QColor& Color() const { return m_color; }
    void SetColor(const QColor& color);
    ColumnButtonStyle ButtonStyle() const { return m_buttonStyle; }
    void SetButtonStyle(ColumnButtonStyle style);
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible);

    // The field of the grid's dataset this column shows (nullptr when absent or closed).
    data::Field* Field() const;
    // The text a stored value is shown with (the pick item it begins, or the text itself).
    QString PickText(const QString& stored) const;

private:
    friend class TMorvikDBgrid;
    void Changed();
    TMorvikDBgrid* m_grid;
    QString m_fieldName, m_title;
    int m_width = 0;
    QStringList m_pickList;
    bool m_readOnly = false;
    QColor m_color;
    ColumnButtonStyle m_buttonStyle = ColumnButtonStyle::cbsAuto;
    bool m_visible = true;
};

class TMorvikDBgrid : public QTableView {
    Q_OBJECT
public:
    enum Option {
        dgEditing = 0x1,
        dgTitles = 0x2,
        dgIndicator = 0x4,
        dgColumnResize = 0x8,
        dgColLines = 0x10,
        dgRowLines = 0x20,
        dgTabs = 0x40,
        dgRowSelect = 0x80,
        dgAlwaysShowEditor = 0x100,
        dgConfirmDelete = 0x200
    };
    Q_DECLARE_FLAGS(Options, Option)

    explicit TMorvikDBgrid(QWidget* parent = nullptr);
    ~TMorvikDBgrid() override;

    data::DataSource* DataSource() const { return m_source; }
    void SetDataSource(data::DataSource* source);
    data::DataSet* DataSet() const;

    // Columns: none added means one per visible field, rebuilt when the fields change.
    TColumn& AddColumn(const QString& fieldName, const QString& title = QString(), int width = 0);
    int ColumnCount() const { return int(m_columns.size()); }
    TColumn& Columns(int index) const { return *m_columns.at(size_t(index)); }
    void ClearColumns();

    Options GetOptions() const { return m_options; }
    void SetOptions(Options options);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);

    QColor ColorFilaA() const { return m_colorA; }
    void SetColorFilaA(const QColor& c);
    QColor ColorFilaB() const { return m_colorB; }
    void SetColorFilaB(const QColor& c);
    QColor ColorFoco() const { return m_colorFoco; }
    void SetColorFoco(const QColor& c);
    void SetTitleFont(const QFont& font);

    // The column that has the focus, and its field.
    int SelectedIndex() const;
    void SetSelectedIndex(int column);
    // Each column as wide as its title and the widest of the first rows' texts, up to `maximo`.
    void AjustarAlContenido(int maximo = 320);
    // Each time its rows are read anew, the columns fit their content and the grid is no wider
    // than its columns (for a grid of results whose columns are not known beforehand).
    bool AjustarAlAbrir = false;
    // The width that shows every column without a horizontal scroll bar.
    int AnchoColumnas() const;
    data::Field* SelectedField() const;

    // What a cell shows and its background (tests and printing use them too).
    QString CellText(int row, int column) const;
    QColor CellColor(int row, int column) const;

    // Insert adds the new row after the last one instead of before the current one.
    bool AgregarAlFinal = false;
    // The ellipsis button of a column with ButtonStyle cbsEllipsis was pressed.
    std::function<void(TMorvikDBgrid* sender)> OnEditButtonClick;
    std::function<void(TMorvikDBgrid* sender)> OnDblClick;
    // Presses the ellipsis button of the current cell.
    void EditButtonClick();

    // Internal: a column's settings changed.
    void ColumnChanged(TColumn* column);

    // Keys that always leave the grid, whatever cell it is on: Ctrl+Tab and F6 forward (1),
    // Ctrl+Shift+Tab and Shift+F6 back (-1); 0 for any other key.
    static int TeclaDeSalida(const QKeyEvent& key);
    // The focus goes to the control after (before) the grid.
    bool SalirDeLaRejilla(bool adelante);

protected:
    bool event(QEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class GridModel;
    friend class GridDelegate;
    friend class GridLink;
    // The current cell is the last (first) one Tab reaches.
    bool EnElBorde(bool adelante) const;
    void LinkDataSetChanged();
    void LinkRecordChanged(data::Field* field);
    void LinkStateChanged();
    void LinkUpdateData();
    void RebuildDefaultColumns();
    void ApplyColumnLayout();
    QString Titulos() const;
    // Works out the calculated and looked-up cells of the rows in sight now, outside any paint:
    // a value the server gives (a name by its code) is asked for while the window can wait for
    // it, never from inside a paint, which would leave the rows half drawn.
    void PrepararFilasVisibles();
    void SyncCurrentRow();
    bool WriteCell(int row, int column, const QString& text);
    void ApplyPalette();

    data::DataSource* m_source = nullptr;
    std::unique_ptr<GridLink> m_link;
    GridModel* m_model;
    GridDelegate* m_delegate;
    std::vector<std::unique_ptr<TColumn>> m_columns;
    bool m_defaultColumns = true;
    QString m_fieldSignature;
    QString m_titulosMedidos; // the titles the column widths were last measured for
    Options m_options;
    bool m_readOnly = false;
    QColor m_colorA, m_colorB, m_colorFoco;
    bool m_syncing = false, m_moving = false, m_writing = false, m_layingOut = false;
    bool m_preparando = false;
    int m_rowCount = 0;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TMorvikDBgrid::Options)

} // namespace ui
