/*
 * Drives RecordingEditExportJob through fake operations and a fake clock to pin down how an export
 * renders into a private folder, moves the result to its destination, retries a stalled attempt
 * once and reports each outcome. The fixture builds each job with an Environment whose
 * makeOperation records a FakeAttempt per attempt, so a test can feed progress, success or failure
 * through the handlers the job passed to start. FakeClock holds one pending wake-up, which advance
 * fires once the time reaches its deadline, and the job's watchdog runs on it. The job's reports
 * reach its callbacks only after the event loop runs, so tests call deliver before checking them,
 * and TearDown checks that no render folder or live operation is left.
 */
#include "EditTestSupport.h"

#include "edit/RecordingEditExporter.h"
#include "platform/core/Paths.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <vector>

using namespace veltrim;

namespace {

// The wording a job fails with once its second attempt has also stalled; the stall test compares
// localizedDescription against it.
const QString noProgress = QStringLiteral("Export made no progress. Try exporting again.");

// A clock the test moves; a wake-up fires when the time reaches it.
class FakeClock final : public RecordingEditExportClock
{
public:
    double now() const override { return m_now; }
    // Keeps only the latest wake-up: a second call replaces both deadline and callback, so at most
    // one is ever pending.
    void wakeAt(double deadline, std::function<void()> wake) override
    {
        m_deadline = deadline;
        m_wake = std::move(wake);
    }
    void cancelWake() override { m_wake = {}; }

    void advance(double seconds)
    {
        m_now += seconds;
        // std::exchange empties m_wake before the call, so a callback that sets a new wake-up
        // through wakeAt keeps it, and the loop fires that one too if its deadline has already
        // passed.
        while (m_wake && m_now >= m_deadline)
            std::exchange(m_wake, {})();
    }
    bool waiting() const { return bool(m_wake); }
    double deadline() const { return m_deadline; }

private:
    double m_now = 5000;
    double m_deadline = 0;
    std::function<void()> m_wake;
};

// One attempt as the test drives it.
struct FakeAttempt {
    QString output;
    RecordingEditExportOperation::Handlers handlers;
    // Set by FakeOperation's destructor; the shared_ptr lets the test read it after the job has
    // dropped the operation.
    bool destroyed = false;

    void progress(double fraction) { handlers.progress(fraction); }
    // Writes a real file at the path the job gave the operation, then reports success, so the job
    // has content to move to the destination.
    void succeed()
    {
        QFile file(output);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("rendered");
        file.close();
        // An empty optional error is how an attempt reports success.
        handlers.ended(std::nullopt);
    }
    void fail(const EditError &error) { handlers.ended(error); }
};

class FakeOperation final : public RecordingEditExportOperation
{
public:
    explicit FakeOperation(std::shared_ptr<FakeAttempt> attempt)
        : m_attempt(std::move(attempt))
    {}
    ~FakeOperation() override { m_attempt->destroyed = true; }
    // Only records the output path and handlers; nothing happens until the test calls the
    // attempt's methods.
    void start(const QString &output, Handlers handlers) override
    {
        m_attempt->output = output;
        m_attempt->handlers = std::move(handlers);
    }

private:
    std::shared_ptr<FakeAttempt> m_attempt;
};

class ExporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        renderParent = dir.filePath(QStringLiteral("cache"));
        ASSERT_TRUE(QDir().mkpath(renderParent));
        to = dir.filePath(QStringLiteral("Veltrim-Edit.mp4"));
    }
    void TearDown() override
    {
        // The job goes first so that it releases its operations before the checks below.
        job.reset();
        QCoreApplication::processEvents(); // lets retired operations go
        // Never a render folder left behind, whatever happened.
        EXPECT_TRUE(renderFolders().isEmpty()) << renderFolders().join(u' ').toStdString();
        // Every operation the job created must be gone, whether it finished, stalled, failed or
        // was cancelled.
        for (const auto &attempt : attempts)
            EXPECT_TRUE(attempt->destroyed);
    }

    void makeJob()
    {
        RecordingEditExportJob::Environment environment;
        environment.clock = clock;
        environment.renderParent = renderParent;
        // Each call records a fresh FakeAttempt, so attempts.size() counts the attempts the job
        // started and attempt(n) is the n-th.
        environment.makeOperation = [this] {
            attempts.push_back(std::make_shared<FakeAttempt>());
            return std::make_unique<FakeOperation>(attempts.back());
        };
        job = std::make_unique<RecordingEditExportJob>(to, environment);
        // The callbacks only count or collect, so tests can assert exactly how many reports of
        // each kind the job delivered.
        job->finished = [this] { ++finishedCount; };
        job->failed = [this](const EditError &error) { failures.push_back(error); };
        job->progressed = [this](double fraction) { progress.push_back(fraction); };
    }
    // Delivers the job's report, which comes from the event loop.
    void deliver() { QCoreApplication::processEvents(); }

    // Render folders anywhere below the test's folder.
    QStringList renderFolders() const
    {
        QStringList found;
        // Matches by name prefix at any depth, so a render folder is found whether it lies in the
        // cache folder or anywhere else below dir.
        QDirIterator it(dir.path(), {RecordingEditExporter::renderFolderPrefix() + u'*'}, QDir::AllEntries,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QFileInfo(it.next()).fileName());
        return found;
    }
    // One-based, like job->attempt(); at() throws if that attempt was never made.
    std::shared_ptr<FakeAttempt> attempt(int n) const { return attempts.at(std::size_t(n - 1)); }

    QTemporaryDir dir;
    QString renderParent, to;
    // Shared with the job's environment, so advancing it here drives the job's watchdog.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::vector<std::shared_ptr<FakeAttempt>> attempts;
    std::unique_ptr<RecordingEditExportJob> job;
    int finishedCount = 0;
    std::vector<EditError> failures;
    std::vector<double> progress; // what the job passed on
};

} // namespace

