/*
 * Checks the profile and memory sections of the settings model against a development service that
 * runs inside the test process. A test puts data or a one-time fault into the service, loads a
 * tab, acts on it, waits until it is idle and reads the result from the tab, the request log or
 * the account model that the tabs of a test share. Faults have to be queued before the request
 * they are meant for, because appear() already starts the load.
 */
#include "settings/PersonalProfileModel.h"

#include "ModelFixture.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quillary {
namespace {

using test::runTask;
using test::waitUntil;
using Section = PersonalProfileModel::Section;

class ProfileTabTest : public test::ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        signInDemo();
        m_model = makeModel();
    }

    // Returns once the load has ended either way, so a test that needs a good load must still
    // check loaded(). A timeout is recorded as a failure, but the tab is returned all the same.
    std::unique_ptr<PersonalProfileModel> loadedTab(Section section)
    {
        auto tab = std::make_unique<PersonalProfileModel>(section, &client(), m_model.get());
        tab->appear();
        EXPECT_TRUE(waitUntil([&] { return tab->loaded() || tab->failure(); }));
        return tab;
    }

    // Returns at once when nothing is running, so it helps only after a call that sets busy()
    // before it returns.
    static void settle(PersonalProfileModel &tab)
    {
        EXPECT_TRUE(waitUntil([&] { return !tab.busy(); }));
    }

    // Takes the newest match, since a test may send the same request several times. With no match
    // it records a failure and returns an empty object, because back() on an empty list is
    // undefined. A body that is not a JSON object also reads as empty.
    QJsonObject lastBody(const QByteArray &method, const QByteArray &path)
    {
        const auto entries = service().requestLog().matching(method, path);
        if (entries.empty()) {
            ADD_FAILURE() << "no " << method.constData() << " " << path.constData();
            return {};
        }
        return QJsonDocument::fromJson(entries.back().body).object();
    }

    QList<dev::DevMemory> memoriesOnService()
    {
        QList<dev::DevMemory> held;
        for (const dev::DevMemory &m : service().state().endpoints.memories) {
            if (m.accountId == demoId()) {
                held.append(m);
            }
        }
        return held;
    }

    // Writes straight into the service's state without a request, so it has to run before
    // loadedTab() for the first load to see the memory.
    void addServiceMemory(const QString &id, const QString &content, const QString &kind, const QString &source)
    {
        service().state().endpoints.memories.push_back(dev::DevMemory{id, demoId(), content, kind, source});
    }

    std::unique_ptr<AppModel> m_model;
};

