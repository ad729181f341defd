// The queue and its replay through the real sender, in a process killed with SIGKILL at random
// moments while the user queues writes and the replay sends them, against the development
// service: once every write went through, the service holds what a run without kills holds.
// The seed is printed; QUILLARY_KILL_SEED=<n> repeats a run.
#include "KilledReplayScript.h"

#include "devservice/DevService.h"
#include "support/TestSupport.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <iostream>

using namespace quillary;
using namespace quillary::killtest;
using Kind = OpQueue::Kind;

namespace {

constexpr int kScriptLength = 150;
constexpr int kKills = 24;

quint32 runSeed()
{
    const QByteArray given = qgetenv("QUILLARY_KILL_SEED");
    const quint32 seed = given.isEmpty() ? QRandomGenerator::global()->generate() : given.toUInt();
    std::cout << "[ seed     ] " << seed << " (QUILLARY_KILL_SEED=" << seed << " repeats it)" << std::endl;
    return seed;
}

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// What the processes of one run said, read as it comes.
struct Transcript {
    int lastAck = -1;
    bool ended = false;
    QStringList left;
    // Saved links and texts that may have reached the service once more than the script
    // says: sent again after a kill that fell between the service taking one and the queue
    // recording it, or after a transport failure that came after the service took it.
    QMap<QString, int> mayRepeat;
    QStringList unsettledAtKill;
    // What the processes said of each saved link and text, by process.
    QMap<QString, QStringList> savedHistory;
    int transportFailures = 0;
    int sends = 0;
};

class KillRun {
public:
    explicit KillRun(quint32 seed) : m_seed(seed), m_script(makeScript(seed, kScriptLength))
    {
        m_service.requestLog().setCapacity(1'000'000);
        EXPECT_TRUE(m_service.start(0)) << m_service.errorString().toStdString();
        seed_();
    }

    dev::DevService &service() { return m_service; }
    const QList<Step> &script() const { return m_script; }
    Transcript &transcript() { return m_transcript; }

    // Runs processes one after the other; the first `kills` of them are killed after a random
    // number of lines plus a random wait, the last runs to its end. The number killed.
    int run(int kills, QRandomGenerator &random)
    {
        int killed = 0;
        for (int life = 0; life < kills + 40 && !m_transcript.ended; ++life) {
            const bool kill = killed < kills;
            const int killAfterLines = static_cast<int>(random.bounded(20));
            const int killWaitMs = static_cast<int>(random.bounded(4));
            if (runProcess(kill, killAfterLines, killWaitMs)) {
                ++killed;
            }
            if (::testing::Test::HasFailure()) {
                break;
            }
        }
        return killed;
    }

    // The service's state in the terms of expectedState(), plus any item the script did not
    // make ("extra:<id>").
    QMap<QString, QString> state()
    {
        const QString account = m_accountId;
        dev::DevState &s = m_service.state();
        QMap<QString, QString> out;
        const Targets &t = targets();
        for (const QString &id : t.pinned) {
            out.insert("pin:" + id, s.findItem(account, id)->pinned ? "1" : "0");
        }
        for (const QString &id : t.titled) {
            out.insert("title:" + id, s.findItem(account, id)->customTitle.value_or(QString()));
        }
        // Moves add a folder; those a newer move replaced before they were sent may be missing.
        const QMap<QString, QString> expected = expectedState(m_script);
        for (const QString &id : t.moved) {
            const QStringList folders = s.findItem(account, id)->folderIds;
            const QString last = expected.value("folder:" + id);
            QSet<QString> queued;
            for (const Step &step : m_script) {
                if (step.kind == Kind::moveFolder && step.payload.value("itemId") == id) {
                    queued.insert(step.payload.value("folderId"));
                }
            }
            const bool fits = (last.isEmpty() ? folders.isEmpty() : folders.contains(last))
                && std::all_of(folders.cbegin(), folders.cend(), [&](const QString &f) { return queued.contains(f); });
            out.insert("folder:" + id, fits ? last : "[" + folders.join(',') + "]");
        }
        for (const QString &id : t.notes) {
            const dev::DevDocument *doc = s.endpoints.findDocument(account, id + ":source");
            out.insert("note:" + id, doc ? doc->markdown : "(none)");
        }
        QSet<QString> known(t.pinned.cbegin(), t.pinned.cend());
        for (const QStringList *list : {&t.moved, &t.titled, &t.notes}) {
            known.unite(QSet<QString>(list->cbegin(), list->cend()));
        }
        for (const QString &id : deletedItems(m_script)) {
            known.insert(id);
            const dev::DevItem *item = s.findItem(account, id);
            out.insert("deleted:" + id, !item ? "gone" : item->isInTrash() ? "trash" : "kept");
        }
        for (const Step &step : m_script) {
            if (step.kind == Kind::createNote) {
                const QString id = step.payload.value("noteId");
                known.insert(id);
                const bool made = s.findItem(account, id) && s.endpoints.findDocument(account, id + ":source");
                out.insert("created:" + id, made ? "yes" : "no");
            }
        }
        for (const dev::DevItem &item : s.items) {
            if (item.accountId == account && !known.contains(item.userItemId) && item.ingestSource != QLatin1String("link")
                && item.ingestSource != QLatin1String("text") && !m_seededOthers.contains(item.userItemId)) {
                out.insert("extra:" + item.userItemId, item.title);
            }
        }
        return out;
    }

