#pragma once
// The report designer: a modal window that edits a report of the engine in place.
#include "platform/report/DesignerDefaults.h"
#include "platform/report/export/Export.h"

#include <QDialog>

class QTabWidget;
class QComboBox;
class QLabel;
class QAction;
class QSplitter;

namespace report {
class Report;
}

namespace report::designer {

class DesignDocument;
class DesignScene;
class DesignView;
class Inspector;
class DataTree;
class ScriptEditor;
class DialogPanel;

// What the owner of the report fixes for its designer.
struct DesignerSettings {
    DesignerDefaults Defaults;
    const ExportFilters* Filters = nullptr; // of the preview; the engine's defaults when null
    // What the layout is called (a template's name): the window's title, the file name a save
    // suggests and the title of what the preview exports, when the report has no title of its own.
    QString Name;
    // The window keeps its size, its panes and its zoom for the next time (the user's settings).
    bool Remember = false;
};

class TfrxDesigner : public QDialog {
    Q_OBJECT
public:
    // Edits `report` in place; the report must outlive the window.
    explicit TfrxDesigner(report::Report& report, QWidget* parent = nullptr,
                          const DesignerSettings& settings = DesignerSettings());
    ~TfrxDesigner() override;

    report::Report& EditedReport() const { return m_report; }
    DesignDocument& Document() const { return *m_doc; }
    DesignScene* Scene() const { return m_scene; }
    DesignView* View() const { return m_view; }
    Inspector* ObjectInspector() const { return m_inspector; }
    DataTree* Data() const { return m_data; }
    ScriptEditor* Code() const { return m_script; }
    QTabWidget* Pages() const { return m_tabs; }

    // Each asks through the Dialogs service where it needs an answer; errors are shown.
    bool OpenFile(const QString& fileName = QString());
    bool SaveFile(const QString& fileName = QString());
    void ShowPreview();
    void EditPage();
    void EditDataSets();
    void EditVariables();
    // The report's styles ("frxStyles"), and the one named applied to the selection.
    void EditStyles();
    void ApplyStyle(const QString& name);
    QComboBox* StyleBox() const { return m_style; }
    // A new dialog page, shown in its tab; each dialog page's tab.
    void AddDialog();
    const QList<DialogPanel*>& Dialogs() const { return m_dialogs; }
    // A query of the data page, from the palette ("frxQuery").
    void AddQuery();
    // The memo editor on a text object ("frxMemoEditor"); `function` puts the caret inside the
    // first call's parentheses.
    void EditMemo(const QString& name, bool function = false);
    // The rich-text editor on a rich-text object ("frxRichEditor").
    void EditRich(const QString& name);
    // An image file embedded in a picture object (asks for the file when none is given).
    bool LoadPicture(const QString& name, const QString& fileName = QString());

    void Cut();
    void Copy();
    void Paste();
    void DeleteSelection();

    // The script page's text goes into the report (before a preview, a save or closing).
    void CommitScript();

    // Whether the layout differs from the one the window opened with (the title's mark).
    bool IsModified() const;
    // Closing with changes asks "Terminar" or "Cancelar" (designing goes on); there is no discarding
    // here, for closing always stores the layout.
    void done(int r) override;

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void BuildActions();
    void UpdateActions();
    void UpdateStatus();
    void UpdateTitle();

    report::Report& m_report;
    DesignerSettings m_settings;
    DesignDocument* m_doc;
    DesignScene* m_scene;
    DesignView* m_view;
    Inspector* m_inspector;
    DataTree* m_data;
    ScriptEditor* m_script;
    QTabWidget* m_tabs;
    QComboBox* m_zoom;
    QComboBox* m_grid = nullptr;
    QComboBox* m_style = nullptr;
    QList<DialogPanel*> m_dialogs;
    QAction *m_undo = nullptr, *m_redo = nullptr;
    void SyncDialogs();
    void FillStyles();
    QSplitter* m_split = nullptr;
    double m_savedZoom = 0;
    QLabel* m_status;
    QString m_fileName;
    QList<QAction*> m_selectionActions;
    bool m_shown = false;
};

// Opens the designer on `report`, modal, through the Dialogs service ("frxDesigner"); a test's
// scripted answer gets the TfrxDesigner and may change its report. Whatever the report holds
// when the window closes is the designed layout, saved or not. Errors of the designer propagate.
void DesignReport(report::Report& report, QWidget* parent = nullptr,
                  const DesignerSettings* settings = nullptr);

} // namespace report::designer

namespace report {
// The designer as its element types' editors see it (ElementType::Edit).
class ElementEditHost {
public:
    explicit ElementEditHost(designer::TfrxDesigner& d) : Designer(d) {}
    designer::TfrxDesigner& Designer;
};
} // namespace report
