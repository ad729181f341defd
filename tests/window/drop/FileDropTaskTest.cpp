/*
 * Runs FileDropTask::run against a scripted uploader and checks the order of uploads, the report,
 * the requests that follow and what the model then shows. FakeUploader picks its answer by file
 * name and records its calls, while the fixture counts the requests that reach the service. One
 * test takes a table of drops through the full sequence of uploads, reload and notices. The other
 * two cover a reload that fails and a sign-out while the first upload is still running.
 */
#include "app/ModelFixture.h"

#include "api/APIError.h"
#include "api/TransportError.h"
#include "app/model/FileDropTask.h"

#include <QCoroTimer>

#include <chrono>
#include <map>

using namespace quillary;
using quillary::test::runTask;
using quillary::test::waitUntil;

namespace {

// What the fake does with a file, by its name.
enum class Answer { uploaded, queued, failed, cap, minutes, otherError };

// Answers each file as told, one suspension per upload, and notes the order, how many ran
// at once and how many library pages had been asked for when each upload began.
class FakeUploader : public LocalFileUploader {
public:
    // Holds the exceptions: a name missing here is answered as uploaded, so an empty map means
    // every file succeeds.
    std::map<QString, Answer> answers;
    QStringList calls;
    QList<int> pagesAtCall;
    // May stay unset, in which case 0 is noted for each call.
    std::function<int()> pagesSoFar;
    int running = 0;
    int mostAtOnce = 0;

    QCoro::Task<LocalUploadResult> upload(QUrl fileURL, bool autoTransform) override
    {
        // The call is recorded before the suspension below, so a test can see that an upload has
        // begun while it is still unfinished.
        const QString name = fileURL.fileName();
        // The suffix makes a call with autoTransform on differ from the plain names the tests
        // expect.
        calls << name + (autoTransform ? " adapt" : "");
        pagesAtCall << (pagesSoFar ? pagesSoFar() : 0);
        // Raised before the suspension and lowered after it: a second upload begun during the 5 ms
        // would bring the count to 2, which mostAtOnce keeps.
        ++running;
        mostAtOnce = std::max(mostAtOnce, running);
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        --running;
        const auto found = answers.find(name);
        switch (found == answers.end() ? Answer::uploaded : found->second) {
        case Answer::uploaded:
            co_return LocalUploadResult::uploaded(QStringLiteral("id-") + name);
        case Answer::queued:
            co_return LocalUploadResult::queued(QStringLiteral("ref-") + name);
        case Answer::failed:
            co_return LocalUploadResult::failed(QStringLiteral("The file is empty."));
        // From here on the answers are exceptions, which reach whoever awaits the upload; the
        // three above are ordinary results.
        case Answer::cap:
            throw APIError::cap(CapError{402, QStringLiteral("storage_full"), {}, {}, {}, {}, {}});
        case Answer::minutes:
            throw APIError::minutesExhausted(MinutesRefusal{QStringLiteral("You're out of transcription minutes."), 0, {}, 60});
        case Answer::otherError:
            throw TransportError(TransportError::Code::timedOut);
        }
        co_return LocalUploadResult::failed({});
    }
};

class FileDropTaskTest : public test::ModelTest {
protected:
    // Matches by prefix, so a request counts whatever follows the path, such as a query.
    int libraryPages() { return countRequestsStartingWith("GET", "/api/library/items"); }
};

QList<QUrl> files(const QStringList &names)
{
    QList<QUrl> urls;
    for (const QString &name : names) {
        // No file is created under this path: the fake reads just the name from the URL.
        urls << (name.startsWith("https:") ? QUrl(name) : QUrl::fromLocalFile("/tmp/dropped/" + name));
    }
    return urls;
}

TEST_F(FileDropTaskTest, FilesGoOneAfterAnotherThenTheListReloadsAndRefusalsAreTold)
{
    struct Case {
        const char *name;
        QStringList dropped;
        std::map<QString, Answer> answers;
        QStringList sent;
        // May overlap with sent: in the cap case 2.pdf is in both, as it was tried and refused,
        // while 3.pdf to 5.pdf are here alone.
        QStringList notSaved;
        // The notice the model shows afterwards: its headline and detail, or none.
        std::optional<QString> reason;
        std::optional<QString> detail;
        std::optional<QString> minutesMessage;
    };
    // Built from the same CapError values the fake throws, so the expected detail follows the
    // notice's own wording.
    const QString storageDetail = quotaRefusalNotice(CapError{402, "storage_full", {}, {}, {}, {}, {}}).detail.value_or("");
    const std::vector<Case> cases{
        {"all uploaded, in order", {"a.pdf", "b.png", "c.txt"}, {}, {"a.pdf", "b.png", "c.txt"}, {}, {}, {}, {}},
        {"offline: all queued, nothing to tell", {"a.pdf", "b.png", "c.txt"},
         {{"a.pdf", Answer::queued}, {"b.png", Answer::queued}, {"c.txt", Answer::queued}}, {"a.pdf", "b.png", "c.txt"}, {}, {}, {}, {}},
        {"a cap on the second of five ends the batch and names the rest", {"1.pdf", "2.pdf", "3.pdf", "4.pdf", "5.pdf"},
         {{"2.pdf", Answer::cap}}, {"1.pdf", "2.pdf"}, {"2.pdf", "3.pdf", "4.pdf", "5.pdf"}, QString("Your storage is full"),
         (storageDetail.isEmpty() ? QString() : storageDetail + " ") + "Not saved: 2.pdf, 3.pdf, 4.pdf, 5.pdf", {}},
        {"a failed file is named, the others still go", {"a.pdf", "empty.txt", "c.txt"}, {{"empty.txt", Answer::failed}},
         {"a.pdf", "empty.txt", "c.txt"}, {"empty.txt"}, QString("A dropped file couldn’t be added"), QString("Not saved: empty.txt"), {}},
        {"failures of several kinds are named together", {"a.pdf", "b.png", "c.txt"},
         {{"a.pdf", Answer::otherError}, {"c.txt", Answer::failed}}, {"a.pdf", "b.png", "c.txt"}, {"a.pdf", "c.txt"},
         QString("Some dropped files couldn’t be added"), QString("Not saved: a.pdf, c.txt"), {}},
        {"a minutes refusal goes home with its message and goes on", {"talk.m4a", "call.m4a"}, {{"talk.m4a", Answer::minutes}},
         {"talk.m4a", "call.m4a"}, {"talk.m4a"}, {}, {}, QString("You're out of transcription minutes.")},
        {"links are not files and are passed over", {"https://example.com/page", "a.pdf"}, {}, {"a.pdf"}, {}, {}, {}, {}},
        {"nothing dropped still reloads", {}, {}, {}, {}, {}, {}, {}},
    };
    signInDemo();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each case keeps one case's notice or destination out of the next.
        auto model = makeModel();
        // A page away from home that loads nothing by itself.
        model->navigation().navigate(AppModel::Destination::map);
        auto fake = std::make_shared<FakeUploader>();
        fake->answers = c.answers;
        fake->pagesSoFar = [this] { return libraryPages(); };
        // The request counts run on from case to case, so each case compares with its own starting
        // values.
        const int pagesBefore = libraryPages();
        const int usageBefore = countRequests("GET", "/api/me/usage");

        const FileDropReport report = runTask(FileDropTask::run(model.get(), files(c.dropped), fake));

        EXPECT_EQ(fake->calls, c.sent) << "in the order dropped, never with adapt";
        EXPECT_EQ(report.attempted, c.sent);
        EXPECT_EQ(report.notSaved, c.notSaved);
        // An empty drop never reaches the fake, so its maximum stays 0.
        EXPECT_EQ(fake->mostAtOnce, c.sent.isEmpty() ? 0 : 1);
        for (int pages : fake->pagesAtCall) {
            EXPECT_EQ(pages, pagesBefore) << "the reload comes after the last upload";
        }
        EXPECT_EQ(libraryPages(), pagesBefore + 1) << "one reload for the whole drop";
        // Waited for, since this request may arrive after the task has ended; one or more new ones
        // will do.
        EXPECT_TRUE(waitUntil([&] { return countRequests("GET", "/api/me/usage") > usageBefore; }));

        const auto &notice = model->navigation().refusalNotice();
        EXPECT_EQ(notice.has_value(), c.reason.has_value());
        // The check above does not stop the test on a mismatch, so both are tested before being
        // dereferenced.
        if (notice && c.reason) {
            EXPECT_EQ(notice->reason, *c.reason);
            EXPECT_EQ(notice->detail, c.detail);
        }
        if (c.minutesMessage) {
            // An assertion that stops the test, because the next line dereferences the refusal.
            ASSERT_TRUE(model->navigation().saveRefusal().has_value());
            EXPECT_EQ(model->navigation().saveRefusal()->message, *c.minutesMessage);
            EXPECT_EQ(model->navigation().destination(), AppModel::Destination::home);
        } else {
            EXPECT_FALSE(model->navigation().saveRefusal().has_value());
            EXPECT_EQ(model->navigation().destination(), AppModel::Destination::map) << "the drop opens nothing";
        }
    }
}

