// The choose step's list as the user types a search over 10,000 notes (target under 30 ms a
// keystroke, list rebuilt, laid out and painted), against the stock way of doing the same in
// the same run: a QSortFilterProxyModel over a QStringListModel of the same titles in a
// QListView of the same size. Plus the shared JSON anchor.

#include "NotesFixture.h"
#include "support/BenchSupport.h"

#include "import/ImportChooseStep.h"
#include "import/ImportNoteList.h"
#include "import/NotesImporter.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quillary;

namespace {

int listNotes()
{
    return qEnvironmentVariableIsSet("QUILLARY_BENCH_SHORT") ? 200 : 10000;
}

// Typing "meeting" and deleting it again, a keystroke at a time.
const QStringList &keystrokes()
{
    static const QStringList texts = [] {
        const QString word = QStringLiteral("meeting");
        QStringList typed;
        for (int length = 1; length <= word.size(); ++length)
            typed << word.left(length);
        for (int length = word.size() - 1; length >= 0; --length)
            typed << word.left(length);
        return typed;
    }();
    return texts;
}

// An importer that has read a database of listNotes() short notes (the list shows titles only).
AppleNotesImporter &scannedImporter()
{
    static QTemporaryDir root;
    static AppleNotesImporter *importer = [] {
        const QString path = QDir::tempPath() + QStringLiteral("/quillary-import-sheet-bench-%1/NoteStore.sqlite").arg(listNotes());
        if (!QFile::exists(path)) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            const QString error = test::notes::writeDatabase(path, test::notes::demoDatabase(listNotes(), 100, 400, 11));
            if (!error.isEmpty())
                qFatal("%s", qPrintable(error));
        }
        auto *made = new AppleNotesImporter(nullptr, nullptr,
                                            AppleNotesImporter::SignupStagingContext{
                                                QUuid::createUuid(), QUuid::createUuid(),
                                                SignupNotesStageStore(QUuid(), QUuid(), root.path())});
        QEventLoop loop;
        QObject::connect(made, &AppleNotesImporter::changed, &loop, [&] {
            if (!made->isBusy())
                loop.quit();
        });
        made->chooseFile(path);
        loop.exec();
        return made;
    }();
    return *importer;
}

void settle(QListView *view)
{
    view->doItemsLayout();
    view->viewport()->repaint();
    QCoreApplication::processEvents();
}

void BM_ChooseListSearchKeystroke(benchmark::State &state)
{
    AppleNotesImporter &importer = scannedImporter();
    ImportChooseStep step(&importer);
    step.resize(820, 560);
    step.show();
    settle(step.list());
    qsizetype index = 0;
    qint64 shownMax = 0;
    for (auto _ : state) {
        importer.setQuery(keystrokes().at(index++ % keystrokes().size()));
        settle(step.list());
        shownMax = std::max<qint64>(shownMax, step.listModel()->rowCount());
    }
    importer.setQuery(QString());
    state.counters["notes"] = double(importer.allRows().size());
    state.counters["most_lines"] = double(shownMax);
}
BENCHMARK(BM_ChooseListSearchKeystroke)->Unit(benchmark::kMillisecond);

void BM_Anchor_StockProxyFilterKeystroke(benchmark::State &state)
{
    QStringList titles;
    for (const AppleNotesImporter::NoteRow &row : scannedImporter().allRows())
        titles << row.note.title;
    QStringListModel source(titles);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    QListView view;
    view.setModel(&proxy);
    view.resize(820, 460);
    view.show();
    settle(&view);
    qsizetype index = 0;
    for (auto _ : state) {
        proxy.setFilterFixedString(keystrokes().at(index++ % keystrokes().size()));
        settle(&view);
    }
}
BENCHMARK(BM_Anchor_StockProxyFilterKeystroke)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    quillary::bench::registerAnchor();
    return quillary::bench::runBenchmarks(argc, argv);
}
