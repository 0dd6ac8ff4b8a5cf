// The catalogue tree: roots at once, children on each double click, never twice.
#include "tests/querydesign/Fixture.h"

using querydesign::TDatosNodoRelac;
using ui::TVTImageKind;

namespace {

struct Imagenes {
    int normal, seleccion;
    bool operator==(const Imagenes&) const = default;
};
void PrintTo(const Imagenes& i, std::ostream* os) {
    *os << i.normal << "/" << i.seleccion;
}

} // namespace

class ArbolRelac : public QueryDesignTest {
public:
    Imagenes Img(ui::PVirtualNode n) {
        return {Arbol().ImageIndex(n, TVTImageKind::ikNormal),
                Arbol().ImageIndex(n, TVTImageKind::ikSelected)};
    }
};

TEST_F(ArbolRelac, RootsShowTheirNameWithTheImageOfTheirDepthAndTrimmedRecords) {
    server->Exec("INSERT INTO GN_RELAC VALUES (50, 'X', '  Nómina', NULL, NULL, NULL, 0, NULL, NULL)");
    CargarArbol();
    EXPECT_FALSE(arbol->Updating());
    EXPECT_EQ(Textos(nullptr), QStringList({QString::fromUtf8("Nómina"), "Empleados", "Documentos"}));

    const TDatosNodoRelac* d = relac->Datos(Nodo(100));
    EXPECT_EQ(d->COD_OPCI, 100);
    EXPECT_EQ(d->TIP_OPCI, "G");
    EXPECT_EQ(d->NOM_OPCI, "Empleados");
    EXPECT_EQ(d->NOM_TABL, "");
    EXPECT_EQ(d->COD_ANTE, 0);
    EXPECT_EQ(d->TIP_RELA, "G");
    EXPECT_EQ(relac->Datos(Nodo(50))->NOM_OPCI, QString::fromUtf8("Nómina"));
    EXPECT_EQ(relac->Datos(Nodo(50))->TIP_RELA, "");

    EXPECT_EQ(Img(Nodo(100)), (Imagenes{2, 2}));
    // A grouping option without children looks like a field.
    EXPECT_EQ(Img(Nodo(50)), (Imagenes{0, 1}));
    EXPECT_EQ(relac->CdsNodosAgregados.RecordCount(), 0);
    EXPECT_EQ(arbol->Images(), &relac->ImgArbolReportes);
    EXPECT_EQ(relac->ImgArbolReportes.Count(), 8);
    const QFont f = arbol->NodeFont(Nodo(100));
    EXPECT_EQ(f.family(), "Arial");
    EXPECT_EQ(f.pointSize(), 8);
    EXPECT_FALSE(f.bold());
}

TEST_F(ArbolRelac, ADoubleClickAddsTheChildrenOnceAndAlwaysCallsTheChainedHandler) {
    CargarArbol();
    ui::PVirtualNode empleados = Nodo(100);
    DobleClic(empleados);
    EXPECT_EQ(Textos(empleados), QStringList({QString::fromUtf8("110 Datos básicos"), "120 Contratos"}));
    EXPECT_EQ(Img(Nodo(110, empleados)), (Imagenes{3, 3}));
    EXPECT_TRUE(empleados->isExpanded()); // the double click that loads the children opens the node

    // A new catalogue row under the same parent comes after the existing children.
    server->Exec("INSERT INTO GN_RELAC VALUES (105, 'G', 'Aportes', NULL, NULL, NULL, 100, 'D', NULL)");
    DobleClic(empleados);
    EXPECT_EQ(Textos(empleados),
              QStringList({QString::fromUtf8("110 Datos básicos"), "120 Contratos", "105 Aportes"}));
    EXPECT_EQ(relac->CdsNodosAgregados.RecordCount(), 3);

    // One code under two parents is added under each; a field loads nothing and has no children.
    ui::PVirtualNode basicos = Nodo(110, empleados), contratos = Nodo(120, empleados);
    DobleClic(basicos);
    DobleClic(contratos);
    ui::PVirtualNode id = Nodo(111, contratos);
    ASSERT_TRUE(Nodo(111, basicos) && id);
    EXPECT_EQ(Textos(contratos),
              QStringList({QString::fromUtf8("111 Identificación"), QString::fromUtf8("121 Número contrato"),
                           "122 Estado contrato"}));
    EXPECT_EQ(Img(id), (Imagenes{0, 1}));
    DobleClic(id);
    EXPECT_EQ(id->childCount(), 0);

    // Nothing focused: nothing loaded, the chained handler still runs, with the tree as sender.
    arbol->SetFocusedNode(nullptr);
    const int antes = relac->CdsNodosAgregados.RecordCount();
    arbol->OnDblClick(arbol.get());
    EXPECT_EQ(relac->CdsNodosAgregados.RecordCount(), antes);
    EXPECT_EQ(encadenados.size(), 6);
    EXPECT_EQ(encadenados.last(), arbol.get());
}

