// CGnPplad.odml loaded the way the host loads it: dlopen, the exports by name, a real server.
#include "module/CGnPplad.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/RtString.h"
#include "platform/rt/Session.h"
#include "platform/rt/SysString.h"
#include "tests/support/Programs.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <dlfcn.h>

namespace {

struct Modulo {
    void* lib = nullptr;
    MOpLoadDllW_t LoadW = nullptr;
    MOpLoadDll_t Load = nullptr;
    MOpUnLoadDll_t UnLoad = nullptr;
    CambiarTamano_t Tamano = nullptr;
    CambiarTamanoW_t TamanoW = nullptr;
    CambiarAltura_t Altura = nullptr;
    getServerText_t GuidNet = nullptr, NameNet = nullptr, PublicT = nullptr;
    getServerTextW_t GuidNetW = nullptr, NameNetW = nullptr, PublicTW = nullptr;
    MOpLastError_t LastError = nullptr;
    MOpObjetos_t Objetos = nullptr;

    // fromUtf16 copies up to the terminating zero, so the QString returned stays good after later
    // calls into the module change its error text.
    QString Error() const { return QString::fromUtf16(LastError()); }
};

// T is deduced from the field, so the cast takes the type the field was declared with. dlsym
// matches the name alone; a wrong signature would still resolve here. A failed ASSERT returns from
// Sym, not from its caller, so SetUpTestSuite goes on and reports other missing names too.
template <class T> void Sym(void* lib, T& f, const char* name) {
    f = reinterpret_cast<T>(dlsym(lib, name));
    ASSERT_NE(f, nullptr) << name;
}

// Borrows the QString's own zero-terminated buffer. The pointer is good only while that string
// lives unchanged; a temporary passed straight into a call lasts until the call returns.
const char16_t* W(const QString& s) {
    return reinterpret_cast<const char16_t*>(s.utf16());
}

// The library is opened once for the suite and m is shared, while loading the module is up to each
// test. TearDown unloads after every one, so each test begins with nothing loaded.
class ModuloCargado : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // and not plain locals of this function.
        static int argc = 1;
        static char name[] = "module_load_tests";
        static char* argv[] = {name, nullptr};
        // Qt picks its platform plugin while QApplication is constructed, so this has to come
        // first. A value already in the environment wins, which lets the suite run on a real
        // display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!QApplication::instance()) new QApplication(argc, argv);
        const QByteArray ruta = testsupport::ProgramPath(QStringLiteral("CGnPplad.odml")).toLocal8Bit();
        // RTLD_NOW binds undefined symbols here, so a missing one shows up as a dlopen failure
        // with its dlerror text, not in the middle of a test. RTLD_LOCAL keeps the module's
        // symbols out of the lookups of libraries loaded later.
        m.lib = dlopen(ruta.constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m.lib, nullptr) << dlerror();
        Sym(m.lib, m.LoadW, "MOpLoadDllW");
        Sym(m.lib, m.Load, "MOpLoadDll");
        Sym(m.lib, m.UnLoad, "MOpUnLoadDll");
        Sym(m.lib, m.Tamano, "CambiarTamano");
        Sym(m.lib, m.TamanoW, "CambiarTamanoW");
        Sym(m.lib, m.Altura, "CambiarAltura");
        Sym(m.lib, m.GuidNet, "getServerGuidNet");
        Sym(m.lib, m.NameNet, "getServerNameNet");
        Sym(m.lib, m.PublicT, "getServerPublicT");
        Sym(m.lib, m.GuidNetW, "getServerGuidNetW");
        Sym(m.lib, m.NameNetW, "getServerNameNetW");
        Sym(m.lib, m.PublicTW, "getServerPublicTW");
        Sym(m.lib, m.LastError, "MOpLastError");
        Sym(m.lib, m.Objetos, "MOpObjetos");
    }
    static void TearDownTestSuite() {
        if (m.lib) dlclose(m.lib);
        m = {};
    }
    void SetUp() override { ASSERT_NE(m.lib, nullptr); }
    // Runs also after tests that never loaded or already unloaded, so it needs UnLoad to accept an
    // empty module. A TestServer local to the test is destroyed by now, but the scripted dialogs
    // are fixture members and still in place.
    void TearDown() override { m.UnLoad(); }

    // Entry with the W function, as morvik-host calls it.
    std::uintptr_t Entrar(const QString& servidor, const QString& usuario, const QString& clave,
                          const QString& parametros = QString(), const QString& version = "14.0;22/12/2026") {
        // The QString temporaries behind the W calls live until LoadW returns. The version text
        // carries two values split at the semicolon: 14.0 ends in gStVersionCliente and the date
        // after it in gStFechaCliente.
        return m.LoadW(0, W("HTTP"), W("ALIAS"), W(servidor), W(usuario), W(clave), W("1"), W(parametros),
                       W(version));
    }

    static Modulo m;
    morvik::ScriptedDialogs dialogs;
    morvik::ScopedDialogs scoped{&dialogs};
};
Modulo ModuloCargado::m;

