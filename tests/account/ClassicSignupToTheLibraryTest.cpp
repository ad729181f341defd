/*
 * Walks one newcomer from the entry screen into a signed-in library and then checks what the
 * development service has stored. The fixture adds a helper that reads a bot-check token from the
 * service over HTTP, and the single test goes through the pages in their order, since a page
 * appears once the one before it is answered. Three sources are read side by side: the flow view
 * tells which page shows, the coordinator's draft gives the stage, account and flow id, and the
 * service's state gives the mailed code, the item count and the stored answers.
 */
#include "account/NativeSignupChallengeSlot.h"
#include "account/NativeSignupContents.h"
#include "account/NativeSignupEmailView.h"
#include "account/NativeSignupEntry.h"
#include "account/NativeSignupFlowView.h"
#include "account/NativeSignupHosts.h"
#include "account/NativeSignupQuestionnaireView.h"
#include "account/SignupKit.h"
#include "account/SignupNotesOfferPage.h"
#include "account/SignupNotesOverlay.h"
#include "account/SignupWelcomePage.h"

#include "NotesFixture.h"
#include "SignupServicesFixture.h"
#include "app/ModelFixture.h"
#include "app/model/AppModel.h"
#include "app/model/NativeSignupCoordinator.h"
#include "app/ui/UiShots.h"
#include "devservice/DevService.h"
#include "import/ImportSheet.h"
#include "import/NotesImporter.h"
#include "import/SignupNotesStage.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>