// Covers two ways of having no value: name is absent and occupation is null. QString compares null
// and empty as equal, so the checks do not tell those two apart.
TEST_F(ProfileTabTest, LoadFillsTheFormAndMissingValuesReadEmpty)
{
    service().faults().respondNext("GET", "/api/profile",
                                   dev::HttpResponse::json(200, test::object(R"({"declared": {"occupation": null, "note": "Likes maps"},
                                                                                "inferred": {}})")));
    const auto tab = loadedTab(Section::profile);
    ASSERT_TRUE(tab->loaded());
    EXPECT_EQ(tab->name(), QString());
    EXPECT_EQ(tab->occupation(), QString());
    EXPECT_EQ(tab->note(), QStringLiteral("Likes maps"));
    EXPECT_EQ(tab->learnedLines(), QStringList{QStringLiteral("Your profile develops as you use Quillary.")});
    EXPECT_EQ(countRequests("GET", "/api/profile/memories"), 0) << "the Profile tab loads no memories";
}

// The limits are inclusive, 80 for the name and the occupation and 500 for the note, and they
// count grapheme clusters instead of UTF-16 units.
TEST_F(ProfileTabTest, FormLimitsCountUserPerceivedCharacters)
{
    const auto tab = loadedTab(Section::profile);
    // Three emoji of two units each and two joiners make 8 units but one character, so 80 families
    // are 640 units and still fit.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");
    const auto repeat = [](const QString &unit, int n) {
        QString s;
        for (int i = 0; i < n; ++i) {
            s += unit;
        }
        return s;
    };
    // No row fills more than one field, so a wrong answer points to that field. In the row with
    // spaces 1 + 79 + 1 gives 81, which shows that nothing is trimmed before counting.
    const struct {
        const char *name;
        QString nameText;
        QString occupation;
        QString note;
        bool canSave;
    } cases[] = {
        {"empty", {}, {}, {}, true},
        {"name at 80", repeat("a", 80), {}, {}, true},
        {"name at 81", repeat("a", 81), {}, {}, false},
        {"family emoji counts once", repeat(family, 80), {}, {}, true},
        {"flags count once", {}, repeat(flag, 80), {}, true},
        {"occupation at 81", {}, repeat(flag, 81), {}, false},
        {"spaces count", QStringLiteral(" ") + repeat("a", 79) + QStringLiteral(" "), {}, {}, false},
        {"note at 500", {}, {}, repeat("e\u0301", 500), true},
        {"note at 501", {}, {}, repeat("x", 501), false},
    };
    // All three fields are set in every round, since the tab is shared and text from the row
    // before would still count.
    for (const auto &c : cases) {
        tab->setName(c.nameText);
        tab->setOccupation(c.occupation);
        tab->setNote(c.note);
        EXPECT_EQ(tab->canSaveProfile(), c.canSave) << c.name;
    }
}

TEST_F(ProfileTabTest, SaveSendsTheTextsAsTypedAndNamesTheAccount)
{
    const auto tab = loadedTab(Section::profile);
    tab->setName(QString());
    tab->setOccupation(QStringLiteral("  Cartographer "));
    tab->setNote(QString());
    tab->saveProfile();
    EXPECT_TRUE(tab->busy());
    settle(*tab);
    EXPECT_EQ(tab->message(), QStringLiteral("Saved"));
    EXPECT_EQ(tab->failure(), std::nullopt);
    // The spaces around the occupation reach the service, and empty fields go out as empty
    // strings, neither null nor left out.
    EXPECT_EQ(lastBody("PUT", "/api/profile"),
              test::object(R"({"name": "", "occupation": "  Cartographer ", "note": ""})"));
    EXPECT_EQ(m_model->session().accountName(), std::optional<QString>(QString())) << "an empty name stays a text";

    // Queued only now so that it hits the second save. Its body has no message, so the failure
    // line is built from the status.
    service().faults().failNext("PUT", "/api/profile", 500, QJsonObject{});
    tab->saveProfile();
    EXPECT_EQ(tab->message(), std::nullopt) << "a new action clears the last line";
    settle(*tab);
    EXPECT_EQ(tab->failure(), QStringLiteral("Request failed (500)."));
    EXPECT_EQ(tab->message(), std::nullopt);
    EXPECT_EQ(tab->occupation(), QStringLiteral("  Cartographer ")) << "the form keeps its texts";
}

TEST_F(ProfileTabTest, ResetSendsThenFetchesTheProfileAgain)
{
    const auto tab = loadedTab(Section::memory);
    ASSERT_TRUE(tab->loaded());
    // Loading the tab has already fetched the profile, so the later check expects one more than
    // this.
    const int fetchesBefore = countRequests("GET", "/api/profile");
    tab->requestReset();
    EXPECT_TRUE(tab->confirmReset());
    tab->cancelReset();
    EXPECT_FALSE(tab->confirmReset());
    EXPECT_EQ(countRequests("POST", "/api/profile/reset-inferred"), 0);

    tab->requestReset();
    tab->confirmResetNow();
    EXPECT_FALSE(tab->confirmReset());
    settle(*tab);
    EXPECT_EQ(countRequests("POST", "/api/profile/reset-inferred"), 1);
    EXPECT_EQ(countRequests("GET", "/api/profile"), fetchesBefore + 1);
    EXPECT_EQ(tab->message(), QStringLiteral("Saved"));
    EXPECT_EQ(tab->learnedLines(), QStringList{QStringLiteral("Your profile develops as you use Quillary.")});
}

// QJsonObject keeps its keys sorted, which would put expertise first, so the order of the lines
// has to come from the model. A summary that is present but empty still takes a line.
TEST_F(ProfileTabTest, LearnedLinesInTheirOrder)
{
    service().faults().respondNext("GET", "/api/profile",
                                   dev::HttpResponse::json(200, test::object(R"({"declared": {}, "inferred": {
        "summary": "", "recurring_themes": ["maps", "tea"],
        "expertise": [{"domain": "Data science", "level": "advanced"}], "output_preferences": ["short"]}})")));
    const auto tab = loadedTab(Section::memory);
    EXPECT_EQ(tab->learnedLines(), (QStringList{QString(), QStringLiteral("\u2022 maps"), QStringLiteral("\u2022 tea"),
                                                QStringLiteral("Data science \u00B7 advanced"), QStringLiteral("\u2022 short")}));
}

// The section needs two replies, and a failure of one fails the whole load. The fault is spent by
// the first request, so retry() can load both.
TEST_F(ProfileTabTest, MemoryTabFailsWholeWhenTheMemoriesFailAndRetryLoadsBoth)
{
    service().faults().failNext("GET", "/api/profile/memories", 503, QJsonObject{{"message", "Try later."}});
    const auto tab = loadedTab(Section::memory);
    EXPECT_FALSE(tab->loaded());
    EXPECT_EQ(tab->failure(), QStringLiteral("Try later."));
    EXPECT_EQ(tab->profile(), std::nullopt) << "the fetched profile is not applied";

    tab->retry();
    ASSERT_TRUE(waitUntil([&] { return tab->loaded(); }));
    EXPECT_EQ(tab->failure(), std::nullopt);
}

TEST_F(ProfileTabTest, AddSaveAndForgetGoThroughTheServiceList)
{
    addServiceMemory(QStringLiteral("m1"), QStringLiteral("Works in Lisbon"), QStringLiteral("identity"), QStringLiteral("learned"));
    const auto tab = loadedTab(Section::memory);
    ASSERT_EQ(tab->memories().size(), 1);

    tab->setNewMemory(QStringLiteral("  Drinks green tea  "));
    ASSERT_TRUE(tab->canAddMemory());
    tab->addMemory();
    settle(*tab);
    EXPECT_EQ(lastBody("POST", "/api/profile/memories"), test::object(R"({"content": "  Drinks green tea  "})"));
    EXPECT_EQ(tab->newMemory(), QString());
    EXPECT_EQ(tab->memories().size(), 2);
    EXPECT_EQ(tab->message(), QStringLiteral("Saved"));

    // Save without a change still sends the text.
    const ProfileMemory first = tab->memories().first();
    tab->startEditing(first.id);
    tab->saveMemory(first);
    settle(*tab);
    EXPECT_EQ(lastBody("PATCH", "/api/profile/memories/m1"), test::object(R"({"content": "Works in Lisbon"})"));
    EXPECT_EQ(tab->editingID(), std::nullopt);

    // requestForget() only marks the memory; confirmForget() clears the mark and sends the
    // request, and the list goes from two entries to one.
    tab->requestForget(first);
    tab->confirmForget();
    EXPECT_EQ(tab->deleting(), std::nullopt) << "the alert closes before the request";
    settle(*tab);
    EXPECT_EQ(countRequests("DELETE", "/api/profile/memories/m1"), 1);
    EXPECT_EQ(tab->memories().size(), 1);
    EXPECT_EQ(tab->message(), QStringLiteral("Saved"));
}

TEST_F(ProfileTabTest, RefusalsKeepWhatTheUserTyped)
{
    addServiceMemory(QStringLiteral("m1"), QStringLiteral("Old text"), QStringLiteral("project"), QStringLiteral("user"));
    const auto tab = loadedTab(Section::memory);
    // Three bodies with the same status give three texts: the code bank_full has its own wording,
    // a message is shown as it came, and an empty body leaves only the status to name.
    const struct {
        const char *name;
        int status;
        QJsonObject body;
        const char *text;
    } cases[] = {
        {"bank full", 409, QJsonObject{{"error", "bank_full"}}, "Your memory is full. Forget something first."},
        {"another conflict", 409, QJsonObject{{"message", "Too similar."}}, "Too similar."},
        {"no message", 409, QJsonObject{}, "Request failed (409)."},
    };
    for (const auto &c : cases) {
        service().faults().failNext("POST", "/api/profile/memories", c.status, c.body);
        tab->setNewMemory(QStringLiteral("Keep me"));
        tab->addMemory();
        settle(*tab);
        EXPECT_EQ(tab->failure(), QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(tab->newMemory(), QStringLiteral("Keep me")) << c.name;
        EXPECT_EQ(tab->message(), std::nullopt) << c.name;
    }

    const ProfileMemory memory = tab->memories().first();
    tab->startEditing(memory.id);
    tab->setDraft(memory.id, QStringLiteral("New text"));
    service().faults().failNext("PATCH", "/api/profile/memories/m1", 500, QJsonObject{});
    tab->saveMemory(memory);
    settle(*tab);
    EXPECT_EQ(tab->editingID(), memory.id) << "a failed save leaves the editor open";
    EXPECT_EQ(tab->draftText(memory), QStringLiteral("New text"));
}

// The memory has an open editor and an unsaved draft when it is forgotten. Both must go with it,
// or the editing id would name a memory that is no longer in the list.
TEST_F(ProfileTabTest, ForgettingTheMemoryBeingEditedClosesTheEditor)
{
    addServiceMemory(QStringLiteral("m1"), QStringLiteral("One"), QStringLiteral("habit"), QStringLiteral("user"));
    addServiceMemory(QStringLiteral("m2"), QStringLiteral("Two"), QStringLiteral("habit"), QStringLiteral("user"));
    const auto tab = loadedTab(Section::memory);
    const ProfileMemory edited = tab->memories().first();
    tab->startEditing(edited.id);
    tab->setDraft(edited.id, QStringLiteral("One, changed"));
    tab->requestForget(edited);
    tab->confirmForget();
    settle(*tab);
    ASSERT_EQ(tab->memories().size(), 1);
    EXPECT_EQ(tab->editingID(), std::nullopt) << "no memory may stay open when it is gone";
    EXPECT_TRUE(tab->drafts().isEmpty());
    tab->startEditing(QStringLiteral("m2"));
    EXPECT_EQ(tab->editingID(), QStringLiteral("m2")) << "the other memories can be opened again";
}

TEST_F(ProfileTabTest, DraftsOfMemoriesGoneFromTheServiceAreDroppedOnReload)
{
    addServiceMemory(QStringLiteral("m1"), QStringLiteral("One"), QStringLiteral("habit"), QStringLiteral("user"));
    addServiceMemory(QStringLiteral("m2"), QStringLiteral("Two"), QStringLiteral("habit"), QStringLiteral("user"));
    const auto tab = loadedTab(Section::memory);
    tab->setDraft(QStringLiteral("m1"), QStringLiteral("draft one"));
    tab->setDraft(QStringLiteral("m2"), QStringLiteral("draft two"));
    // Removed in the service without a request from the tab, so the tab can learn that m2 is gone
    // only from the reload.
    std::erase_if(service().state().endpoints.memories, [](const dev::DevMemory &m) { return m.id == QStringLiteral("m2"); });
    runTask(tab->loadMemories());
    EXPECT_EQ(tab->drafts().keys(), QStringList{QStringLiteral("m1")});
}

TEST_F(ProfileTabTest, AnActionOutlivesItsTab)
{
    // The tab is destroyed while its save is still running. The name must reach the session all
    // the same, so the request may not rely on the tab, and the result is awaited on m_model.
    auto tab = loadedTab(Section::profile);
    tab->setName(QStringLiteral("Ada"));
    tab->saveProfile();
    tab.reset();
    ASSERT_TRUE(waitUntil([&] { return m_model->session().accountName() == QStringLiteral("Ada"); }));
}

} // namespace
} // namespace quillary