TEST_F(FileDropTaskTest, AFailedReloadAfterTheDropIsIgnored)
{
    signInDemo();
    auto model = makeModel();
    // The fault stays on for repeated requests, so a second try at the reload would fail as well.
    service().faults().failNext("GET", "/api/library/items", 500, {}, dev::FaultInjector::Always, dev::FaultInjector::PathMatch::Prefix);
    auto fake = std::make_shared<FakeUploader>();
    const FileDropReport report = runTask(FileDropTask::run(model.get(), files({"a.pdf"}), fake));
    EXPECT_EQ(report.attempted, QStringList{"a.pdf"});
    EXPECT_FALSE(model->navigation().refusalNotice().has_value());
}

TEST_F(FileDropTaskTest, ASignOutDuringTheDropSendsNothingMore)
{
    signInDemo();
    auto model = makeModel();
    auto fake = std::make_shared<FakeUploader>();
    // The task is kept rather than run to its end, so that the test can act between two uploads.
    QCoro::Task<FileDropReport> task = FileDropTask::run(model.get(), files({"a.pdf", "b.pdf", "c.pdf"}), fake);
    ASSERT_TRUE(waitUntil([&] { return fake->calls.size() == 1; }));
    model->sessionFlow().signOut();
    // The task must be over before the calls are compared; earlier, b.pdf could be absent just
    // because its turn had not come.
    ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
    EXPECT_EQ(fake->calls, QStringList{"a.pdf"}) << "the rest would land in whichever account signs in next";
}

} // namespace
