// Runs what the import runs in a process of its own, for a test to kill or to measure:
//   scan <NoteStore.sqlite> <temporary root>   reads the database over and over (each read makes
//                                              a private copy) until the test kills it
//   stage <root> <account> <flow>              saves a stage of notes for sign-up, whole and kept,
//                                              until the test kills it
//   load <NoteStore.sqlite> <temporary root>   reads the database once as the scan does, then
//                                              converts every note as the import does; prints
//                                              "notes undecodable empty locked converted peak-kB"
//                                              or "error <text>"
//   stage-chosen <NoteStore.sqlite> <temporary root> <stage root>
//                                              scans the database for a sign-up and stages every
//                                              note, as the import sheet does during sign-up;
//                                              prints "staged too-long unreadable peak-kB"
#include "NotesFixture.h"

#include "import/NotesImporter.h"
#include "import/NotesStore.h"
#include "import/SignupNotesStage.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QUuid>

#include <cstdio>

using namespace quillary;
using quillary::test::notes::statusKilobytes;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments[1] == QLatin1String("scan")) {
        for (;;)
            (void)AppleNotesStore::load(arguments[2], arguments[3], AppleNotesStore::Bodies::deferred);
    }
    if (arguments.size() == 4 && arguments[1] == QLatin1String("load")) {
        try {
            const AppleNotesStore::Result result =
                AppleNotesStore::load(arguments[2], arguments[3], AppleNotesStore::Bodies::deferred);
            qsizetype converted = 0;
            for (const AppleNotesStore::Note &note : result.notes)
                converted += AppleNotesStore::markdownOf(note) ? 1 : 0;
            std::printf("%lld %lld %lld %lld %lld %lld\n", qlonglong(result.notes.size()), qlonglong(result.undecodable),
                        qlonglong(result.empty), qlonglong(result.passwordProtected), qlonglong(converted),
                        qlonglong(statusKilobytes("VmHWM")));
        } catch (const AppleNotesStore::StoreError &error) {
            std::printf("error %s\n", error.description().toUtf8().constData());
        } catch (const std::exception &error) {
            std::printf("failed %s\n", error.what());
        }
        return 0;
    }
    if (arguments.size() == 5 && arguments[1] == QLatin1String("stage-chosen")) {
        const QUuid account = QUuid::createUuid();
        const QUuid flow = QUuid::createUuid();
        AppleNotesImporter importer(nullptr, nullptr,
                                    AppleNotesImporter::SignupStagingContext{account, flow,
                                                                             SignupNotesStageStore(account, flow, arguments[4])});
        importer.setTemporaryRoot(arguments[3]);
        const auto settle = [&] {
            QEventLoop loop;
            QObject::connect(&importer, &AppleNotesImporter::changed, &loop, [&] {
                if (!importer.isBusy())
                    loop.quit();
            });
            if (importer.isBusy())
                loop.exec();
        };
        importer.chooseFile(arguments[2]);
        settle();
        importer.startImport();
        settle();
        std::printf("%lld %lld %lld %lld\n", qlonglong(importer.stagedCount()), qlonglong(importer.leftOut().tooLong.size()),
                    qlonglong(importer.leftOut().unreadable.size()), qlonglong(statusKilobytes("VmHWM")));
        return 0;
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
    std::fprintf(stderr, "usage: scan <database> <root> | stage <root> <account> <flow> | load <database> <root> | "
                         "stage-chosen <database> <root> <stage root>\n");
    return 2;
}
