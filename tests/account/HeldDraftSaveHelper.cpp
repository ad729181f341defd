// Starts saving a sign-up draft as the draft store does on a file system without unnamed
// temporary files (there the save's temporary copy is "<draft>.XXXXXX" beside it, narrowed to
// its owner before the bytes), stops before the rename, prints "held", and waits until the test
// kills it with SIGKILL.
#include <QCoreApplication>
#include <QTemporaryFile>
#include <QThread>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        return 2;
    }
    QTemporaryFile file(QString::fromLocal8Bit(argv[1]) + QStringLiteral(".XXXXXX"));
    file.setAutoRemove(false);
    // Asking for the name gives the file one, as a file system without unnamed files does.
    if (!file.open() || file.fileName().isEmpty()
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return 3;
    }
    file.write("{\"progress\":{\"name\":\"Ada\",\"roles\":[\"learner\"");
    file.flush();
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) {
        QThread::sleep(60);
    }
}
