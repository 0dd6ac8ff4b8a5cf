// On a workstation with regional settings of its own, the first lookup keeps its short date
// format for the session; the query design and the criteria use the same one.
#include "lookup/DLLUFORM.h"
#include "platform/data/DataSet.h"
#include "platform/rt/Dialogs.h"
#include "platform/rt/FormatSettings.h"
#include "platform/rt/Session.h"
#include "platform/ui/TMPField.h"
#include "platform/ui/TMSDBQbe.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

TEST(FormatoFecha, TheFirstLookupKeepsTheWorkstationsShortDateFormat) {
    ASSERT_EQ(QLocale::system().name(), "en_US"); // set by this program's main
    const QString propio = QLocale(QStringLiteral("en_US")).dateFormat(QLocale::ShortFormat);
    ASSERT_NE(propio, "dd/MM/yyyy");

    testsupport::TestServer server;
    auto conn = server.Connect();
    morvik::ScriptedDialogs dialogs;
    morvik::ScopedDialogs scope(&dialogs);
    Captura = new TCaptura;
    data::DataSet destino(QStringLiteral("QryGnPplad"));
    destino.AddField(QStringLiteral("COD_TIPO"), wire::FieldType::ftSmallint);
    destino.CreateDataSet();
    ui::TMPField boton;
    boton.Servidor = conn.get();
    boton.DataSet = &destino;
    boton.Variables = boton.Destino = QStringList{QStringLiteral("COD_TIPO")};
    boton.Consulta = QStringList{QStringLiteral("SELECT COD_TIPO,NOM_TIPO FROM GN_DETID WHERE COD_EMPR = 1")};

    gStDateFormat.clear();
    lookup::AbrirListaValores(&boton);
    EXPECT_EQ(gStDateFormat, propio);
    EXPECT_EQ(Captura->MSDBQbe1->FormatoFecha, propio);
    EXPECT_EQ(morvik::ShortDateFormat(), propio); // what the query design hands its run control
    delete Captura;
    Captura = nullptr;
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // Regional settings of their own, read when the application starts.
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("LANG", "en_US.UTF-8");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
