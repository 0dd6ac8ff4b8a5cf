#pragma once
// The designer's smaller windows: page settings, the report's datasets and its variables.
// Each edits a copy and hands it back, so cancelling changes nothing.
#include "platform/report/Styles.h"
#include "platform/report/designer/DesignDocument.h"
#include "platform/report/preview/DialogParts.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFontComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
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

// The report's styles: a list, and the font, frame and fill of the one chosen. Colours are
// picked through the Dialogs service ("DlgColor").
class StylesDialog : public QDialog {
    Q_OBJECT
public:
    StylesDialog(const QList<ReportStyle>& styles, QWidget* parent = nullptr);
    QList<ReportStyle> Styles() const;
    void AddStyle(const QString& name);
    void RemoveCurrent();
    void Select(int row);

    QListWidget* List;
    QLineEdit* Name;
    QFontComboBox* FontName;
    QSpinBox* FontSize;
    QCheckBox *Bold, *Italic, *Underline;
    QPushButton *FontColor, *FillColor;
    QCheckBox* Filled;
    QCheckBox* FrameSide[4]; // left, right, top, bottom: the frame's bits in that order
    QDoubleSpinBox* FrameWidth;
    QCheckBox *ApplyFont, *ApplyFrame, *ApplyFill;

public slots:
    // Stays open on a style without a name or a name twice, saying which.
    void accept() override;

private:
    void Load(int row); // the editors from the style
    void Store();       // the editors into the current style
    void ShowColors();
    QList<ReportStyle> m_styles;
    int m_row = -1;
    bool m_loading = false;
};

// Paper sizes offered by name: the paper code and its size in millimetres.
using report::PaperSize;
using report::PaperSizes;

} // namespace report::designer
