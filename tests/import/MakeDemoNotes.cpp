// Writes a demo Notes database for trying the import by hand:
//   make_demo_notes <path/NoteStore.sqlite> [count, default 200]

#include "NotesFixture.h"

#include <QCoreApplication>
#include <QTextStream>

// Checks its one or two arguments, has the test fixture write that many demo notes as a database
// at the given path, and exits with 2 for bad arguments or 1 when the fixture returns an error
// text.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    QTextStream err(stderr);
    if (arguments.size() < 2 || arguments.size() > 3) {
        err << "usage: make_demo_notes <path/NoteStore.sqlite> [count]\n";
        return 2;
    }
    // Starts true so that the default count passes the check below; toInt clears it for text such
    // as "ten".
    bool ok = true;
    const int count = arguments.size() == 3 ? arguments.at(2).toInt(&ok) : 200;
    if (!ok || count < 0) {
        err << "count must be a whole number\n";
        return 2;
    }
    const QString error = quillary::test::notes::writeDatabase(arguments.at(1),
                                                               quillary::test::notes::demoDatabase(count));
    if (!error.isEmpty()) {
        err << error << '\n';
        return 1;
    }
    QTextStream(stdout) << "wrote " << count << " notes to " << arguments.at(1) << '\n';
    return 0;
}
