#include "platform/report/designer/Designer.h"

#include "platform/report/Report.h"
#include "platform/rt/Dialogs.h"

namespace report::designer {

TfrxDesigner::TfrxDesigner(report::Report& report, QWidget* parent) : QDialog(parent), m_report(report) {
    setObjectName(QStringLiteral("frxDesigner"));
    setWindowTitle(QStringLiteral("Diseñador de reportes"));
}

TfrxDesigner::~TfrxDesigner() = default;

void DesignReport(report::Report& report, QWidget* parent) {
    TfrxDesigner designer(report, parent);
    morvik::Dialogs::Instance().ExecModal(QStringLiteral("frxDesigner"), &designer);
}

} // namespace report::designer
