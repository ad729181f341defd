#pragma once

// What the sign-up page tests share: the development service behind the model fixture, staged
// notes under the test's own "data" folder, delivered through the real import upload, the
// sign-up contents and bot check installed for one test, and the offer's import overlay driven
// to a staged stage.

#include "account/NativeSignupChallengeSlot.h"
#include "account/NativeSignupContents.h"
#include "account/NativeSignupEnvironment.h"
#include "account/SignupKit.h"
#include "account/SignupNotesOfferPage.h"
#include "account/SignupNotesOverlay.h"

#include "app/ModelFixture.h"
#include "app/model/AppModel.h"
#include "app/ui/UiShots.h"
#include "import/ImportSheet.h"
#include "import/NotesImporter.h"
#include "import/SignupNotesDelivery.h"
#include "import/SignupNotesStage.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

namespace quillary::test {

class SignupServicesTest : public ModelTest {
protected:
    void TearDown() override
    {
        if (m_contentsInstalled) {
            NativeSignupContentFactories::installed() = m_savedContents;
            installedSignupChallenge() = m_savedChallenge;
            m_contentsInstalled = false;
        }
        ModelTest::TearDown();
    }

    QString stageRoot() { return m_dir.filePath(QStringLiteral("data")); }
    SignupNotesStageStore stageStore(QUuid account, QUuid flow) { return SignupNotesStageStore(account, flow, stageRoot()); }
    // One batch through the service's Apple Notes import, as the app sends it.
    SignupNotesDelivery::Upload uploadThroughService()
    {
        return [this](QVector<SignupNotesStage::Note> notes, QUuid account, bool keep, bool match) {
            return AppleNotesImporter::uploadStagedNotes(&client(), std::move(notes), account, keep, match);
        };
    }
    // The contents' services over the service and this clock, with the app model's sign-out;
    // the staged notes live under stageRoot().
    NativeSignupContentServices contentServices(AppModel *app)
    {
        NativeSignupContentServices services;
        services.api = &client();
        services.clock = &m_clock;
        services.appModel = app;
        services.notes.stageStore = [this](QUuid account, QUuid flow) { return stageStore(account, flow); };
        services.notes.upload = uploadThroughService();
        services.signOut = [app] { app->sessionFlow().signOut(); };
        return services;
    }
    // Installs the sign-up contents for this test (restored at its end); the bot check shows an
    // empty page and hands its result to m_challenge.
    void installContents(const NativeSignupContentServices &services)
    {
        if (!m_contentsInstalled) {
            m_savedContents = NativeSignupContentFactories::installed();
            m_savedChallenge = installedSignupChallenge();
            m_contentsInstalled = true;
        }
        installedSignupChallenge() = [this](SignupChallengeResult result, QWidget *parent) {
            m_challenge = std::move(result);
            return new QWidget(parent);
        };
        installNativeSignupContents(services);
    }
    NativeSignupEnvironment environment(bool deferred)
    {
        NativeSignupEnvironment environment;
        environment.api = &client();
        environment.clock = &m_clock;
        environment.draftFile = [this] { return m_dir.filePath(QStringLiteral("Signup/draft.json")); };
        environment.nativeSignupEnabled = [] { return true; };
        environment.deferredSignupEnabled = [deferred] { return deferred; };
        return environment;
    }

    // The flow's page of this kind, also when it sits inside the page after the account step.
    template <typename Page, typename Flow>
    static Page *waitForPage(Flow &flow)
    {
        Page *page = nullptr;
        waitUntil([&] {
            page = qobject_cast<Page *>(flow.pageWidget());
            if (!page && flow.pageWidget()) {
                page = flow.pageWidget()->template findChild<Page *>();
            }
            return page != nullptr;
        }, 10000);
        return page;
    }
    static void shoot(QWidget &window, const QString &name)
    {
        QCoreApplication::processEvents();
        saveUiShot(window.grab().toImage(), name);
    }
    // Stages the database's notes through the offer's import overlay and closes it; a shot of
    // the offer with its staged results when named.
    void stageThroughTheOffer(SignupNotesOfferPage &offer, const QString &database, const QString &shot = {})
    {
        QTest::mouseClick(offer.primary(), Qt::LeftButton);
        ImportSheet *sheet = offer.overlay()->sheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(sheet->importer()->isStaging());
        QDir().mkpath(m_dir.filePath(QStringLiteral("scratch")));
        sheet->importer()->setTemporaryRoot(m_dir.filePath(QStringLiteral("scratch")));
        QCoreApplication::processEvents();
        sheet->importer()->chooseFile(database);
        ASSERT_TRUE(waitUntil([&] {
            return sheet->importer()->step() == AppleNotesImporter::Step::choose && !sheet->importer()->isBusy();
        }, 20000)) << int(sheet->importer()->step()) << " " << sheet->importer()->error().value_or(QString()).toStdString();
        sheet->importer()->selectNewAndChanged();
        sheet->importer()->startImport();
        ASSERT_TRUE(waitUntil([&] {
            return sheet->importer()->step() == AppleNotesImporter::Step::done && !sheet->importer()->isBusy();
        }, 20000));
        if (!shot.isEmpty()) {
            shoot(offer, shot);
        }
        sheet->requestClose();
    }

    SignupChallengeResult m_challenge;

private:
    bool m_contentsInstalled = false;
    NativeSignupContentFactories m_savedContents;
    SignupChallengeFactory m_savedChallenge;
};

} // namespace quillary::test