    // Saved links and texts by link or text, with how many items each made.
    QMap<QString, int> saved()
    {
        QMap<QString, int> out;
        for (const dev::DevItem &item : m_service.state().items) {
            if (item.accountId != m_accountId || m_seededOthers.contains(item.userItemId)) {
                continue;
            }
            if (item.ingestSource == QLatin1String("link")) {
                out[item.url] += 1;
            } else if (item.ingestSource == QLatin1String("text")) {
                const dev::DevDocument *doc = m_service.state().endpoints.findDocument(m_accountId, item.userItemId + ":source");
                out[doc ? doc->markdown : QString()] += 1;
            }
        }
        return out;
    }

private:
    void seed_()
    {
        dev::DevState &s = m_service.state();
        const dev::DevAccount *demo = s.findAccountByEmail(m_service.options().demoEmail);
        ASSERT_NE(demo, nullptr);
        m_accountId = demo->id;
        for (const dev::DevItem &item : s.items) {
            if (item.accountId == m_accountId) {
                m_seededOthers.insert(item.userItemId);
            }
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const Targets &t = targets();
        for (const QString &id : t.folders) {
            s.folders.push_back(dev::DevFolder{id, m_accountId, "Folder " + id, std::nullopt, now});
        }
        auto addItem = [&](const QString &id) {
            dev::DevItem item;
            item.accountId = m_accountId;
            item.userItemId = id;
            item.contentId = "content-" + id;
            item.createdAt = now;
            item.title = "Item " + id;
            item.url = "https://example.com/items/" + id;
            item.platform = "webpage";
            s.items.push_back(item);
        };
        for (const QStringList *list : {&t.pinned, &t.moved, &t.titled}) {
            for (const QString &id : *list) {
                addItem(id);
            }
        }
        for (const QString &id : deletedItems(m_script)) {
            addItem(id);
        }
        for (const QString &id : t.notes) {
            addItem(id);
            s.items.back().ingestSource = "note_editor";
            dev::DevDocument doc;
            doc.id = id + ":source";
            doc.accountId = m_accountId;
            doc.itemId = id;
            doc.kind = "source";
            doc.revision = 1;
            s.endpoints.documents.push_back(doc);
        }
    }

    // One process from the step after the last acknowledged one. True when it was killed.
    bool runProcess(bool kill, int killAfterLines, int killWaitMs)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUILLARY_BASE_URL", m_service.baseUrl().toString());
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            env.insert(name, m_home.path());
        }
        QProcess child;
        child.setProcessEnvironment(env);
        QByteArray pending;
        QList<QByteArray> lines;
        QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] {
            pending += child.readAllStandardOutput();
            const qsizetype end = pending.lastIndexOf('\n');
            if (end >= 0) {
                lines += pending.left(end).split('\n');
                pending.remove(0, end + 1);
            }
        });
        // Read as it comes, so a chatty process never stops on a full pipe; the end is kept.
        QByteArray errors;
        QObject::connect(&child, &QProcess::readyReadStandardError, [&] {
            errors += child.readAllStandardError();
            errors = errors.right(8192);
        });
        child.start(QStringLiteral(QUILLARY_KILLED_REPLAYER),
                    {QString::number(m_seed), QString::number(kScriptLength), QString::number(m_transcript.lastAck + 1),
                     m_service.options().demoEmail, m_service.options().demoPassword});
        if (!child.waitForStarted(10000)) {
            ADD_FAILURE() << "the helper did not start: " << child.errorString().toStdString();
            return false;
        }
        const auto exited = [&] { return child.state() == QProcess::NotRunning; };
        bool killed = false;
        if (kill) {
            EXPECT_TRUE(test::waitUntil([&] { return lines.size() >= killAfterLines || exited(); }, 30000))
                << "the process said too little for 30 s; it said:\n" << lines.join('\n').constData()
                << "\nand on its error output:\n" << (errors + child.readAllStandardError()).constData();
            waitMs(killWaitMs);
            if (!exited()) {
                child.kill();
                killed = true;
            }
        }
        EXPECT_TRUE(test::waitUntil(exited, 60000)) << "the process did not end";
        if (!exited()) {
            child.kill();
            child.waitForFinished(5000);
        }
        pending += child.readAllStandardOutput();
        lines += pending.split('\n');
        if (killed) {
            EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        } else {
            // A sanitizer report ends the process normally with a non-zero code.
            EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << (errors + child.readAllStandardError()).constData();
            EXPECT_EQ(child.exitCode(), 0) << (errors + child.readAllStandardError()).constData();
        }
        read(lines, killed);
        return killed;
    }

    void read(const QList<QByteArray> &lines, bool killed)
    {
        QSet<QString> savedContents;
        for (const Step &step : m_script) {
            if (isSaved(step.kind)) {
                savedContents.insert(savedContent(step));
            }
        }
        // The write out on the wire, or answered but perhaps not yet recorded by the queue: a
        // write counts as recorded once the next send starts, since the replay sends one at a time.
        QString unsettled;
        ++m_lives;
        for (const QByteArray &raw : lines) {
            const QString line = QString::fromUtf8(raw);
            for (const char *verb : {"found ", "send ", "done ", "fail transport ", "fail api ", "fail other "}) {
                const QString marker = line.mid(qsizetype(strlen(verb)));
                if (line.startsWith(QLatin1String(verb)) && savedContents.contains(marker)) {
                    m_transcript.savedHistory[marker].append(QStringLiteral("process %1: %2").arg(m_lives).arg(QLatin1String(verb).trimmed()));
                }
            }
            if (line.startsWith("ack ")) {
                m_transcript.lastAck = std::max(m_transcript.lastAck, line.mid(4).toInt());
            } else if (line.startsWith("send ")) {
                ++m_transcript.sends;
                unsettled = line.mid(5);
            } else if (line.startsWith("done ")) {
                unsettled = line.mid(5);
            } else if (line.startsWith("fail ")) {
                const QString rest = line.mid(5);
                const qsizetype space = rest.indexOf(' ');
                const QString kind = rest.left(space);
                const QString marker = rest.mid(space + 1);
                unsettled.clear();
                if (kind == "transport") {
                    ++m_transcript.transportFailures;
                    if (savedContents.contains(marker)) {
                        m_transcript.mayRepeat[marker] += 1;
                    }
                }
            } else if (line.startsWith("left ")) {
                m_transcript.left.append(line.mid(5));
            } else if (line == "end") {
                m_transcript.ended = true;
            }
        }
        if (killed) {
            for (QStringList &history : m_transcript.savedHistory) {
                if (history.last().startsWith(QStringLiteral("process %1:").arg(m_lives))) {
                    history.append(QStringLiteral("process %1 killed").arg(m_lives));
                }
            }
        }
        if (killed && !unsettled.isEmpty()) {
            m_transcript.unsettledAtKill.append(unsettled);
            if (savedContents.contains(unsettled)) {
                m_transcript.mayRepeat[unsettled] += 1;
            }
        }
    }

    quint32 m_seed;
    QList<Step> m_script;
    QTemporaryDir m_home;
    dev::DevService m_service;
    QString m_accountId;
    QSet<QString> m_seededOthers;
    Transcript m_transcript;
    int m_lives = 0;
};

