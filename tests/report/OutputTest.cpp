/*
 * Sends a finished report to a PDF file and to a mail server, and checks both what arrives and
 * what is left behind when the job is cancelled or refused. The fixture fills a data set, builds a
 * list on it and prepares it once for each test, and the tests then hand that result to the output
 * functions. The mail tests talk to a small Python server on the local machine, or to a bare
 * socket that never answers. They wait for the Python process to end before reading its log, and
 * are skipped when it cannot be started. The font test at the end needs no report and checks which
 * installed face is really used.
 */
#include "ReportFixtures.h"
#include "platform/report/Painter.h"
#include "platform/report/Print.h"
#include "platform/report/Progress.h"
#include "platform/report/ReportError.h"
#include "platform/report/export/Mail.h"
#include "platform/rt/Dialogs.h"

#include <QDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>

using namespace report;

// Gives each test a freshly prepared list and an empty temporary directory, which is removed with
// everything in it afterwards.
class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: rows first, then the layout on top of `q`, then the preparation that
        // reads them. The result is kept in a member of the fixture, so the tests can output it
        // repeatedly without preparing again.
        FillTemplates(ds, 70, 3);
        BuildList(r, q);
        prepared = r.Prepare();
    }
    // Members are destroyed in reverse order. The application is declared first so that it
    // outlives everything else, and `ds` comes before `q`, which is given its address. Keep to
    // this when adding members.
    GuiApp app;
    QTemporaryDir dir;
    data::DataSet ds{QStringLiteral("T")};
    ReportDataSet q{QStringLiteral("frxQ"), QStringLiteral("Q"), &ds};
    Report r{QStringLiteral("Listado")};
    PreparedReport prepared;
};

TEST_F(OutputTest, PrintingAsksThroughTheDialogsServiceUnlessSwitchedOff) {
    morvik::ScriptedDialogs dialogs;
    morvik::ScopedDialogs scope(&dialogs);
    PrintOptions o;
    o.OutputFile = dir.filePath("p.pdf");
    // Answers 0, a cancel, only when the dialog is handed a PrintJob that already has its printer;
    // with anything else the answer is -1. The later handler answers 1, which accepts.
    dialogs.onModal = [](const QString&, QObject* job) {
        return dynamic_cast<PrintJob*>(job) && dynamic_cast<PrintJob*>(job)->printer ? 0 : -1;
    };
    EXPECT_FALSE(PrintReport(prepared, o)) << "cancelled";
    EXPECT_FALSE(QFile::exists(o.OutputFile));
    dialogs.onModal = [](const QString&, QObject*) { return 1; };
    EXPECT_TRUE(PrintReport(prepared, o));
    EXPECT_TRUE(QFileInfo(o.OutputFile).size() > 1000);
    EXPECT_EQ(dialogs.modalsShown, QStringList({"PrintDialog", "PrintDialog"}));
    o.ShowDialog = false;
    // Without the removal, the file of the accepted print would satisfy the existence check below
    // even if this print wrote nothing.
    QFile::remove(o.OutputFile);
    EXPECT_TRUE(PrintReport(prepared, o));
    EXPECT_EQ(dialogs.modalsShown.size(), 2) << "no dialog when switched off";
    EXPECT_TRUE(QFile::exists(o.OutputFile));
    // A PDF printed to a file carries the report's title, as an exported one does.
    QProcess info;
    // Listado is the name the fixture gives its report. The title is checked only where pdfinfo
    // can be run and ends in time; elsewhere the test passes without it.
    info.start("pdfinfo", {o.OutputFile});
    if (info.waitForStarted(5000) && info.waitForFinished(30000)) {
        EXPECT_TRUE(
            QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression("Title: +Listado")));
    }
}

TEST_F(OutputTest, APrintToAFileCancelledOrFailedLeavesTheFileAsItWas) {
    PrintOptions o;
    o.ShowDialog = false;
    o.OutputFile = dir.filePath("p.pdf");
    {
        // The inner block closes the file, so its five bytes are on disk before printing starts.
        QFile f(o.OutputFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("antes");
    }
    // Cancels once one page has been written, so the job is interrupted with output already under
    // way and not before it has begun.
    Progress cancelling(
        [](Progress& p) {
            if (p.Current().phase == Progress::Phase::Writing && p.Current().pages == 1) p.Cancel();
        },
        std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    {
        // The scope limits the cancelling progress to this one call. The print further down must
        // run without it, or it would be cancelled too.
        const ProgressScope scope(&cancelling);
        EXPECT_THROW(PrintReport(prepared, o), morvik::EAbort);
    }
    // Hidden files are listed as well, so a temporary file left next to the target would show up
    // even if its name began with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"p.pdf"});
    QFile f(o.OutputFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "antes");
    f.close();
    ASSERT_TRUE(PrintReport(prepared, o));
    // The old content was 5 bytes long, so a size above 1000 shows that the successful print
    // replaced it.
    EXPECT_TRUE(QFileInfo(o.OutputFile).size() > 1000);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"p.pdf"});
}