TEST_F(ExporterTest, RendersInAPrivateFolderAndMovesTheResult)
{
    makeJob();
    job->start();
    ASSERT_EQ(attempts.size(), 1u);
    const QStringList folders = renderFolders();
    ASSERT_EQ(folders.size(), 1);
    // The folder name is the render prefix followed by an uppercase UUID.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Veltrim-Render-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                                  "[0-9A-F]{12}$"))
                    .match(folders.first())
                    .hasMatch())
        << folders.first().toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(job->renderFolder()).constData(), &info), 0);
    // Only the owner may read, write or enter the render folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(attempt(1)->output, job->renderFolder() + QStringLiteral("/render.mp4"));

    attempt(1)->progress(0.5);
    attempt(1)->succeed();
    // The job stops running as soon as the attempt ends, yet the finished callback waits for the
    // event loop.
    EXPECT_FALSE(job->isRunning());
    EXPECT_EQ(finishedCount, 0) << "reported from the event loop, not from inside the operation";
    deliver();
    EXPECT_EQ(finishedCount, 1);
    EXPECT_TRUE(failures.empty());
    QFile result(to);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.readAll(), "rendered");
}

TEST_F(ExporterTest, RenderFoldersGoToTheUsersCacheFolderByDefault)
{
    RecordingEditExportJob::Environment environment;
    environment.clock = clock;
    environment.makeOperation = [this] {
        attempts.push_back(std::make_shared<FakeAttempt>());
        return std::make_unique<FakeOperation>(attempts.back());
    };
    RecordingEditExportJob cached(to, environment);
    cached.start();
    // Without a renderParent in the environment, the render folder is made directly inside
    // Paths::cacheDir(); cancel removes it at once.
    EXPECT_EQ(QFileInfo(cached.renderFolder()).path(), Paths::cacheDir());
    cached.cancel();
    EXPECT_FALSE(QFileInfo::exists(cached.renderFolder()));
}

// The watchdog: only a rise of the fraction is progress, the deadline is
// the last progress plus the limit, a stall retries once from scratch.
TEST_F(ExporterTest, StallsAreRetriedOnceThenReported)
{
    makeJob();
    job->start();
    const QString firstFolder = job->renderFolder();

    // Progress stuck at 0: a first report of 0 is no progress.
    clock->advance(10);
    attempt(1)->progress(0);
    // The clock started at 5000, so the first deadline is 5030; 10 + 19.9 reaches 5029.9, just
    // short of it.
    clock->advance(19.9);
    EXPECT_EQ(attempts.size(), 1u);
    // A rise moves the deadline; the same fraction again does not.
    attempt(1)->progress(0.25);
    EXPECT_EQ(attempts.size(), 1u);
    clock->advance(29);
    attempt(1)->progress(0.25);
    attempt(1)->progress(0.1);
    clock->advance(0.9);
    EXPECT_EQ(attempts.size(), 1u) << "29.9 s after the last rise";
    // Reaching 5059.9, exactly 30 s after the rise, fires the wake-up and starts attempt 2.
    clock->advance(0.1);

    // The second attempt: the first one stopped, its folder gone, a new one.
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(job->attempt(), 2);
    // The stopped first operation is destroyed only once the event loop runs.
    QCoreApplication::processEvents();
    EXPECT_TRUE(attempt(1)->destroyed);
    EXPECT_FALSE(QFileInfo::exists(firstFolder));
    EXPECT_NE(job->renderFolder(), firstFolder);
    EXPECT_EQ(renderFolders().size(), 1);
    // Its watchdog starts afresh, at 0.
    attempt(2)->progress(0.2);
    // Only rises were passed on, each attempt counted from 0.
    EXPECT_EQ(progress, (std::vector<double>{0.25, 0.2}));
    clock->advance(29.9);
    EXPECT_TRUE(job->isRunning());
    // The second attempt's deadline, 30 s after its rise to 0.2, is reached with no retry left, so
    // the job ends with the no-progress failure.
    clock->advance(0.1);

    EXPECT_FALSE(job->isRunning());
    deliver();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].localizedDescription(), noProgress);
    EXPECT_EQ(failures[0].domain(), QStringLiteral("VeltrimRecordingEdit"));
    EXPECT_FALSE(QFileInfo::exists(to));
    EXPECT_EQ(attempts.size(), 2u);
}