// Every saved link and text is there as often as the script saved it, or more often only by
// the repeats the transcript allows; the repeats are printed.
void expectSavedWithAllowedRepeats(const QMap<QString, int> &saved, const QMap<QString, int> &reference,
                                   const QMap<QString, int> &mayRepeat, const QMap<QString, QStringList> &history,
                                   dev::RequestLog &log)
{
    // The requests that saved it, for the reader of a failure.
    const auto requestsOf = [&log](const QString &content) {
        std::string out;
        for (const dev::LoggedRequest &r : log.matching("POST", "/api/analyze")) {
            if (QString::fromUtf8(r.body).contains(content)) {
                out += "\n  request " + std::to_string(r.sequence) + " on connection " + std::to_string(r.connectionId) + " at "
                    + r.receivedAt.toString(Qt::ISODateWithMs).toStdString();
            }
        }
        return out;
    };
    int repeats = 0;
    for (auto it = reference.cbegin(); it != reference.cend(); ++it) {
        const int extra = saved.value(it.key()) - it.value();
        EXPECT_GE(extra, 0) << it.key().toStdString() << " was lost" << requestsOf(it.key()) << "\n  "
                            << history.value(it.key()).join("; ").toStdString();
        if (extra > 0) {
            repeats += extra;
            std::cout << "[ repeated ] " << it.key().toStdString() << " x" << extra << std::endl;
            EXPECT_LE(extra, mayRepeat.value(it.key()))
                << it.key().toStdString() << " was saved again without a kill or a lost answer during its send"
                << requestsOf(it.key()) << "\n  " << history.value(it.key()).join("; ").toStdString();
        }
    }
    for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
        EXPECT_TRUE(reference.contains(it.key())) << it.key().toStdString() << " was never saved by the script";
    }
    std::cout << "[ repeated ] " << repeats << " saved links and texts sent again, as allowed" << std::endl;
}

