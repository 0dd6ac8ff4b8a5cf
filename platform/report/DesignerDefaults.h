#pragma once
// What the designer applies to the pages and objects a user creates.
#include "platform/report/Component.h"

#include <QString>
#include <QStringList>

namespace report {

struct DesignerDefaults {
    QString ScriptLanguage = QStringLiteral("PascalScript");
    QString FontName = QStringLiteral("Arial");
    double FontSize = 10; // points
    int FontStyle = 0;
    qint64 FontColor = kClWindowText;
    double Margin = 10; // mm, each side
    int PaperSize = 9;  // A4
    double PaperWidth = 210, PaperHeight = 297;
    bool Landscape = false;
    QString TemplateExt = QStringLiteral("fr3");
    int Restrictions = 0;
    bool RightToLeft = false;
    bool MemoParentFont = false;
    // Object families offered in the designer's palette, and the default connection of the
    // suite's query objects.
    QStringList Objects;
    QString DefaultConnection;
};

} // namespace report
