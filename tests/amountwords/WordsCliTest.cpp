// `plantillas words …` as scripts use it, on a fresh demo database.
#include "tests/support/Programs.h"
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString Plantillas() {
    return testsupport::ProgramPath(QStringLiteral("plantillas"));
}

// The exit code is -1 when the program did not start or crashed. The text is standard output only.
struct Result {
    int exitCode;
    QString out;
};

// The suite shares one demo database, created once because starting it for each test would repeat
// the same work; the tests only ask for words and do not change it.
class WordsCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder must exist before the first Run, as both the environment and the database
        // path are built from it. The init command goes through the same Run and so creates the
        // very file the later calls open.
        home = new QTemporaryDir;
        init = Run({"db", "init", "--demo"});
    }
    // A failed set-up fails every test rather than skipping it.
    void SetUp() override { ASSERT_EQ(init.exitCode, 0) << init.out.toStdString(); }
    static void TearDownTestSuite() {
        delete home;
        home = nullptr;
    }

    static QProcessEnvironment Env() {
        auto env = QProcessEnvironment::systemEnvironment();
        // Nothing of this machine's: its demo settings, its currency ini, its locale.
        env.insert("XDG_CONFIG_HOME", home->filePath("config"));
        env.insert("XDG_DATA_HOME", home->filePath("data"));
        env.insert("MORVIK_TEXTOS_INI", home->filePath("textos.ini"));
        env.insert("LC_ALL", "C");
        // A password inherited from the caller's shell must not reach the program.
        env.remove("MORVIK_PASSWORD");
        return env;
    }

    // Runs the program once to its end. The two prepends work backwards, so the command line reads
    // --db, the path, then the test's own arguments.
    static Result Run(QStringList args, const QByteArray& input = QByteArray(), bool withInput = false) {
        QProcess p;
        p.setProcessEnvironment(Env());
        args.prepend(home->filePath("demo.db"));
        args.prepend("--db");
        p.start(Plantillas(), args);
        if (!p.waitForStarted(10000)) return {-1, "not started: " + Plantillas()};
        if (withInput) p.write(input);
        // Closed even when nothing was written: a command that reads standard input then sees its
        // end instead of waiting.
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput())};
    }

    static QTemporaryDir* home;
    static Result init;
};
QTemporaryDir* WordsCommand::home = nullptr;
Result WordsCommand::init{-1, "not run"};

