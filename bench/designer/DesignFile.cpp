// The designer on a layout file, alone: for looking at it and walking it under a display.
// Usage: design_file LAYOUT.fr3 [OUT.fr3]  (what the window holds when it closes goes to OUT)
#include "platform/report/Report.h"
#include "platform/report/designer/Designer.h"
#include "platform/ui/QtDialogs.h"

#include <QApplication>
#include <QFile>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    morvik::QtDialogs dialogs;
    morvik::Dialogs::SetInstance(&dialogs);
    if (argc < 2) {
        std::fprintf(stderr, "usage: design_file LAYOUT.fr3 [OUT.fr3]\n");
        return 2;
    }
    report::Report r(QStringLiteral("Diseño"));
    try {
        r.LoadFromFile(QString::fromLocal8Bit(argv[1]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    report::designer::TfrxDesigner w(r);
    w.exec();
    if (argc > 2) {
        QFile out(QString::fromLocal8Bit(argv[2]));
        if (!out.open(QIODevice::WriteOnly)) return 1;
        out.write(r.SaveToString().toUtf8());
    }
    morvik::Dialogs::SetInstance(nullptr);
    return 0;
}
