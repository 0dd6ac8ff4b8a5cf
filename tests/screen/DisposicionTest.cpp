// The detail's layout at the form's own size and at a small one: nothing overlaps, nothing leaves
// its parent, it scrolls only when the window is too small and then every control can be reached;
// the statement's box, the results grid and the tag list.
#include "FormFixture.h"

#include "platform/ui/TDBCheckBox.h"
#include "platform/ui/TDBEdit.h"
#include "platform/ui/TMSDBQbe.h"
#include "platform/ui/TMorvikDBgrid.h"
#include "screen/UGnPpladConsulta.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>

namespace {

void Asentar() {
    for (int i = 0; i < 8; ++i)
        QApplication::processEvents();
}

// Our own controls carry names; the widgets' inner parts do not.
bool Nuestro(const QWidget* w) {
    const QWidget* parent = w->parentWidget();
    return w->isVisible() && !w->objectName().isEmpty() && !w->objectName().startsWith("qt_") && parent &&
           !parent->objectName().isEmpty() && !parent->objectName().startsWith("qt_");
}

QRect EnVista(const QScrollArea& area, const QWidget& w) {
    return QRect(w.mapTo(area.viewport(), QPoint(0, 0)), w.size());
}

class Disposicion : public FormTest {
public:
    // As the host holds it: a child of its area, given the area's size.
    void Alojar(QSize size) {
        if (!area) {
            area = std::make_unique<QWidget>();
            f->setParent(area.get());
            f->move(0, 0);
            f->show();
            area->show();
        }
        area->resize(size);
        f->resize(size);
        Asentar();
    }
    void TearDown() override {
        if (area) f->setParent(nullptr);
        area.reset();
        FormTest::TearDown();
    }
    std::unique_ptr<QWidget> area;

    struct Pagina {
        const char* name;
        QTabWidget* pages;
        QWidget* page;
        QTabWidget* inner = nullptr; // a page control inside `page`, and its page
        QWidget* innerPage = nullptr;
    };
    QList<Pagina> Paginas() const {
        return {{"textos", f->PageControl1, f->TbShtTextosCorreo},
                {"grafo", f->PageControl1, f->TbShtGrafo},
                {"etapas", f->PageControl1, f->TbShtFlujoAprobacion},
                {"campos", f->PageControl2, f->TbsSQLQbe, f->FraDisenoConsulta->PgCDatos,
                 f->FraDisenoConsulta->Campos},
                {"sql", f->PageControl2, f->TbsSQLQbe, f->FraDisenoConsulta->PgCDatos,
                 f->FraDisenoConsulta->SQL}};
    }
    void Mostrar(const Pagina& p) {
        if (p.pages == f->PageControl1) f->PageControl2->setCurrentWidget(f->TbsFlujoTareas);
        p.pages->setCurrentWidget(p.page);
        if (p.inner) p.inner->setCurrentWidget(p.innerPage);
        f->ScBFrm->verticalScrollBar()->setValue(0);
        Asentar();
    }
    // Every page shown: the approval page by its box (template 2 has the flow), the query tab.
    void MostrarTodo() {
        IrA(2);
        f->DBChckBxMAN_FLAD->click();
        f->DBChckBxMAN_FLAD->click();
        Pplad().Cancel();
        f->SetTbsSQLQbeVisible(true);
    }
};

TEST_F(Disposicion, FitsAtTheFormsSizeAndScrollsToEveryControlWhenSmall) {
    MostrarTodo();
    const QString dir = qEnvironmentVariable("SCREEN_PNG_DIR");
    const struct {
        const char* name;
        QSize size;
        bool cabe; // the whole detail without scrolling
    } tamanos[] = {{"propio", {966, 758}, true}, {"pequeno", {760, 480}, false}};
    for (const auto& t : tamanos) {
        Alojar(t.size);
        for (const Pagina& p : Paginas()) {
            Mostrar(p);
            const std::string donde = std::string(t.name) + " " + p.name;
            QList<QWidget*> controles;
            for (QWidget* w : f->GrbDetalle->findChildren<QWidget*>())
                if (Nuestro(w)) controles << w;
            for (QWidget* w : controles) {
                EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()))
                    << donde << ": " << w->objectName().toStdString() << " leaves "
                    << w->parentWidget()->objectName().toStdString();
                for (QWidget* otro : controles) {
                    if (otro == w || otro->parentWidget() != w->parentWidget() || otro < w) continue;
                    EXPECT_FALSE(w->geometry().intersects(otro->geometry()))
                        << donde << ": " << w->objectName().toStdString() << " over "
                        << otro->objectName().toStdString();
                }
            }
            const QRect vista = f->ScBFrm->viewport()->rect();
            if (t.cabe) {
                EXPECT_EQ(f->ScBFrm->verticalScrollBar()->maximum(), 0) << donde;
                EXPECT_EQ(f->ScBFrm->horizontalScrollBar()->maximum(), 0) << donde;
                EXPECT_GE(f->DBGFrm->height(), f->DBGFrm->minimumHeight()) << donde;
            } else {
                EXPECT_GT(f->ScBFrm->verticalScrollBar()->maximum(), 0) << donde;
            }
            // Each control that fits the view can be brought into it.
            for (QWidget* w : controles) {
                if (w->height() > vista.height() || w->width() > vista.width()) continue;
                f->ScBFrm->ensureWidgetVisible(w, 0, 0);
                EXPECT_TRUE(vista.contains(EnVista(*f->ScBFrm, *w)))
                    << donde << ": " << w->objectName().toStdString() << " cannot be reached";
            }
            f->ScBFrm->verticalScrollBar()->setValue(0);
            if (!dir.isEmpty()) area->grab().save(dir + QStringLiteral("/%1-%2.png").arg(t.name, p.name));
        }
    }
}

