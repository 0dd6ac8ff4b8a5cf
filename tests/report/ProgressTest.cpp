/*
 * Checks how long work reports its progress and how it is cancelled. A Progress holds a callback
 * and its timing; a ProgressScope makes it the current one, and preparing or exporting inside that
 * scope calls back with the phase, pages and rows. The callback may call Cancel, and the work then
 * ends with EAbort. The tests use zero durations to be called without waiting, and check that a
 * cancelled run leaves the data set, the last prepared report and the files on disk as they were.
 */
#include "platform/report/Progress.h"
#include "ReportFixtures.h"
#include "platform/report/export/Export.h"
#include "platform/rt/Errors.h"

#include <QFile>
#include <QTemporaryDir>

using namespace report;
using namespace std::chrono_literals;

// The report points to the data set wrapper, and that to the table, so they are declared in this
// order: members are destroyed in reverse and the report goes first. The application comes before
// them all because text needs it.
class ProgressTest : public ::testing::Test {
protected:
    GuiApp app;
    data::DataSet ds{QStringLiteral("T")};
    ReportDataSet q{QStringLiteral("frxQ"), QStringLiteral("Q"), &ds};
    Report r{QStringLiteral("R")};
    void SetUp() override {
        // At 5 mm a row, at most 55 rows fit on a 279.4 mm page, so 300 rows need at least six
        // pages. The tests that cancel on page 2 rely on this.
        FillTemplates(ds, 300);
        BuildList(r, q);
    }
};

TEST_F(ProgressTest, AWatchedPrepareAndExportReportEveryPhaseWithPagesAndRows) {
    // Holds copies of the states, since the Progress goes on changing its current one after the
    // callback returns.
    QList<Progress::State> seen;
    Progress p([&](Progress& pr) { seen.append(pr.Current()); }, 0ms, 0ms);
    const ProgressScope scope(&p);
    const PreparedReport& out = r.Prepare();
    ASSERT_FALSE(seen.isEmpty());
    // The list prints its page count, so a counting pass comes first.
    EXPECT_EQ(seen.first().phase, Progress::Phase::Counting);
    EXPECT_EQ(seen.last().phase, Progress::Phase::Preparing);
    EXPECT_EQ(seen.last().pages, out.pages.size());
    EXPECT_EQ(seen.last().rows, 300);
    EXPECT_EQ(p.Text(), QStringLiteral("Preparando: página %1, 300 filas").arg(out.pages.size()));

    // The scope is still open, so the export reports to the same Progress. Clearing the list
    // leaves only the export's states to check.
    seen.clear();
    RenderPdf(out);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last().phase, Progress::Phase::Writing);
    EXPECT_EQ(seen.last().pages, out.pages.size());
    EXPECT_EQ(seen.last().totalPages, out.pages.size());
}

TEST_F(ProgressTest, WorkShorterThanTheDelayIsNeverShown) {
    int calls = 0;
    // With a delay of an hour the work always ends first, so the callback must not run even once.
    Progress p([&](const Progress&) { ++calls; }, 1h);
    const ProgressScope scope(&p);
    r.Prepare();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(p.Shown());
}

TEST_F(ProgressTest, ACancelledPrepareAbortsAndLeavesTheDataAndTheLastResultAsTheyWere) {
    const int pagesBefore = int(r.Prepare().pages.size());
    // Moved after the first run, so the cancelled run has a position of its own to restore.
    ds.SetRecNo(5);
    Progress p(
        [&](Progress& pr) {
            // Waits for the Preparing phase: the counting pass also goes through the pages, and
            // cancelling there would stop the work before any result is being built.
            if (pr.Current().phase == Progress::Phase::Preparing && pr.Current().pages == 2) pr.Cancel();
        },
        0ms, 0ms);
    {
        // The inner block ends the scope before the checks, which also need to see that no
        // Progress is current any more.
        const ProgressScope scope(&p);
        EXPECT_THROW(r.Prepare(), morvik::EAbort);
    }
    EXPECT_EQ(r.Prepared().pages.size(), pagesBefore);
    EXPECT_EQ(ds.RecNo(), 5);
    EXPECT_FALSE(ds.ControlsDisabled());
    EXPECT_EQ(CurrentProgress(), nullptr) << "the scope ends with the work";
}

TEST_F(ProgressTest, ACancelledExportLeavesNoFileAndTheOldOneWhole) {
    const PreparedReport& out = r.Prepare();
    QTemporaryDir dir;
    const QString fresh = dir.filePath(QStringLiteral("nueva.pdf")),
                  old = dir.filePath(QStringLiteral("vieja.pdf"));
    {
        // The block closes the file, so its contents are on disk before the exports try to replace
        // it.
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("antes");
    }
    Progress p(
        [](Progress& pr) {
            if (pr.Current().phase == Progress::Phase::Writing && pr.Current().pages == 1) pr.Cancel();
        },
        0ms, 0ms);
    {
        const ProgressScope scope(&p);
        EXPECT_THROW(ExportPdf(out, fresh), morvik::EAbort);
        EXPECT_THROW(ExportPdf(out, old), morvik::EAbort);
    }
    // A PDF streamed as its pages are made, cancelled halfway through the rows.
    Progress streamed(
        [](Progress& pr) {
            if (pr.Current().phase == Progress::Phase::Preparing && pr.Current().pages == 2) pr.Cancel();
        },
        0ms, 0ms);
    {
        const ProgressScope scope(&streamed);
        EXPECT_THROW(PrepareAndExport(r, fresh), morvik::EAbort);
        EXPECT_THROW(PrepareAndExport(r, old), morvik::EAbort);
    }
    // Hidden files are listed too, so a temporary file left behind by a cancelled export would
    // fail the test.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("vieja.pdf")});
    QFile f(old);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "antes");
}