TEST_F(WordsCommand, OneLinePerValueWithTrailingBlanksKept) {
    // Zero has no words here and gives an empty line. The blank after VEINTIUN and the "DE" after
    // UN MILLON belong to the answer, so the comparison must not trim.
    const Result r = Run({"words", "integer", "0", "21", "1000000", "123456789"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "\nVEINTIUN \nUN MILLON DE \nCIENTO  VEINTITRES MILLONES CUATROCIENTOS CINCUENTA Y SEIS MIL "
              "SETECIENTOS OCHENTA Y NUEVE \n");
}

TEST_F(WordsCommand, ErrorsTakeTheirLineAndSetTheExitStatus) {
    // A bad value neither stops the run nor loses its line, so the fifth output line still belongs
    // to "16". One error is enough for exit status 1.
    const Result r = Run({"words", "integer", "15", "1e15", "-5", "abc", "16"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out,
              QString::fromUtf8(
                  "QUINCE \n"
                  "ERROR: El número 1E15 tiene más de quince dígitos y no se puede escribir en letras\n"
                  "ERROR: El número -5 no es un entero de 0 a 999999999999999\n"
                  "ERROR: \"abc\" no es un número válido\n"
                  "DIECISEIS \n"));
}

// Standard input is read by the program alone, values by the command line it loads: the same
// text gets the same answer either way, the odd ones included.
TEST_F(WordsCommand, IntegersFromStandardInputAnswerAsTheSameValuesGivenAsArguments) {
    // The values sit around the limits: 999999999999999 is the largest accepted, the next one has
    // sixteen digits, and 000000000000000123 is longer still but is worth only 123. The rest are
    // signs, blanks, other number forms, stray letters at either end and bytes that are not ASCII.
    const QList<QByteArray> lines = {"0",
                                     " +7\t",
                                     "000000000000000123",
                                     "999999999999999",
                                     "1000000000000000",
                                     "12.0",
                                     "-0",
                                     "+",
                                     "nan",
                                     "inf",
                                     "0x10",
                                     "1e3",
                                     "12 34",
                                     "1000000000000000000000",
                                     "\xC3\xA9x",
                                     "\xFF",
                                     "12345678a",
                                     "a23456789",
                                     "1234567:90123",
                                     "000000000000001",
                                     "123456789012345"};
    QByteArray input;
    QStringList args = {"words", "integer"};
    for (const QByteArray& line : lines) {
        input += line + '\n';
        args.append(QString::fromUtf8(line));
    }
    const Result fromArgs = Run(args);
    const Result fromStdin = Run({"words", "integer"}, input, true);
    EXPECT_EQ(fromStdin.exitCode, 1);
    EXPECT_EQ(fromStdin.exitCode, fromArgs.exitCode);
    EXPECT_EQ(fromStdin.out, fromArgs.out);
    // Errors take one line each too, so the count of answers equals the count of inputs.
    EXPECT_EQ(fromStdin.out.count(QLatin1Char('\n')), lines.size());
    // Guards against both ways being wrong alike: 0 gives an empty line, " +7\t" SIETE, and the
    // padded 123 its plain words.
    EXPECT_TRUE(fromStdin.out.startsWith("\nSIETE \nCIENTO  VEINTITRES \nNOVECIENTOS"))
        << fromStdin.out.toStdString();
}

TEST_F(WordsCommand, ValuesFromStandardInput) {
    // Covers a CR LF ending, an empty line, which is answered by an empty line, and a comma, which
    // is read out as COMA.
    const Result r = Run({"words", "spell", "--separator", "-"}, "123\r\n\n3,14\n", true);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "UNO-DOS-TRES\n\nTRES-COMA-UNO-CUATRO\n");
    const Result e = Run({"words", "integer"}, "7\n", true);
    EXPECT_EQ(e.out, "SIETE \n");
}

TEST_F(WordsCommand, AmountsUseTheCompanyWords) {
    // Without --company the answers use company 1's words. Zero has a phrase of its own, without
    // cents or closing asterisks.
    const Result one = Run({"words", "amount", "123456.78", "0", "-15.5"});
    EXPECT_EQ(one.exitCode, 0);
    EXPECT_EQ(one.out, "CIENTO  VEINTITRES MIL CUATROCIENTOS CINCUENTA Y SEIS PESOS CON SETENTA Y OCHO "
                       "CENTAVOS  MCTE *****\n"
                       "CERO PESOS MCTE\n"
                       "MENOS QUINCE PESOS CON CINCUENTA CENTAVOS  MCTE *****\n");
    // --company goes before the command name, as --db does.
    const Result two = Run({"--company", "2", "words", "amount", "45.05", "1"});
    EXPECT_EQ(two.out, "CUARENTA Y CINCO DOLARES CON 5/100 CENTAVOS  USD *****\nUN DOLAR  USD *****\n");
}

TEST_F(WordsCommand, NumbersWithTheWorkstationSeparator) {
    // The point is the default here and is read as PUNTO; with "," named as separator, the same
    // place is read as COMA.
    EXPECT_EQ(Run({"words", "number", "123.45", "7", "2000000"}).out,
              "CIENTO  VEINTITRES PUNTO CUARENTA Y CINCO\nSIETE \nDOS MILLONES \n");
    EXPECT_EQ(Run({"--company", "2", "words", "number", "--decimal-separator", ",", "2.5", "15"}).out,
              "DOS COMA CINCO\nQUINCE \n");
    // The separator must be one character. Only the failure is checked, not its text.
    EXPECT_NE(Run({"words", "number", "--decimal-separator", "ab", "2.5"}).exitCode, 0);
}

TEST_F(WordsCommand, SpellingSeparators) {
    EXPECT_EQ(Run({"words", "spell", "10.5"}).out, "UNO CERO PUNTO CINCO\n");
    // An empty separator is a valid choice and joins the words; it does not fall back to the blank
    // used by default.
    EXPECT_EQ(Run({"words", "spell", "--separator", "", "3,14"}).out, "TRESCOMAUNOCUATRO\n");
    const Result bad = Run({"words", "spell", "-5", "7"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, QString::fromUtf8("ERROR: Caractér no permitido\nSIETE\n"));
}

// Answers are gathered for speed, yet a program that writes a line and waits gets its answer.
TEST_F(WordsCommand, AnInteractivePipeGetsEachAnswerBeforeTheNextLine) {
    // Run cannot be used here: it closes the input at once, and this test needs it open between
    // lines. Two commands are tried because each has to hand over its answers in time.
    for (const QStringList& args : {QStringList{"words", "integer"}, QStringList{"params", "split"}}) {
        QProcess p;
        p.setProcessEnvironment(Env());
        p.start(Plantillas(), QStringList{"--db", home->filePath("demo.db")} + args);
        ASSERT_TRUE(p.waitForStarted(10000));
        for (const char* line : {"7\n", "15\n"}) {
            p.write(line);
            QByteArray got;
            // An answer may arrive in pieces, so reading goes on until the line break. After 10
            // seconds without output the loop ends, and the check below reports the missing
            // answer.
            while (!got.endsWith('\n') && p.waitForReadyRead(10000))
                got += p.readAllStandardOutput();
            EXPECT_TRUE(got.endsWith('\n')) << args.join(' ').toStdString() << ": no answer to " << line;
        }
        // Only now does the input end, which must let the program finish by itself with status 0.
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 0);
    }
}

TEST_F(WordsCommand, AnOverLongLineIsAnErrorAndTheNextStillAnswered) {
    // The lines are 3145728 and 2097152 bytes long, both over the limit of 1048576. The last has
    // no line break, so reaching the end of the input must also give its error line.
    const QByteArray input = QByteArray(3 << 20, '1') + "\n5\n" + QByteArray(2 << 20, '2');
    const Result r = Run({"words", "integer"}, input, true);
    EXPECT_EQ(r.exitCode, 1);
    const QString error = QString::fromUtf8("ERROR: La línea pasa de 1048576 bytes y no se leyó\n");
    EXPECT_EQ(r.out, error + "CINCO \n" + error);
}

} // namespace