// Moved into the host's window, every box still shows its colour: the read-only grey while it
// is enabled but takes no input, the colour its group gave it otherwise.
TEST_F(Disposicion, BoxesKeepTheirLookInTheHostsWindow) {
    Alojar({966, 758}); // template 1: no workflow, its groups disabled after being enabled
    for (int codigo : {1, 2, 1}) {
        IrA(codigo);
        Asentar();
        int grises = 0;
        for (const ui::TDBEdit* e : f->findChildren<ui::TDBEdit*>()) {
            const bool soloLectura = e->isEnabled() && e->isReadOnly();
            grises += soloLectura;
            EXPECT_EQ(e->palette().color(QPalette::Base), soloLectura ? ui::clSoloLectura() : e->Color())
                << codigo << " " << e->objectName().toStdString();
        }
        EXPECT_GE(grises, 3) << codigo; // the code and the audit boxes at least
    }
}

TEST_F(Disposicion, GenerarSqlIsInSightAtTheFormsSize) {
    IrA(3);
    Alojar({966, 758});
    f->ShowTbsSQLQbe();
    f->ShowPgCDatosCampos();
    Asentar();
    ASSERT_EQ(f->ScBFrm->verticalScrollBar()->value(), 0);
    const QPushButton* generar = f->FraDisenoConsulta->BitBtnGenerarSQL;
    EXPECT_TRUE(f->ScBFrm->viewport()->rect().contains(EnVista(*f->ScBFrm, *generar)));
}

// The stages ask for five rows and take the height from the list down to its minimum; another
// page gives the list its height back, and its current row stays in sight.
TEST_F(Disposicion, TheStagesTakeRoomFromTheListAndGiveItBack) {
    MostrarTodo();
    const Pagina etapas = Paginas()[2];
    const Pagina textos = Paginas()[0];
    auto parte = [this] {
        const QList<int> s = f->PnlPrincipal->sizes();
        return double(s[0]) / (s[0] + s[1]);
    };
    Alojar({966, 758});
    Mostrar(textos);
    const int antes = f->DBGFrm->height();
    EXPECT_GT(antes, f->DBGFrm->minimumHeight());
    EXPECT_LE(parte(), 2.0 / 7 + 0.01);
    Mostrar(etapas);
    EXPECT_GE(f->DBGridEtapas->viewport()->height(),
              4 * f->DBGridEtapas->verticalHeader()->defaultSectionSize());
    EXPECT_EQ(f->ScBFrm->verticalScrollBar()->maximum(), 0);
    Mostrar(textos);
    EXPECT_EQ(f->DBGFrm->height(), antes);

    Alojar({760, 480});
    Mostrar(etapas);
    EXPECT_EQ(f->DBGFrm->height(), f->DBGFrm->minimumHeight());
    EXPECT_EQ(f->ScBFrmContenido->height(), f->ScBFrmContenido->minimumSizeHint().height());
}

