// Idempotence over a corpus of notes: the text after one save is a fixed point. The corpus
// holds one note per block type and mark and some mixed notes; the inputs the fuzzer found
// faults with are kept beside it and run the same check.

#include "EditorTextHelpers.h"
#include "fuzz/FuzzCheck.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

using quillary::test::roundTrip;

namespace {

QFileInfoList filesIn(const QString &folder)
{
    return QDir(QStringLiteral(QUILLARY_MARKDOWN_TEST_DATA "/") + folder).entryInfoList(QDir::Files, QDir::Name);
}

QByteArray contents(const QFileInfo &info)
{
    QFile file(info.absoluteFilePath());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << info.fileName().toStdString();
    return file.readAll();
}

} // namespace

TEST(CorpusTest, EverySavedNoteIsAFixedPoint)
{
    const QFileInfoList notes = filesIn(QStringLiteral("corpus"));
    ASSERT_GE(notes.size(), 20);
    for (const QFileInfo &info : notes) {
        const QString markdown = QString::fromUtf8(contents(info));
        const QString once = roundTrip(markdown);
        EXPECT_EQ(roundTrip(once), once) << info.fileName().toStdString();
        // Notes written in the dialect's own form come back unchanged on the first save.
        if (!info.fileName().startsWith(u"loose-")) {
            EXPECT_EQ(once, markdown) << info.fileName().toStdString();
        }
    }
}

TEST(CorpusTest, KeptFuzzInputsPass)
{
    const QFileInfoList inputs = filesIn(QStringLiteral("fuzz/crashes"));
    // A moved or emptied folder must not pass unseen.
    ASSERT_GE(inputs.size(), 5);
    for (const QFileInfo &info : inputs) {
        const auto fault = quillary::fuzz::checkMarkdownInput(contents(info));
        EXPECT_FALSE(fault) << info.fileName().toStdString() << ": " << fault.value_or(QString()).toStdString();
    }
}