TEST_F(OutputTest, PrintingWithoutAPrinterIsAnError) {
    // No output file is set here, so with a default printer installed the test would really print.
    if (!QPrinterInfo::defaultPrinter().isNull()) GTEST_SKIP() << "a printer is installed";
    PrintOptions o;
    o.ShowDialog = false;
    EXPECT_THROW(PrintReport(prepared, o), EReportError);
    // A printer asked for by name must be named in the error, so that the user can tell which
    // setting is wrong.
    o.Printer = "NoExiste";
    try {
        PrintReport(prepared, o);
        FAIL();
    } catch (const EReportError& e) {
        EXPECT_TRUE(e.Message().contains("NoExiste"));
    }
}

namespace {

// Starts the one-connection SMTP server; returns its port (0 when python3 is missing).
int StartSmtp(QProcess& p, const QString& log) {
    // The script receives the log's path and writes its port as its first line of output. A script
    // that fails, stays silent for ten seconds or prints something other than a number also gives
    // 0, so the tests are skipped then too. The process belongs to the caller, who must keep it
    // alive while mail is being sent.
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) return 0;
    p.start(python, {qEnvironmentVariable("PLANTILLAS_SOURCE") + "/tests/report/fake_smtp.py", log});
    if (!p.waitForReadyRead(10000)) return 0;
    return p.readLine().trimmed().toInt();
}

} // namespace

TEST_F(OutputTest, MailCarriesTheExportAsAnAttachment) {
    QProcess smtp;
    const QString log = dir.filePath("smtp.log");
    const int port = StartSmtp(smtp, log);
    if (!port) GTEST_SKIP() << "python3 not available";
    const QString ini = dir.filePath("mail.ini");
    {
        // QSettings writes its changes when it is destroyed at the latest, so the block must end
        // before LoadMailAccount reads the file.
        QSettings s(ini, QSettings::IniFormat);
        s.setValue("Mail/Host", "127.0.0.1");
        s.setValue("Mail/Port", port);
        s.setValue("Mail/From", "reportes@morvik.test");
        // Two recipients separated by a semicolon, the second with a line break that tries to
        // start a header of its own. The break must not split the list further, so two recipients
        // are expected below.
        s.setValue("Mail/To", "a@morvik.test; b@morvik.test\r\nBcc: c@evil.test");
        s.setValue("Mail/Subject", "Plantillas Dinámicas");
        s.setValue("Mail/Body", "Adjunto el listado.");
    }
    const MailAccount a = LoadMailAccount(ini);
    // The file sets no time-out, so this is the default.
    EXPECT_EQ(a.TimeOut, 60);
    ASSERT_EQ(a.To.size(), 2);
    ExportMail(prepared, "listado.csv", a);
    ASSERT_TRUE(smtp.waitForFinished(10000));
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray got = f.readAll();
    EXPECT_TRUE(got.contains("RCPT TO:<a@morvik.test>"));
    EXPECT_TRUE(got.contains("RCPT TO:<b@morvik.testBcc: c@evil.test>"))
        << "a line break cannot add a header";
    EXPECT_FALSE(got.contains("\r\nBcc:"));
    // The subject has a letter outside ASCII, so it travels as an encoded word: its UTF-8 bytes in
    // base64.
    EXPECT_TRUE(
        got.contains("Subject: =?UTF-8?B?" + QString("Plantillas Dinámicas").toUtf8().toBase64() + "?="));
    // First the attachment's name, then the start of its content. Twelve base64 characters stand
    // for exactly nine bytes, "Página 1 " with a one-byte á, so they do not depend on what
    // follows.
    EXPECT_TRUE(got.contains("filename=\"listado.csv\""));
    // The attachment is the CSV export (8-bit text), base64 in lines of 76.
    EXPECT_TRUE(got.contains(QByteArray("P\xE1gina 1 de 2\r\n").toBase64().left(12)))
        << got.left(2000).toStdString();
}