TEST_F(ModuloCargado, ServerIdentityGetters) {
    SysString v = SysAllocString(u"valor anterior"); // freed by the getter
    // The getter stores a new text in v in place of the old one, so v can go from getter to getter
    // and only the last text is left for the test to free.
    m.GuidNet(&v);
    const QString guid = morvik::FromSysString(v);
    // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters.
    EXPECT_EQ(guid.size(), 38);
    EXPECT_TRUE(guid.startsWith('{') && guid.endsWith('}'));
    m.NameNet(&v);
    EXPECT_EQ(morvik::FromSysString(v), "MGnPpladBD.MGnPplad");
    m.PublicT(&v);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{16}$").match(morvik::FromSysString(v)).hasMatch());
    SysFreeString(v);

    // The W getters hand out one constant of the module, the same on every call.
    const char16_t* a = nullptr;
    const char16_t* b = nullptr;
    const char16_t* r = m.GuidNetW(&a);
    EXPECT_EQ(r, a);
    // EXPECT_EQ on const char16_t pointers compares addresses, not characters, so a getter that
    // built a new buffer for each call would fail here.
    EXPECT_EQ(m.GuidNetW(&b), a);
    EXPECT_EQ(QString::fromUtf16(a), guid);
    EXPECT_EQ(m.NameNetW(&a), m.NameNetW(&b));
    EXPECT_EQ(QString::fromUtf16(a), "MGnPpladBD.MGnPplad");
    EXPECT_EQ(m.PublicTW(&a), m.PublicTW(&b));
    EXPECT_EQ(QString::fromUtf16(a).size(), 16);
}