TEST_F(ExporterTest, AStalledFirstAttemptAndAFinishedSecondOneSucceed)
{
    makeJob();
    job->start();
    // Exactly the 30 s limit with no progress at all is enough to start the retry.
    clock->advance(30);
    ASSERT_EQ(attempts.size(), 2u);
    // A late word from the stalled attempt changes nothing.
    attempt(1)->handlers.ended(std::nullopt);
    attempt(2)->progress(0.5);
    attempt(2)->succeed();
    deliver();
    EXPECT_EQ(finishedCount, 1);
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(QFileInfo::exists(to));
    // Only one mp4 lies directly in the test folder: the stalled attempt's late success made no
    // second destination file.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.mp4")}, QDir::Files).size(), 1);
}

// Cancelling ends the job at once in every phase, with nothing left.
TEST_F(ExporterTest, CancellingInEveryPhaseLeavesNothing)
{
    struct Case {
        const char *name;
        std::function<void()> before;
    };
    // Each case leaves the job in another phase; the loop then cancels it and checks that nothing
    // is left.
    const Case cases[] = {
        {"before the start", [this] { job->cancel(), job->start(); }},
        {"while the first attempt prepares", [this] { job->start(), clock->advance(5); }},
        {"while the first attempt renders", [this] { job->start(), attempt(1)->progress(0.4), clock->advance(10); }},
        {"during the second attempt", [this] { job->start(), clock->advance(30), attempt(2)->progress(0.1); }},
    };
    for (const Case &c : cases) {
        // All cases share one fixture, so its state is reset by hand; makeJob replaces the job.
        attempts.clear();
        failures.clear();
        makeJob();
        c.before();
        job->cancel();
        EXPECT_FALSE(job->isRunning()) << c.name;
        EXPECT_TRUE(renderFolders().isEmpty()) << c.name;
        // A word from a cancelled attempt changes nothing.
        if (!attempts.empty())
            attempts.back()->handlers.ended(std::nullopt);
        deliver();
        ASSERT_EQ(failures.size(), 1u) << c.name;
        EXPECT_TRUE(RecordingEditExporter::isCancellation(failures[0])) << c.name;
        EXPECT_EQ(finishedCount, 0) << c.name;
        EXPECT_FALSE(QFileInfo::exists(to)) << c.name;
        for (const auto &a : attempts)
            EXPECT_TRUE(a->destroyed) << c.name;
        // Cancelling also withdraws the watchdog's pending wake-up.
        EXPECT_FALSE(clock->waiting()) << c.name;
    }
    // After the result, cancelling changes nothing.
    attempts.clear();
    failures.clear();
    makeJob();
    job->start();
    attempt(1)->succeed();
    // A cancel after the attempt succeeded is ignored: the finished report is still delivered and
    // the destination stays.
    job->cancel();
    deliver();
    EXPECT_EQ(finishedCount, 1);
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(QFileInfo::exists(to));
}

TEST_F(ExporterTest, FailuresAreReportedUnchangedWithoutRetry)
{
    // The attempt's own error.
    makeJob();
    job->start();
    // An attempt's own error ends the job with that error, and no second attempt is made.
    attempt(1)->fail(RecordingEditExporter::error(QStringLiteral("This recording has no video.")));
    deliver();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].localizedDescription(), QStringLiteral("This recording has no video."));
    EXPECT_EQ(attempts.size(), 1u);

    // A file at the destination is never replaced: the system's error, and
    // the rendered file goes with its folder.
    failures.clear();
    attempts.clear();
    // A file already at the destination makes the move fail with EEXIST in the POSIX domain, and
    // its content is left untouched.
    QFile existing(to);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("someone else's");
    existing.close();
    makeJob();
    job->start();
    attempt(1)->succeed();
    deliver();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].domain(), QStringLiteral("POSIX"));
    EXPECT_EQ(failures[0].code(), EEXIST);
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), "someone else's");
    existing.close();
    ASSERT_TRUE(existing.remove());

    // The destination's folder removed meanwhile.
    failures.clear();
    attempts.clear();
    // The destination's folder exists at start but is removed before success, so the move fails
    // with ENOENT.
    to = dir.filePath(QStringLiteral("gone/Veltrim-Edit.mp4"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("gone")));
    makeJob();
    job->start();
    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("gone"))).removeRecursively());
    attempt(1)->succeed();
    deliver();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].code(), ENOENT);

    // The render folder cannot be made.
    failures.clear();
    attempts.clear();
    // With a parent that doesn't exist, start fails before makeOperation is ever called, and the
    // failure still arrives through the event loop.
    renderParent = dir.filePath(QStringLiteral("no-such-folder"));
    makeJob();
    job->start();
    deliver();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].code(), ENOENT);
    EXPECT_TRUE(attempts.empty());
}

TEST_F(ExporterTest, DeletingARunningJobStopsItSilently)
{
    makeJob();
    job->start();
    attempt(1)->progress(0.3);
    // Destroying the job mid-render releases its operation once the event loop runs, reports
    // nothing and withdraws the pending wake-up.
    job.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(attempt(1)->destroyed);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(finishedCount, 0);
    EXPECT_FALSE(clock->waiting());
}