TEST_F(OutputTest, ACancelledSendingStopsWhileTheServerIsSilent) {
    // A server that takes the connection and never greets: without the watch the sending would
    // wait for its time-out.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // The zeroed address leaves the port at 0, which lets the system choose a free one.
    // getsockname reads it back after the bind, and ntohs turns it into the number the account
    // needs.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    // There is no accept on purpose: the system completes connections waiting in the queue, so the
    // client gets through and then hears nothing.
    ASSERT_EQ(::listen(fd, 4), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    MailAccount a;
    a.Host = "127.0.0.1";
    a.Port = ntohs(addr.sin_port);
    a.From = "reportes@morvik.test";
    a.To = {"a@morvik.test"};
    // Long enough that a sending which ignored the cancel would be plainly stuck here, and would
    // end in a time-out rather than in EAbort.
    a.TimeOut = 30;
    int updates = 0;
    Progress watching(
        [&](Progress& p) {
            ++updates;
            p.Cancel();
        },
        std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    {
        ProgressScope scope(&watching);
        EXPECT_THROW(SendMail(a, BuildMailMessage(a, "x.txt", "x")), morvik::EAbort);
    }
    EXPECT_GE(updates, 1) << "the watcher saw the sending";
    ::close(fd);
}

TEST_F(OutputTest, MailRefusesToSendAPasswordInTheClearAndNeverShowsIt) {
    QProcess smtp;
    const int port = StartSmtp(smtp, dir.filePath("smtp2.log"));
    if (!port) GTEST_SKIP() << "python3 not available";
    MailAccount a;
    a.Host = "127.0.0.1";
    a.Port = port;
    a.From = "reportes@morvik.test";
    a.To = {"a@morvik.test"};
    a.User = "reportes";
    a.Password = "S3creta!";
    // TLS is not required by this account; having a password is enough for the sending to be
    // refused when the server offers no encryption. The error must name the server but not the
    // password.
    try {
        SendMail(a, BuildMailMessage(a, "x.txt", "x"));
        FAIL() << "the server offers no encryption";
    } catch (const EReportError& e) {
        EXPECT_FALSE(e.Message().contains("S3creta!"));
        EXPECT_TRUE(e.Message().contains("127.0.0.1"));
    }
    smtp.waitForFinished(10000);
    QFile f(dir.filePath("smtp2.log"));
    f.open(QIODevice::ReadOnly);
    EXPECT_FALSE(f.readAll().contains("AUTH")) << "no login was attempted";
    EXPECT_FALSE(BuildMailMessage(a, "x.txt", "x").contains("S3creta!"));

    // An account with nothing filled in and a settings file that does not exist are both reported
    // as errors.
    MailAccount none;
    EXPECT_THROW(SendMail(none, "x"), EReportError);
    EXPECT_THROW(LoadMailAccount(dir.filePath("no.ini")), EReportError);
}

TEST_F(OutputTest, MailRequiredToBeEncryptedIsNotSentToAServerWithoutTls) {
    QProcess smtp;
    const int port = StartSmtp(smtp, dir.filePath("smtp3.log"));
    if (!port) GTEST_SKIP() << "python3 not available";
    const QString ini = dir.filePath("tls.ini");
    {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue("Mail/Host", "127.0.0.1");
        s.setValue("Mail/Port", port);
        s.setValue("Mail/From", "reportes@morvik.test");
        s.setValue("Mail/RequireTLS", true);
    }
    MailAccount a = LoadMailAccount(ini);
    ASSERT_TRUE(a.RequireTls);
    // The settings file names no recipient, and the account loads all the same; the recipients are
    // added afterwards.
    a.To = {"a@morvik.test"};
    EXPECT_EQ(MailServerText(a), QStringLiteral("127.0.0.1:%1 (TLS obligatorio)").arg(port));
    EXPECT_THROW(SendMail(a, BuildMailMessage(a, "x.txt", "x")), EReportError)
        << "the sink offers no STARTTLS";
    smtp.waitForFinished(10000);
    QFile f(dir.filePath("smtp3.log"));
    f.open(QIODevice::ReadOnly);
    // There is no password in this account, so it is the setting alone that stops the sending
    // before the sender's address is given.
    EXPECT_FALSE(f.readAll().contains("MAIL FROM")) << "nothing was sent in the clear";

    // A port that is no port is the workstation's setting to fix, said as such.
    QSettings(ini, QSettings::IniFormat).setValue("Mail/Port", 70000);
    // The highest TCP port is 65535. The temporary QSettings above is destroyed at the end of its
    // statement, so the new port is in the file before it is read here.
    EXPECT_THROW(LoadMailAccount(ini), EReportError);
}

// A layout's Windows faces print in their metric-compatible free faces, so its lines break
// where the author's did (the fonts come with the dependencies).
TEST(FontFaces, WindowsFacesPrintInTheirMetricCompatibleFaces) {
    GuiApp app;
    const struct {
        const char* asked;
        const char* printed;
    } cases[] = {{"Arial", "Liberation Sans"},
                 {"Times New Roman", "Liberation Serif"},
                 {"Courier New", "Liberation Mono"},
                 {"Calibri", "Carlito"},
                 {"Cambria", "Caladea"},
                 {"Arial Narrow", "Liberation Sans Narrow"}};
    const QStringList families = QFontDatabase::families();
    for (const auto& c : cases) {
        if (!families.contains(QString::fromLatin1(c.printed))) {
            // A missing font is a failure, not a skip, but the loop goes on so that one run names
            // every face that is missing.
            ADD_FAILURE() << c.printed << " is not installed: scripts/install-deps installs it";
            continue;
        }
        report::FontSpec face;
        face.name = QString::fromLatin1(c.asked);
        // QFontInfo tells which family was really matched, whereas QFont::family() would only
        // repeat the one that was asked for.
        EXPECT_EQ(QFontInfo(report::MakeFont(face)).family(), QString::fromLatin1(c.printed)) << c.asked;
    }
}