class DisposicionListaLarga : public Disposicion {
public:
    void Preparar() override {
        const QDateTime h(QDate(2026, 1, 15), QTime(8, 30));
        for (int c = 100; c < 130; ++c)
            srv->Exec(
                QStringLiteral("INSERT INTO GN_PPLAD (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_PPLA, "
                               "NOM_PPLA, MAN_FLWT, MAN_FLAD) VALUES ('DEMO', :H, 'A', 1, :C, :N, 'S', 'S')"),
                {{"H", h}, {"C", c}, {"N", QStringLiteral("Plantilla %1").arg(c)}});
    }
};

// The template being worked on stays in sight while the stages take the list's room.
TEST_F(DisposicionListaLarga, TheCurrentTemplateStaysInSightWhenTheListShrinks) {
    Alojar({966, 1000});
    f->PageControl2->setCurrentWidget(f->TbsFlujoTareas);
    f->PageControl1->setCurrentWidget(f->TbShtTextosCorreo);
    Pplad().Last();
    Asentar();
    const QTableView& g = *f->DBGFrm;
    ASSERT_TRUE(g.viewport()->rect().contains(g.visualRect(g.currentIndex())));
    for (QSize size : {QSize(966, 758), QSize(760, 480)}) {
        Alojar(size);
        f->PageControl1->setCurrentWidget(f->TbShtFlujoAprobacion);
        Asentar();
        const QRect r = g.visualRect(g.currentIndex());
        EXPECT_TRUE(r.isValid() && g.viewport()->rect().contains(r)) << size.height();
    }
}

TEST_F(Disposicion, TheStatementTakesTheRoomTheResultsLeaveAndTheGridItsColumnsWidth) {
    IrA(3);
    TFraDisenoConsulta* c = f->FraDisenoConsulta;
    Alojar({966, 758});
    f->ShowTbsSQLQbe();
    const struct {
        const char* name;
        QSize size;
        bool todo; // room for every line
    } tamanos[] = {{"alto", {966, 1100}, true}, {"propio", {966, 758}, true}, {"bajo", {966, 640}, false}};
    for (const auto& t : tamanos) {
        Alojar(t.size);
        c->BitBtnGenerarSQLClick(c->BitBtnGenerarSQL);
        Asentar();
        ASSERT_EQ(c->PgCDatos->currentWidget(), c->SQL);
        const int lineas = c->memoSql->document()->blockCount();
        ASSERT_GE(lineas, 8) << t.name;
        if (t.todo) {
            EXPECT_EQ(c->memoSql->verticalScrollBar()->maximum(), 0) << t.name << ": lines hidden";
            EXPECT_GT(c->PnlResultado->height(), c->PnlResultado->minimumSizeHint().height()) << t.name;
        } else {
            // Not every line fits: the box takes all but the results' minimum.
            EXPECT_EQ(c->memoSql->height() + c->SplSql->handleWidth() + c->PnlResultado->height(),
                      c->SplSql->height())
                << t.name;
            EXPECT_EQ(c->PnlResultado->height(), c->PnlResultado->minimumSizeHint().height()) << t.name;
        }
    }

    dialogs.onModal = [](const QString&, QObject*) { return 1; }; // criteria accepted, none given
    ASSERT_TRUE(c->MsDBQbeSQLClick(c->MsDBQbeSQL));
    Asentar();
    ui::TMorvikDBgrid* g = c->MorvikDBgrid1;
    ASSERT_EQ(g->ColumnCount(), 2);
    EXPECT_EQ(g->width(), g->AnchoColumnas());
    EXPECT_LT(g->width(), c->PnlResultado->width()); // two short columns leave the rest
    EXPECT_EQ(g->horizontalScrollBar()->maximum(), 0);
    const QFontMetrics titulos(g->horizontalHeader()->font());
    for (int i = 0; i < g->ColumnCount(); ++i)
        EXPECT_GT(g->columnWidth(i), titulos.horizontalAdvance(g->Columns(i).Title())) << i;
}

