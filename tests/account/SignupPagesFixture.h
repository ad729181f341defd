/*
 * Holds what the sign-up page tests share: fixtures that build models and views against the
 * development service, and a bot check answered by hand. The base fixture makes a coordinator and
 * puts its draft at a chosen step; the two derived fixtures build the e-mail and the account pages
 * on top of it. Callbacks given to the models work on fixture members, so a test steers the code
 * with a flag such as persistFails and reads a counter to see what ran. Those callbacks hold the
 * fixture's address and the check's factory holds the fake's, so both must outlive the pages made
 * with them.
 */
#pragma once

// The sign-up pages over an in-process development service, for the page tests with and without
// the bot check's web page.
#include "account/NativeSignupAccountView.h"
#include "account/NativeSignupChallengeView.h"
#include "account/NativeSignupEmailView.h"
#include "account/NativeSignupPageState.h"
#include "account/SignupGoodPlacePage.h"
#include "account/SignupKit.h"
#include "account/SignupPageBuilders.h"

#include "app/ModelFixture.h"
#include "app/model/NativeSignupCoordinator.h"
#include "app/model/NativeSignupCoordinatorV2.h"
#include "app/ui/UiShots.h"
#include "api/MeUsage.h"
#include "devservice/DevService.h"
#include "media/WebPageFactory.h"
#include "support/OwnXServer.h"

#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace quillary::test {

class SignupPages : public ModelTest {
protected:
    // Coordinators made within one test use the same draft file, so a test that wants a second one
    // to start afresh removes the file first.
    std::unique_ptr<NativeSignupCoordinatorV2> coordinatorV2()
    {
        return std::make_unique<NativeSignupCoordinatorV2>(
            NativeSignupDraftStoreV2(m_dir.filePath(QStringLiteral("Signup/draft-v2.json"))),
            NativeSignupCoordinatorV2::Operations::through(client()), m_clock);
    }
    // Puts the draft straight at a step, without walking through the pages before it. Step and
    // name are changed in a copy and handed back together, so the coordinator gets them as one
    // change.
    void setStep(NativeSignupCoordinatorV2 &coordinator, OnboardingProgressV2::Step step, const QString &name)
    {
        NativeSignupDraftV2 draft = coordinator.draft();
        draft.progress.step = step;
        draft.progress.name = name;
        coordinator.setDraft(draft);
    }
};

// A bot check that a test answers by hand.
struct FakeChallenge {
    // Holds the callback of the newest check. It can be called only after a page has built its
    // check, and each further check replaces it.
    SignupChallengeResult report;
    // Counts the checks that pages have asked for; tests compare it before and after a send to see
    // that a fresh one was wanted.
    int made = 0;
    SignupChallengeFactory factory()
    {
        return [this](SignupChallengeResult result, QWidget *parent) {
            report = std::move(result);
            ++made;
            return new QWidget(parent);
        };
    }
};

// The check's place says that the check couldn't load (and shows nothing else).
inline bool checkSaysItCouldNotLoad(const QWidget *challenge)
{
    // A missing check counts as not saying so, which lets a caller pass in the result of a lookup
    // unchecked.
    if (!challenge) {
        return false;
    }
    const QList<QLabel *> labels = challenge->findChildren<QLabel *>();
    return std::any_of(labels.begin(), labels.end(), [](const QLabel *label) {
        // isVisible() is false while an ancestor is hidden, so the page must be shown first. The
        // text has to match exactly, down to the curly apostrophe.
        return label->isVisible() && label->text() == QStringLiteral("The verification check couldn\u2019t load on this computer.");
    });
}

// The service's check page answering with an error status, as `/__dev/faults` makes it.
inline void failTheCheckPage(dev::DevService &service)
{
    service.faults().failNext(QStringLiteral("GET"), QStringLiteral("/auth/native-signup-challenge"), 503,
                              QJsonObject{{"error", "down"}}, dev::FaultInjector::Always);
}

class SignupEmailStep : public SignupPages {
protected:
    // Builds the e-mail model on m_draft instead of a coordinator, so a test can read the draft
    // directly after each action.
    NativeSignupEmailModel *makeModel()
    {
        m_draft.progress.name = QStringLiteral("Ada");
        NativeSignupEmailModel::Host host;
        host.draft = [this] { return m_draft; };
        host.setDraft = [this](const NativeSignupDraft &draft) { m_draft = draft; };
        host.persist = [this] {
            if (persistFails) {
                // Throws before the count below, so persisted counts the saves that succeeded.
                throw std::runtime_error("disk full");
            }
            ++persisted;
        };
        host.verified = [this](CancelToken) { return verifiedTask(); };
        return new NativeSignupEmailModel(client(), m_clock, host);
    }
    // Finishes at once, so a test of the e-mail step sees how often a code was accepted without
    // any account being linked.
    QCoro::Task<void> verifiedTask()
    {
        ++verified;
        co_return;
    }
    QString lastCode() const
    {
        // The last entry is the newest mail, so after a resend this gives the later code; it is
        // empty when nothing has been sent. The cast is there because this method is const, and
        // the state is only read.
        const auto &outbox = const_cast<SignupEmailStep *>(this)->service().state().signup.outbox;
        return outbox.empty() ? QString() : outbox.back().code;
    }

    NativeSignupDraft m_draft;
    bool persistFails = false;
    int persisted = 0;
    int verified = 0;
};

class SignupAccountStep : public SignupPages {
protected:
    // The model's three callbacks run the Google sign-in below, count requests to sign in, and
    // count completions. The coordinator and the fake are used by reference and must outlive the
    // view.
    NativeSignupAccountView *makeView(NativeSignupCoordinatorV2 &coordinator, FakeChallenge &challenge)
    {
        auto *model = new NativeSignupAccountModel(
            client(), coordinator, [this](CancelToken) { return google(); }, [this] { ++signIns; },
            [this] { ++completions; });
        return new NativeSignupAccountView(model, challenge.factory());
    }
    // Google sign-up ends with the Google account's session in the client's jar.
    QCoro::Task<void> google()
    {
        // Counted before the failure is thrown, so a cancelled run is included.
        ++googleRuns;
        if (googleFails) {
            throw std::runtime_error("Sign-in was cancelled.");
        }
        // The account must have been added to the service beforehand, since this signs in and does
        // not create one.
        co_await client().signIn(googleEmail, googlePassword);
    }
    void typeForm(NativeSignupAccountView &view, const QString &email, const QString &password)
    {
        // Typed keys add to what a field holds, so without clearing, a second form in the same
        // test would extend the first.
        view.emailField()->clear();
        view.passwordField()->clear();
        QTest::keyClicks(view.emailField(), email);
        QTest::keyClicks(view.passwordField(), password);
    }

    int signIns = 0;
    int completions = 0;
    int googleRuns = 0;
    bool googleFails = false;
    QString googleEmail;
    QString googlePassword;
};

} // namespace quillary::test