// Key by key, so a failure names what differs.
void expectSameState(const QMap<QString, QString> &state, const QMap<QString, QString> &reference, const char *what)
{
    QStringList keys = state.keys() + reference.keys();
    keys.removeDuplicates();
    for (const QString &key : std::as_const(keys)) {
        EXPECT_EQ(state.value(key, "(absent)"), reference.value(key, "(absent)")) << key.toStdString() << " differs from " << what;
    }
}

// The same script without kills and faults: the state every other run must end in.
struct Reference {
    QMap<QString, QString> state;
    QMap<QString, int> saved;
};

Reference referenceRun(quint32 seed)
{
    KillRun run(seed);
    QRandomGenerator unused(seed);
    run.run(0, unused);
    EXPECT_TRUE(run.transcript().ended);
    EXPECT_TRUE(run.transcript().left.isEmpty()) << run.transcript().left.join('\n').toStdString();
    Reference reference{run.state(), run.saved()};
    // The run without kills is itself what the script asks for.
    expectSameState(reference.state, expectedState(run.script()), "what the script asks for");
    EXPECT_EQ(reference.saved, expectedSaved(run.script()));
    return reference;
}

void expectSameEnd(KillRun &run, const Reference &reference, int killed)
{
    const Transcript &t = run.transcript();
    std::cout << "[ kills    ] " << killed << " kills, " << t.sends << " sends, " << t.transportFailures
              << " transport failures, " << t.unsettledAtKill.size() << " kills with a write unsettled" << std::endl;
    EXPECT_GE(killed, 20);
    EXPECT_TRUE(t.ended);
    EXPECT_TRUE(t.left.isEmpty()) << t.left.join('\n').toStdString();
    const QMap<QString, QString> state = run.state();
    expectSameState(state, reference.state, "the run without kills");
    // The saves of a note that ended elsewhere, for the reader of a failure.
    for (const QString &id : targets().notes) {
        if (state.value("note:" + id) == reference.state.value("note:" + id)) {
            continue;
        }
        for (const dev::LoggedRequest &r : run.service().requestLog().matching("PATCH", ("/api/notes/" + id).toUtf8())) {
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            std::cout << "[ note     ] " << id.toStdString() << " request " << r.sequence << ": "
                      << body.value("markdown").toString().section('\n', 2).toStdString() << " on base revision "
                      << body.value("base_revision").toVariant().toString().toStdString() << " / base "
                      << body.value("base_markdown").toString().section('\n', 2).toStdString() << std::endl;
        }
    }
    expectSavedWithAllowedRepeats(run.saved(), reference.saved, t.mayRepeat, t.savedHistory, run.service().requestLog());
}