namespace quillary::test {
namespace {

// Keeps the array's order, so the comparisons below also check the order of the answers. A missing
// key, or a value that is not an array, gives an empty list, and an element that is not a string
// gives an empty entry; either ends as a mismatch in the test.
QStringList classicWireList(const QJsonObject &object, const QString &key)
{
    QStringList values;
    for (const QJsonValue &value : object.value(key).toArray()) {
        values << value.toString();
    }
    return values;
}

// From "I'm new" on the entry screen to the library through the classic flow, with the
// installed contents, the real e-mail and code page, the bot check's token from the development
// service's own challenge page, and notes staged from a generated Notes database on the way.
class ClassicSignupToTheLibrary : public SignupServicesTest {
protected:
    // The token the service's challenge page hands out once its check passes.
    QString challengeToken()
    {
        QNetworkAccessManager network;
        QUrl url = service().baseUrl();
        url.setPath(QStringLiteral("/auth/native-signup-challenge"));
        QNetworkReply *reply = network.get(QNetworkRequest(url));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The request needs this thread's events to make progress, so a nested loop runs until the
        // reply finishes. An error finishes the reply too, so the loop also ends then and the page
        // text simply holds no token.
        loop.exec();
        const QString page = QString::fromUtf8(reply->readAll());
        reply->deleteLater();
        // Lower-case hex digits between the quotes are captured: a page holding "token":"3fa9"
        // gives 3fa9. Without such a pair the result is a null string, on which the caller's
        // isEmpty check stops the test.
        const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("\"token\":\"([0-9a-f]+)\"")).match(page);
        return match.hasMatch() ? match.captured(1) : QString();
    }
};

TEST_F(ClassicSignupToTheLibrary, FromImNewThroughEveryPageIntoTheLibraryWithTheStagedNotes)
{
    makeClient(true, false);
    std::unique_ptr<AppModel> app = makeModel();
    // The 25 given to demoDatabase comes back in the item count near the end, so the two numbers
    // have to change together. writeDatabase must answer with an empty string here.
    const QString database = m_dir.filePath(QStringLiteral("NoteStore.sqlite"));
    ASSERT_EQ(notes::writeDatabase(database, notes::demoDatabase(25, 200, 800)), QString());

    installContents(contentServices(app.get()));
    const NativeSignupEnvironment environment = this->environment(false);
    AppModel *model = app.get();
    // The callback holds the raw model pointer. That works because app is declared before entry
    // and is therefore destroyed after it.
    NativeSignupEntry entry([model](QUuid account) { return model->sessionFlow().finishNativeSignup(account); },
                            [](std::function<void()>) { return new QWidget(); }, environment);
    entry.resize(1100, 820);
    entry.show();

    // "I'm new": the classic host prepares and shows its content.
    QTest::mouseClick(entry.signupChoice(), Qt::LeftButton);
    ASSERT_NE(entry.router(), nullptr);
    auto *host = qobject_cast<NativeSignupHost *>(entry.router()->host());
    ASSERT_TRUE(host);
    // Preparing takes time, so both the ready flag and the content are awaited; the cast and the
    // references below need the content to exist.
    ASSERT_TRUE(waitUntil([&] { return host->ready() && host->content(); }, 10000));
    auto *content = qobject_cast<NativeSignupContent *>(host->content());
    ASSERT_TRUE(content);
    NativeSignupFlowView &flow = *content->flow();
    NativeSignupCoordinator &coordinator = *host->coordinator();

    // The introduction and the name.
    ASSERT_EQ(flow.page(), NativeSignupFlowView::Page::introduction);
    QTest::mouseClick(flow.primaryButton(), Qt::LeftButton);
    ASSERT_EQ(flow.page(), NativeSignupFlowView::Page::name);
    QTest::keyClicks(flow.nameField(), QStringLiteral("Grace"));
    QTest::keyClick(flow.nameField(), Qt::Key_Return);

    // The e-mail and its code, behind the bot check.
    auto *email = waitForPage<NativeSignupEmailView>(flow);
    ASSERT_TRUE(email);
    // The classic line counts in ninths: the e-mail page stands at 3, the questionnaire starts at
    // 4 and the notes offer stands at 7.
    EXPECT_DOUBLE_EQ(flow.shell()->progress(), 3 / 9.0);
    // Stops the test before it would call a callback that was not set. The button is checked
    // further down, once both the token and an address are in.
    ASSERT_TRUE(m_challenge);
    const QString token = challengeToken();
    ASSERT_FALSE(token.isEmpty());
    m_challenge(true, token);
    const QString address = QStringLiteral("grace.new@example.com");
    QTest::keyClicks(email->emailField(), address);
    ASSERT_TRUE(email->primary()->isEnabled());
    QTest::mouseClick(email->primary(), Qt::LeftButton);
    // Waiting for busy to end as well as for the stage means the mail is read, and the same button
    // pressed again for the code, after the sending is over.
    ASSERT_TRUE(waitUntil([&] { return coordinator.draft().stage == NativeSignupDraft::Stage::code && !email->model()->busy(); }, 10000))
        << email->model()->message().value_or(QString()).toStdString();
    const auto &outbox = service().state().signup.outbox;
    ASSERT_FALSE(outbox.empty());
    EXPECT_EQ(outbox.back().to, address);
    QTest::keyClicks(email->codeField(), outbox.back().code);
    QTest::mouseClick(email->primary(), Qt::LeftButton);

    // The questions, with a change of mind on the way back.
    ASSERT_TRUE(waitUntil([&] { return flow.page() == NativeSignupFlowView::Page::questionnaire; }, 10000))
        << email->model()->message().value_or(QString()).toStdString();
    // The account id is read from the draft without a check later on, so it has to be there by
    // now.
    ASSERT_TRUE(coordinator.draft().accountID.has_value());
    EXPECT_DOUBLE_EQ(flow.shell()->progress(), 4 / 9.0);
    auto *questions = qobject_cast<NativeSignupQuestionnaireView *>(flow.pageWidget());
    ASSERT_TRUE(questions);
    QTest::mouseClick(questions->cards().at(1), Qt::LeftButton); // working
    QTest::mouseClick(questions->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return questions->page() == NativeSignupQuestionnaireView::Page::goal; }));
    QTest::mouseClick(questions->cards().at(2), Qt::LeftButton); // thinking and creating
    QTest::mouseClick(questions->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return questions->page() == NativeSignupQuestionnaireView::Page::friction; }));
    // Going back keeps the goal already chosen. Card 2 gave create and card 0 now adds learn
    // behind it, so the service is expected to hold create, learn, in the order of choosing.
    QTest::mouseClick(questions->backButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return questions->page() == NativeSignupQuestionnaireView::Page::goal; }));
    QTest::mouseClick(questions->cards().at(0), Qt::LeftButton); // and learning something new
    QTest::mouseClick(questions->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return questions->page() == NativeSignupQuestionnaireView::Page::friction; }));
    QTest::mouseClick(questions->cards().at(1), Qt::LeftButton); // I forget what I learn
    QTest::mouseClick(questions->continueButton(), Qt::LeftButton);

    // The offer: notes staged for this sign-up from the generated database.
    auto *offer = waitForPage<SignupNotesOfferPage>(flow);
    ASSERT_TRUE(offer);
    EXPECT_DOUBLE_EQ(flow.shell()->progress(), 7 / 9.0);
    shoot(entry, QStringLiteral("classic-e2e-offer.png"));
    stageThroughTheOffer(*offer, database);
    // The stage store is looked up by account and flow id together, both taken from the draft. The
    // file has to exist here, or the check at the end that it is gone would prove nothing.
    const QUuid account = *coordinator.draft().accountID;
    const SignupNotesStageStore stage = stageStore(account, coordinator.draft().flowID);
    ASSERT_TRUE(QFileInfo::exists(stage.filePath()));

    // The welcome page, and into the library with the notes in it.
    auto *welcome = waitForPage<SignupWelcomePage>(flow);
    ASSERT_TRUE(welcome);
    ASSERT_TRUE(waitUntil([&] { return !content->state().blocked(); }, 10000));
    shoot(entry, QStringLiteral("classic-e2e-welcome.png"));
    const QString accountKey = account.toString(QUuid::WithoutBraces);
    // Counted before the press, so the comparison below measures just what entering the library
    // added.
    const qint64 before = service().state().libraryItemCount(accountKey);
    QTest::mouseClick(welcome->primary(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return app->session().phase() == AppModel::Phase::signedIn; }, 20000))
        << content->state().message().value_or(QString()).toStdString();
    EXPECT_EQ(service().state().libraryItemCount(accountKey), before + 25);
    EXPECT_FALSE(QFileInfo::exists(stage.filePath()));

    // The answers at the service, as last chosen.
    const dev::DevAccountSignup *record = service().state().signup.find(accountKey);
    // The pointer is tested first, so a missing record fails the assertion and is not
    // dereferenced.
    ASSERT_TRUE(record && record->progressV1.has_value());
    const QJsonObject stored = *record->progressV1;
    EXPECT_EQ(stored.value(QStringLiteral("name")).toString(), QStringLiteral("Grace"));
    EXPECT_EQ(classicWireList(stored, QStringLiteral("roles")), QStringList{QStringLiteral("professional")});
    EXPECT_EQ(classicWireList(stored, QStringLiteral("goals")), (QStringList{QStringLiteral("create"), QStringLiteral("learn")}));
    EXPECT_EQ(stored.value(QStringLiteral("friction")).toString(), QStringLiteral("forget"));
    EXPECT_EQ(stored.value(QStringLiteral("step")).toString(), rawValue(OnboardingProgress::Step::complete));
}

} // namespace
} // namespace quillary::test