TEST_F(ModuloCargado, LoadsAgainstARealServerListsTheTemplatesResizesAndUnloads) {
    testsupport::TestServer srv;
    gStCodiUsua = srv.User();
    // The parameter text is split in two: the bare word uno becomes the one entry of gSlParams,
    // and the quoted part goes to gStParHpv without its quotes.
    const std::uintptr_t id = Entrar(srv.Address(), srv.User(), srv.Password(), R"(uno "AND X = 1")");
    ASSERT_NE(id, 0u) << m.Error().toStdString();
    EXPECT_TRUE(m.Error().isEmpty());
    // One bit for each object the module holds: 1 + 2 + 4 + 8 = 15 after a full load, 1 + 2 = 3
    // when the form could not be created, 0 after unloading.
    EXPECT_EQ(m.Objetos(), 1 | 2 | 4 | 8);

    EXPECT_EQ(gStParSrv, srv.Address());
    EXPECT_EQ(gStVersionCliente, "14.0");
    EXPECT_EQ(gStFechaCliente, "22/12/2026");
    ASSERT_NE(gSlParams, nullptr);
    EXPECT_EQ(*gSlParams, QStringList{"uno"});
    EXPECT_EQ(gStParHpv, "AND X = 1");
    EXPECT_EQ(gStNombProg, "MGnPplad");

    QWidget* forma = QWidget::find(WId(id));
    ASSERT_NE(forma, nullptr);
    EXPECT_EQ(forma->objectName(), "FrmGnPplad");
    EXPECT_EQ(forma->windowTitle(), "GESTIÓN GENERAL - Parametrización Plantillas Dinámicas");

    auto* grid = forma->findChild<QAbstractItemView*>("DBGFrm");
    ASSERT_NE(grid, nullptr);
    const int filas = grid->model()->rowCount();
    // Without this, an empty grid would match an empty table in the next check and prove nothing.
    EXPECT_GT(filas, 0);
    EXPECT_EQ(filas, srv.Count("SELECT COUNT(*) FROM GN_PPLAD WHERE COD_EMPR = 1"));
    QSet<QString> nombres;
    for (int r = 0; r < filas; ++r)
        nombres.insert(grid->model()->index(r, 1).data().toString().trimmed());
    EXPECT_TRUE(nombres.contains(
        srv.Scalar("SELECT NOM_PPLA FROM GN_PPLAD WHERE COD_EMPR = 1 ORDER BY COD_PPLA LIMIT 1")
            .toString()
            .trimmed()));

    m.Tamano(800, 600);
    EXPECT_EQ(forma->size(), QSize(800, 600));
    m.Altura(500);
    EXPECT_EQ(forma->size(), QSize(800, 500));

    // CambiarTamanoW: runtime strings, converted; the caller's references are untouched.
    struct {
        QString ancho, alto;
        // Decimal, $ and 0x forms: $3C0 is 3*256 + 12*16 = 960, $2F0 is 752, 0x3B6 is 950 and
        // 0X2E6 is 742. Each case differs from the size before it, so a call that did nothing is
        // noticed.
        QSize esperado;
    } casos[] = {{"966", "758", {966, 758}}, {"$3C0", "$2F0", {960, 752}}, {"0x3B6", "0X2E6", {950, 742}}};
    for (const auto& c : casos) {
        RtChar* a = morvik::ToRtString(c.ancho);
        RtChar* h = morvik::ToRtString(c.alto);
        m.TamanoW(a, h);
        EXPECT_TRUE(m.Error().isEmpty()) << m.Error().toStdString();
        EXPECT_EQ(forma->size(), c.esperado) << c.ancho.toStdString();
        // Still 1: the module neither released the caller's reference nor kept one of its own, so
        // the release below frees the text.
        EXPECT_EQ(RtStringRefCount(a), 1);
        EXPECT_EQ(RtStringRefCount(h), 1);
        RtStringRelease(a);
        RtStringRelease(h);
    }
    // A bad text anywhere raises before anything is resized.
    for (const auto& [ancho, alto] :
         {std::pair{"800a", "600"}, std::pair{"800", "6 00"}, std::pair{"", "600"}}) {
        // Each pair joins one bad value with a good one, so applying one side before the other is
        // converted would change the form's size.
        RtChar* a = morvik::ToRtString(ancho);
        RtChar* h = morvik::ToRtString(alto);
        m.TamanoW(a, h);
        EXPECT_TRUE(m.Error().contains("no es un valor entero válido")) << ancho << " " << alto;
        // The size left by the last case of the loop above; changing that case means changing
        // this.
        EXPECT_EQ(forma->size(), QSize(950, 742));
        RtStringRelease(a);
        RtStringRelease(h);
    }

    m.UnLoad();
    EXPECT_EQ(m.Objetos(), 0);
    EXPECT_EQ(QWidget::find(WId(id)), nullptr);
    m.UnLoad(); // a second unload does nothing
    EXPECT_EQ(m.Objetos(), 0);
    m.Tamano(10, 10); // not loaded: nothing to resize, no fault
}