// One random fault on the writes of the script. Drops come in twos: the network layer sends a
// request again once on a new connection when a reused one closes without an answer.
void injectFault(dev::FaultInjector &faults, QRandomGenerator &random)
{
    using Match = dev::FaultInjector::PathMatch;
    static const std::vector<std::pair<QString, QString>> writes{
        {"POST", "/api/items/pin-"},  {"POST", "/api/items/move-"}, {"PATCH", "/api/items/title-"}, {"PATCH", "/api/notes/"},
        {"POST", "/api/notes"},       {"POST", "/api/analyze"},     {"DELETE", "/api/items/"},
    };
    // Half of the faults lose the answer to a (slow) pin or folder move, the sends a newer
    // write of the same key overtakes.
    const bool slowWrite = random.bounded(2) == 0;
    const auto &[method, path] = writes.at(random.bounded(slowWrite ? 2u : static_cast<quint32>(writes.size())));
    switch (slowWrite ? 4 + random.bounded(2) : random.bounded(6)) {
    case 0:
        faults.failNext(method, path, 503, QJsonObject{{"error", "maintenance"}}, 1, Match::Prefix);
        break;
    case 1:
        faults.failNext(method, path, 500, QJsonObject{{"error", "internal"}}, 1, Match::Prefix);
        break;
    case 2:
        faults.failNext(method, path, 429, QJsonObject{{"error", "rate_limited"}, {"retry_after_sec", 1}}, 1, Match::Prefix);
        break;
    case 3:
        faults.failNext(method, path, 401, QJsonObject{{"error", "unauthorized"}}, 1, Match::Prefix);
        break;
    case 4:
        faults.dropNext(method, path, 2, Match::Prefix);
        break;
    default:
        // The service takes the write; the client never hears of it.
        faults.dropAfterHandlingNext(method, path, slowWrite ? 2 : 1, Match::Prefix);
        break;
    }
}

} // namespace

// Kills alone: the replay's sends and the user's writes are cut at random moments.
TEST(KilledReplay, KilledProcessesEndInTheStateOfARunWithoutKills)
{
    const quint32 seed = runSeed();
    const Reference reference = referenceRun(seed);
    KillRun run(seed);
    QRandomGenerator random(seed ^ 0x6b696c6cu);
    const int killed = run.run(kKills, random);
    expectSameEnd(run, reference, killed);
}

// Kills, and the service failing at random: 5xx, 429, 401, connections dropped before and after
// the service took the write. Pins and folder moves are answered slowly, so the user queues
// newer ones of the same key while they are on the wire.
TEST(KilledReplay, KillsAndServiceFaultsEndInTheStateOfARunWithoutThem)
{
    const quint32 seed = runSeed();
    const Reference reference = referenceRun(seed);
    KillRun run(seed);
    dev::FaultInjector &faults = run.service().faults();
    for (const QStringList *list : {&targets().pinned, &targets().moved}) {
        for (const QString &id : *list) {
            faults.delay("POST", "/api/items/" + id + "/", 20, dev::FaultInjector::Always, dev::FaultInjector::PathMatch::Prefix);
        }
    }
    QRandomGenerator faultRandom(seed ^ 0xfa017u);
    int seen = 0;
    QTimer injector;
    QObject::connect(&injector, &QTimer::timeout, [&] {
        // About one request in three meets a fault.
        const int now = run.service().requestLog().size();
        if (now - seen >= 3) {
            seen = now;
            injectFault(faults, faultRandom);
        }
    });
    injector.start(1);
    QRandomGenerator random(seed ^ 0x6b696c6cu);
    const int killed = run.run(kKills, random);
    injector.stop();
    expectSameEnd(run, reference, killed);
}