TEST_F(ArbolRelac, AParentShownTwiceGetsItsChildrenOnlyUnderTheFirstNodeClicked) {
    // 120 also stands under 200, so it has two nodes once both roots are open.
    server->Exec("INSERT INTO GN_RELAC VALUES (120, 'G', 'Contratos', NULL, NULL, NULL, 200, 'D', NULL)");
    CargarArbol();
    ui::PVirtualNode a = Nodo(120, Abrir({100}));
    ui::PVirtualNode b = Nodo(120, Abrir({200}));
    ASSERT_TRUE(a && b);
    DobleClic(b);
    DobleClic(a);
    EXPECT_EQ(b->childCount(), 3);
    EXPECT_EQ(a->childCount(), 0);
}

TEST_F(ArbolRelac, KindCNeverLoadsChildrenAndDeepOptionsLoseTheirImage) {
    // A chain 300 > 301 > ... > 307 > 308: 306 stands at depth 6 and has a child.
    server->Exec("INSERT INTO GN_RELAC VALUES (300, 'G', 'Raiz', NULL, NULL, NULL, 0, 'G', NULL)");
    for (int code = 301; code <= 308; ++code)
        server->Exec(
            QStringLiteral("INSERT INTO GN_RELAC VALUES (:C, :T, :N, NULL, NULL, NULL, :A, 'D', NULL)"),
            {{"C", code},
             {"T", code == 303 ? "C" : "G"},
             {"N", QStringLiteral("Nivel %1").arg(code)},
             {"A", code - 1}});
    CargarArbol();
    ui::PVirtualNode n = Nodo(300);
    std::vector<Imagenes> imagenes{Img(n)};
    for (int code = 301; code <= 303; ++code) {
        DobleClic(n);
        n = Nodo(code, n);
        ASSERT_TRUE(n) << code;
        imagenes.push_back(Img(n));
    }
    // 303 is a field with children: it keeps the with-children image and loads nothing.
    DobleClic(n);
    EXPECT_EQ(n->childCount(), 0);
    EXPECT_EQ(imagenes, (std::vector<Imagenes>{{2, 2}, {3, 3}, {4, 4}, {5, 5}}));

    server->Exec("UPDATE GN_RELAC SET TIP_OPCI = 'G' WHERE COD_OPCI = 303");
    CargarArbol();
    n = Abrir({300, 301, 302, 303, 304, 305, 306, 307});
    ASSERT_TRUE(n);
    EXPECT_EQ(arbol->GetNodeLevel(n), 7);
    auto padre = [](ui::PVirtualNode x) { return static_cast<ui::PVirtualNode>(x->parent()); };
    EXPECT_EQ(Img(padre(padre(n))), (Imagenes{7, 7})); // 305, depth 5
    EXPECT_EQ(Img(padre(n)), (Imagenes{0, 0}));        // 306, depth 6, has 307
    EXPECT_EQ(Img(n), (Imagenes{0, 0}));               // 307, has 308
}

TEST_F(ArbolRelac, ReloadingStartsAgainAndAnEmptyCatalogueGivesAnEmptyTree) {
    CargarArbol();
    DobleClic(Nodo(100));
    relac->CargarArbol(conn.get(), arbol.get());
    encadenados.clear();
    EXPECT_EQ(arbol->RootNodeCount(), 2);
    EXPECT_EQ(Nodo(100)->childCount(), 0);
    EXPECT_EQ(relac->CdsNodosAgregados.RecordCount(), 0);
    DobleClic(Nodo(100));
    EXPECT_EQ(Nodo(100)->childCount(), 2);
    EXPECT_TRUE(encadenados.isEmpty()); // the reload gave no chained handler

    server->Exec("DELETE FROM GN_RELAC");
    relac->CargarArbol(conn.get(), arbol.get());
    EXPECT_EQ(arbol->RootNodeCount(), 0);
}

TEST_F(ArbolRelac, AServerFailureIsRaisedAndTheUpdateBracketStillCloses) {
    CargarArbol();
    server->Stop();
    EXPECT_THROW(relac->CargarArbol(conn.get(), arbol.get()), std::exception);
    EXPECT_FALSE(arbol->Updating());
    EXPECT_TRUE(arbol->updatesEnabled());
}
