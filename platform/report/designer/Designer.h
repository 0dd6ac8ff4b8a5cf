#pragma once
// The report designer: a modal window that edits a report of the engine in place.
#include <QDialog>

namespace report {
class Report;
}

namespace report::designer {

class TfrxDesigner : public QDialog {
    Q_OBJECT
public:
    // Edits `report` in place; the report must outlive the window.
    explicit TfrxDesigner(report::Report& report, QWidget* parent = nullptr);
    ~TfrxDesigner() override;

    report::Report& EditedReport() const { return m_report; }

private:
    report::Report& m_report;
};

// Opens the designer on `report`, modal, through the Dialogs service ("frxDesigner"); a test's
// scripted answer gets the TfrxDesigner and may change its report. Whatever the report holds
// when the window closes is the designed layout, saved or not. Errors of the designer propagate.
void DesignReport(report::Report& report, QWidget* parent = nullptr);

} // namespace report::designer
