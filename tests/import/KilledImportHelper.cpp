// Writes what the import writes, over and over, until the test kills it with SIGKILL:
//   scan <NoteStore.sqlite> <temporary root>   reads the database (each read makes a private copy)
//   stage <root> <account> <flow>              saves a stage of notes for sign-up, whole and kept
#include "import/NotesStore.h"
#include "import/SignupNotesStage.h"

#include <QCoreApplication>
#include <QUuid>

#include <cstdio>

using namespace quillary;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments[1] == QLatin1String("scan")) {
        for (;;)
            (void)AppleNotesStore::load(arguments[2], arguments[3], AppleNotesStore::Bodies::deferred);
    }
    if (arguments.size() == 5 && arguments[1] == QLatin1String("stage")) {
        const QUuid account = QUuid::fromString(arguments[3]);
        const QUuid flow = QUuid::fromString(arguments[4]);
        const SignupNotesStageStore store(account, flow, arguments[2]);
        SignupNotesStage stage;
        stage.accountID = account;
        stage.flowID = flow;
        for (int index = 0; index < 200; ++index)
            stage.notes.append({QStringLiteral("note-%1").arg(index), QStringLiteral("Note %1").arg(index), std::nullopt,
                                std::nullopt, std::nullopt, QString(100000, QLatin1Char('m'))});
        QVector<qsizetype> everyOther;
        SignupNotesStage smaller = stage;
        smaller.notes.clear();
        for (qsizetype index = 0; index < stage.notes.size(); index += 2) {
            everyOther << index;
            smaller.notes.append(stage.notes.at(index));
        }
        for (;;) {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            stage.stagedAt = smaller.stagedAt = now;
            SignupNotesStageStore::FileLayout layout;
            store.save(stage, now, &layout);
            store.saveKept(smaller, everyOther, layout, now);
        }
    }
    std::fprintf(stderr, "usage: scan <database> <root> | stage <root> <account> <flow>\n");
    return 2;
}
