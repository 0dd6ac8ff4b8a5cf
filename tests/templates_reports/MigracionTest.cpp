#include "templates/DGnPpladReportes.h"
#include "tests/support/Programs.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using templates::MigrarConsultasADO;
using templates::TextoPlantilla;
using templates::UsaConsultasADO;

namespace {

const QByteArray kAdo = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TfrxReport>\n  <TfrxDataPage>\n"
                        "    <TfrxADOQuery Name=\"Q\" UserName=\"Q\" CommandTimeout=\"30\" "
                        "LockType=\"ltOptimistic\" SQL.Text=\"select 1\"/>\n"
                        "    <TfrxADOQuery Name=\"R\" commandtimeout = \"45\" LOCKTYPE=\"ltReadOnly\"/>\n"
                        "  </TfrxDataPage>\n</TfrxReport>";

} // namespace

TEST(Migracion, AdoQueriesBecomeTheSuitesQueriesWithoutTheirAdoAttributes) {
    ASSERT_TRUE(UsaConsultasADO(kAdo));
    const QByteArray out = MigrarConsultasADO(kAdo);
    EXPECT_EQ(out,
              QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<TfrxReport>\r\n  <TfrxDataPage>\r\n"
                         "    <TTvFrxDataSet Name=\"Q\" UserName=\"Q\"   SQL.Text=\"select 1\"/>\r\n"
                         "    <TTvFrxDataSet Name=\"R\"  />\r\n"
                         "  </TfrxDataPage>\r\n</TfrxReport>\r\n"));
}

TEST(Migracion, CasesOfTheClassNameAndEncodings) {
    struct Case {
        const char* what;
        QByteArray in, out;
    } cases[] = {
        {"no ADO objects: byte for byte", "<TfrxReport>\n<TfrxMemoView CommandTimeout=\"3\"/></TfrxReport>",
         "<TfrxReport>\n<TfrxMemoView CommandTimeout=\"3\"/></TfrxReport>"},
        {"lower-case class: offered, class kept, attributes removed",
         "<tfrxadoquery Name=\"Q\" CommandTimeout=\"30\" LockType=\"ltOptimistic\"/>",
         "<tfrxadoquery Name=\"Q\"  />\r\n"},
        {"UTF-8 mark kept", "\xEF\xBB\xBF<TfrxADOQuery Text=\"Año\"/>\n",
         "\xEF\xBB\xBF<TTvFrxDataSet Text=\"Año\"/>\r\n"},
        {"8-bit text without a mark keeps every byte", "<TfrxADOQuery Text=\"A\xC3\x81\x81\xE9\"/>\r",
         "<TTvFrxDataSet Text=\"A\xC3\x81\x81\xE9\"/>\r\n"},
        {"UTF-16 little endian", QByteArray("\xFF\xFE<\0T\0f\0r\0x\0A\0D\0O\0Q\0u\0e\0r\0y\0/\0>\0", 32),
         QByteArray("\xFF\xFE<\0T\0T\0v\0F\0r\0x\0D\0a\0t\0a\0S\0e\0t\0/\0>\0\r\0\n\0", 38)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MigrarConsultasADO(c.in), c.out) << c.what;
    EXPECT_FALSE(UsaConsultasADO(cases[0].in));
    EXPECT_TRUE(UsaConsultasADO(cases[1].in));
}

TEST(Migracion, LinesComeBackInTheirEncodingWithCrLf) {
    const TextoPlantilla t = TextoPlantilla::Leer(QByteArray("\xFE\xFF\0a\0\n\0b", 8));
    EXPECT_EQ(t.Cod, TextoPlantilla::Codificacion::Utf16BE);
    EXPECT_EQ(t.Lineas, (QStringList{"a", "b"}));
    EXPECT_EQ(t.Bytes(), QByteArray("\xFE\xFF\0a\0\r\0\n\0b\0\r\0\n", 14));
}

TEST(Migracion, TextWithoutAMarkIsTheWorkstationsAnsiCodePage) {
    // 0x80 is the euro sign and 0x8A a letter in windows-1252; 0x81 is undefined and kept.
    const TextoPlantilla t = TextoPlantilla::Leer("\x80 \x8A \x81 \xE9");
    EXPECT_EQ(t.Cod, TextoPlantilla::Codificacion::Ansi);
    EXPECT_EQ(t.Lineas, QStringList{QStringLiteral(u"€ Š \u0081 é")});
    EXPECT_EQ(t.Bytes(), QByteArray("\x80 \x8A \x81 \xE9\r\n"));
}

TEST(Migracion, CommandLineRefusesWhatIsNoLayout) {
    const QString bin = testsupport::ProgramPath(QStringLiteral("plantillas"));
    if (!QFile::exists(bin)) GTEST_SKIP();
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
        int exitCode;
    } cases[] = {{"vacio.fr3", "", 1},
                 {"basura.fr3", QByteArray("\x00\x9F\xFFMZ\x01\x02", 7), 1},
                 {"ajeno.fr3", "<?xml version=\"1.0\"?><html/>", 1},
                 {"sin_ado.fr3", "<?xml version=\"1.0\" encoding=\"utf-8\"?><TfrxReport/>", 0}};
    for (const Case& c : cases) {
        QFile f(dir.filePath(c.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        QProcess p;
        const QString out = dir.filePath(QStringLiteral("out_") + c.name);
        p.start(bin, {"layout", "migrate", f.fileName(), out});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), c.exitCode) << c.name;
        EXPECT_EQ(QFile::exists(out), c.exitCode == 0) << c.name;
        if (c.exitCode) {
            EXPECT_FALSE(p.readAllStandardError().isEmpty()) << c.name;
        }
    }
}