TEST_F(Disposicion, TheTagListOpensInsideTheWindow) {
    IrA(2); // notifications by mail: the tag box is enabled
    Alojar({900, 620});
    f->PageControl1->setCurrentWidget(f->TbShtTextosCorreo);
    Asentar();
    f->ScBFrm->ensureWidgetVisible(f->CbxTags, 0, 0);
    Asentar();
    QComboBox* tags = f->CbxTags;
    ASSERT_TRUE(tags->isEnabled());
    const QRect ventana(area->mapToGlobal(QPoint(0, 0)), area->size());
    const QRect caja(tags->mapToGlobal(QPoint(0, 0)), tags->size());
    tags->showPopup();
    Asentar();
    const QWidget* lista = tags->view()->window();
    ASSERT_TRUE(lista->isVisible());
    // Fifteen lines do not fit below the box here: the list goes above it.
    ASSERT_GT(caja.bottom() + lista->height(), ventana.bottom());
    EXPECT_TRUE(ventana.contains(lista->geometry())) << lista->geometry().y() << "+" << lista->height()
                                                     << " in " << ventana.y() << "+" << ventana.height();
    EXPECT_FALSE(lista->geometry().intersects(caja));
    EXPECT_GT(tags->view()->verticalScrollBar()->maximum(), 0) << lista->height(); // 15 of 20 lines
    tags->hidePopup();
}

} // namespace

// A stage grid with no rows still shows each column's whole title.
TEST_F(FormTest, AnEmptyStageGridShowsWholeTitles) {
    srv->Exec("DELETE FROM GN_DFADC WHERE COD_EMPR = 1 AND COD_PPLA = 2");
    Pplad().Refresh();
    IrA(2);
    auto* g = f->DBGridEtapas;
    ASSERT_EQ(g->model()->rowCount(), 0);
    const QFontMetrics fm(g->horizontalHeader()->font());
    for (int i = 0; i < g->ColumnCount(); ++i)
        EXPECT_GE(g->columnWidth(i), fm.horizontalAdvance(g->Columns(i).Title()) + 12)
            << g->Columns(i).Title().toStdString();
    EXPECT_EQ(g->Columns(0).Title(), "Secuencial Etapa");
}

// At the host's size on a 1000×800 screen the SQL page takes the list's room down to its minimum,
// for more of the statement and of its results.
TEST_F(FormTest, TheSqlPageTakesTheListsRoomAtASmallSize) {
    IrA(3);
    f->resize(1000, 716);
    f->show();
    f->PageControl2->setCurrentWidget(f->TbsSQLQbe);
    f->FraDisenoConsulta->BitBtnGenerarSQLClick(nullptr);
    f->FraDisenoConsulta->PgCDatos->setCurrentWidget(f->FraDisenoConsulta->SQL);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_EQ(f->DBGFrm->height(), f->DBGFrm->minimumHeight());
    QPlainTextEdit* sql = f->FraDisenoConsulta->memoSql;
    EXPECT_GE(sql->viewport()->height(), 6 * sql->fontMetrics().lineSpacing());
}

// The names the grids show by code (chosen fields, stage responsibles) are asked for before the
// rows are drawn, never from inside a paint during another request, which left the grid half
// drawn until clicked.
TEST_F(FormTest, NoGridAsksTheServerWhilePainting) {
    f->resize(1000, 760);
    f->show();
    IrA(3);
    log->anidadas.clear();
    f->PageControl2->setCurrentWidget(f->TbsSQLQbe);
    f->FraDisenoConsulta->PgCDatos->setCurrentWidget(f->FraDisenoConsulta->Campos);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_EQ(f->FraDisenoConsulta->DBGGnDplad->CellText(0, 0), "Identificación");
    IrA(2);
    f->PageControl2->setCurrentWidget(f->TbsFlujoTareas);
    f->PageControl1->setCurrentWidget(f->TbShtFlujoAprobacion);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_EQ(f->DBGridEtapas->CellText(0, 3), "RODRIGUEZ CARLOS");
    EXPECT_TRUE(log->anidadas.isEmpty()) << log->anidadas.join(", ").toStdString();
}
