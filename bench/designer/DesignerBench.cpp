// Opening the designer on a layout of N objects (the layout loaded, its document and scene
// prepared, and the whole window built) beside loading the same layout in the engine alone,
// and a drag of 500 selected objects: the time from each mouse move to the end of the paint it
// causes, against a frame of 16.7 ms. Prints the median of each and their ratios; opening 5 000
// objects should stay under 50 ms and the drag settle within one frame.
// Usage: bench_designer [objects=500] [runs=15]
#include "platform/report/CheckBoxView.h"
#include "platform/report/LineShapeView.h"
#include "platform/report/MemoView.h"
#include "platform/report/PictureView.h"
#include "platform/report/Report.h"
#include "platform/report/designer/Canvas.h"
#include "platform/report/designer/DesignDocument.h"
#include "platform/report/designer/Designer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace report;

namespace {

QString Layout(int objects) {
    Report r;
    ReportPage& p = r.AddPage();
    const int bands = 5;
    for (int b = 0; b < bands; ++b) {
        Band& band = p.AddBand(b == 0           ? "TfrxPageHeader"
                               : b == bands - 1 ? "TfrxPageFooter"
                                                : "TfrxMasterData",
                               QStringLiteral("Band%1").arg(b));
        band.SetMm(0, 10 + b * 55, 190, 50);
        for (int i = 0; i < objects / bands; ++i) {
            const double x = (i % 10) * 19, y = (i / 10) * 5;
            const QString name = QStringLiteral("O%1_%2").arg(b).arg(i);
            switch (i % 6) {
            case 0:
            case 1:
            case 2: {
                auto& m = band.Add<MemoView>(name);
                m.SetMm(x, y, 18, 4);
                m.Text = QStringLiteral("Texto [Q.\"CAMPO%1\"]").arg(i);
                m.ParentFont = false;
                m.FrameProps.Typ = i % 2 ? 15 : 0;
                break;
            }
            case 3:
                band.Add<LineView>(name).SetMm(x, y, 18, 0);
                break;
            case 4:
                band.Add<ShapeView>(name).SetMm(x, y, 18, 4);
                break;
            default:
                band.Add<CheckBoxView>(name).SetMm(x, y, 4, 4);
            }
        }
    }
    return r.SaveToString();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int objects = argc > 1 ? std::max(5, atoi(argv[1])) : 500;
    const int runs = argc > 2 ? std::clamp(atoi(argv[2]), 1, 1000) : 15;
    const QString text = Layout(objects);
    std::vector<double> load, scene, window, paint;
    for (int run = 0; run < runs + 1; ++run) { // the first run warms caches and is not counted
        QElapsedTimer t;
        {
            t.start();
            Report r;
            r.LoadFromString(text);
            if (run) load.push_back(t.nsecsElapsed() / 1e6);
        }
        {
            t.start();
            Report r;
            r.LoadFromString(text);
            designer::DesignDocument doc(r);
            designer::DesignScene s(doc);
            if (run) scene.push_back(t.nsecsElapsed() / 1e6);
            // First paint of the whole page, as the window shows it.
            QImage img(900, 1200, QImage::Format_ARGB32_Premultiplied);
            t.start();
            QPainter p(&img);
            s.render(&p, QRectF(), s.PageRect(0));
            p.end();
            if (run) paint.push_back(t.nsecsElapsed() / 1e6);
        }
        {
            t.start();
            Report r;
            r.LoadFromString(text);
            designer::TfrxDesigner w(r);
            if (run) window.push_back(t.nsecsElapsed() / 1e6);
        }
    }
    // The drag: 500 objects selected in the shown window, moved by 40 small steps.
    std::vector<double> settle;
    double landing = 0;
    {
        Report r;
        r.LoadFromString(text);
        designer::TfrxDesigner w(r);
        w.resize(1200, 800);
        w.show();
        QApplication::processEvents();
        designer::DesignScene* scene = w.Scene();
        QStringList names = scene->WalkOrder();
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [&](const QString& n) { return w.Document().IsBand(n); }),
                    names.end());
        names = names.mid(0, std::min<qsizetype>(500, names.size()));
        scene->SelectNames(names);
        QApplication::processEvents();
        QWidget* vp = w.View()->viewport();
        const designer::ObjectPlace first = w.Document().Find(names.first());
        const QPointF centre = scene->BandOrigin(first.band) + first.view->Rect().center();
        const QPoint from = w.View()->mapFromScene(centre);
        auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent e(type, at, vp->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(vp, &e);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        QElapsedTimer t;
        for (int i = 1; i <= 40; ++i) {
            const QPoint at = from + QPoint(i * 2, i % 3);
            t.start();
            send(QEvent::MouseMove, at, Qt::LeftButton);
            QApplication::processEvents(); // the update it asked for is painted here
            settle.push_back(t.nsecsElapsed() / 1e6);
        }
        t.start();
        send(QEvent::MouseButtonRelease, from + QPoint(80, 1), Qt::NoButton);
        QApplication::processEvents();
        landing = t.nsecsElapsed() / 1e6;
    }
    const double l = Median(load), s = Median(scene), w = Median(window), pt = Median(paint);
    std::printf("objects                     %d\n", objects);
    std::printf("engine load                 %8.2f ms\n", l);
    std::printf("load + document + scene     %8.2f ms   ratio %.2f   (designer adds %.2fx the load)\n", s,
                s / l, (s - l) / l);
    std::printf("load + whole window         %8.2f ms   ratio %.2f   (designer adds %.2fx the load)\n", w,
                w / l, (w - l) / l);
    std::printf("first paint of the page     %8.2f ms\n", pt);
    std::printf("opening (window + paint)    %8.2f ms   (target 50 ms for 5 000 objects)\n", w + pt);
    std::sort(settle.begin(), settle.end());
    std::printf("drag of 500 objects         %8.2f ms median, %.2f ms slowest of %zu moves, to the end of"
                " the paint   (one frame: 16.7 ms)\n",
                Median(settle), settle.back(), settle.size());
    std::printf("release: the drop and its smooth repaint %8.2f ms\n", landing);
    return 0;
}