TEST_F(ModuloCargado, TheCodeBoxIsWritableOnlyWhileATemplateIsInserted) {
    testsupport::TestServer srv;
    gStCodiUsua = srv.User();
    const std::uintptr_t id = Entrar(srv.Address(), srv.User(), srv.Password());
    ASSERT_NE(id, 0u) << m.Error().toStdString();
    QWidget* forma = QWidget::find(WId(id));
    auto* codigo = forma->findChild<QLineEdit*>("DBEdtCodPpla");
    auto* navegador = forma->findChild<QWidget*>("MNvgdrFrm");
    ASSERT_TRUE(codigo && navegador);
    auto boton = [&](const char* nombre) { return navegador->findChild<QAbstractButton*>(nombre); };
    const QColor gris(233, 233, 233);

    EXPECT_TRUE(codigo->isReadOnly());
    EXPECT_EQ(codigo->palette().color(QPalette::Base), gris);
    // click() emits clicked before it returns, so the state can be checked at once without running
    // the event loop.
    boton("Insert")->click();
    EXPECT_FALSE(codigo->isReadOnly());
    EXPECT_EQ(codigo->palette().color(QPalette::Base),
              QApplication::palette().color(QPalette::Active, QPalette::Base));
    boton("Cancel")->click();
    EXPECT_TRUE(codigo->isReadOnly());
    EXPECT_EQ(codigo->palette().color(QPalette::Base), gris);
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(ModuloCargado, RuntimeEntryTakesSystemWideTexts) {
    testsupport::TestServer srv;
    gStCodiUsua = srv.User();
    SysString args[8];
    // The alias and the parameters are empty, and the version has no semicolon, so the date global
    // must come out empty and not keep the value of an earlier load.
    const QString textos[8] = {"HTTP", "", srv.Address(), srv.User(), srv.Password(), "1", "", "14.0"};
    for (int i = 0; i < 8; ++i)
        args[i] = morvik::ToSysString(textos[i]);
    const std::uintptr_t id =
        m.Load(0, args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]);
    ASSERT_NE(id, 0u) << m.Error().toStdString();
    EXPECT_EQ(gStVersionCliente, "14.0");
    EXPECT_EQ(gStFechaCliente, ""); // no date part
    for (auto& a : args)
        SysFreeString(a); // the caller's texts stay the caller's
    EXPECT_NE(QWidget::find(WId(id)), nullptr);
}

TEST_F(ModuloCargado, UnreachableServerReachesTheCallerAndUnloadFreesWhatWasCreated) {
    const std::uintptr_t id = Entrar("127.0.0.1:1", "demo", "clave-secreta");
    EXPECT_EQ(id, 0u);
    EXPECT_FALSE(m.Error().isEmpty());
    EXPECT_FALSE(m.Error().contains("clave-secreta"));
    EXPECT_EQ(m.Objetos(), 1 | 2); // the data modules; the form's creation failed, the dialog never came
    m.Tamano(100, 100);            // no form to resize
    m.UnLoad();
    EXPECT_EQ(m.Objetos(), 0);
    m.UnLoad();

    // The module can be entered again after a failed load.
    testsupport::TestServer srv;
    EXPECT_NE(Entrar(srv.Address(), srv.User(), srv.Password()), 0u) << m.Error().toStdString();
}

TEST_F(ModuloCargado, BadPasswordIsRefusedWithTheServerMessage) {
    testsupport::TestServer srv;
    EXPECT_EQ(Entrar(srv.Address(), srv.User(), "no-es-la-clave"), 0u);
    EXPECT_FALSE(m.Error().isEmpty());
    EXPECT_FALSE(m.Error().contains("no-es-la-clave"));
    EXPECT_EQ(m.Objetos(), 1 | 2);
}

TEST_F(ModuloCargado, SecondEntryWithoutUnloadIsRefused) {
    testsupport::TestServer srv;
    const std::uintptr_t id = Entrar(srv.Address(), srv.User(), srv.Password());
    ASSERT_NE(id, 0u) << m.Error().toStdString();
    EXPECT_EQ(Entrar(srv.Address(), srv.User(), srv.Password()), 0u);
    EXPECT_EQ(m.Error(), "El módulo ya está cargado");
    EXPECT_EQ(QWidget::find(WId(id))->objectName(), "FrmGnPplad"); // the first load is untouched
}

} // namespace

// The module speaks to the server over the network only: no database, password or HTTP server
// library comes with it into the host.
TEST(ModuloEnlazado, LinksNoDatabaseNorPasswordLibrary) {
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {testsupport::ProgramPath(QStringLiteral("CGnPplad.odml"))});
    ASSERT_TRUE(ldd.waitForFinished(30000));
    const QString libs = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    // Proves that ldd ran and read the module. With empty output the absence checks below would
    // all pass.
    ASSERT_TRUE(libs.contains(QStringLiteral("libQt6Core"))) << libs.toStdString();
    for (const char* lib : {"libpq.", "libsqlite3.", "libsodium.", "libmicrohttpd."})
        EXPECT_FALSE(libs.contains(QLatin1String(lib))) << lib;
}
