/*
 * Checks how a writer's id is read from the defaults store: the first call makes one and stores
 * it, a later call returns the stored one, and a stored value that breaks the format is replaced
 * and written back. A table probes the limits on length and characters against one temporary file.
 */
#include "store/WriterID.h"

#include "platform/UserDefaults.h"

#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>

using namespace quillary;

TEST(WriterID, KeepsAValidStoredIdAndRenewsAMalformedOne)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("defaults.ini"));
    const QRegularExpression fresh("^mac-[0-9a-f]{32}$");

    const QString made = writerID(defaults);
    EXPECT_TRUE(fresh.match(made).hasMatch()) << made.toStdString();
    // "$" also matches just before a final newline, so the length is checked as well: 4 for "mac-"
    // and 32 digits make 36.
    EXPECT_EQ(made.size(), 36);
    EXPECT_EQ(defaults.string("quillary.writerId"), made);
    EXPECT_EQ(writerID(defaults), made);

    // Twelve times 5 characters plus 4 gives 64, the longest id kept.
    const QString max = QString("aZ0_-").repeated(12) + "abcd";
    struct Case {
        QString stored;
        bool kept;
    };
    const Case cases[] = {
        {"abc", false},
        {"abcdefg!", false},
        {"abcdefgh", true},
        {max, true},
        {max + "x", false},
        {"abcd efgh", false},
        {"mac-ÄÖÜ12345", false},
        {"abcdefgh\n", false},
        {max + "\n", false},
        {"\nabcdefgh", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        ASSERT_EQ(c.stored == max, c.stored.size() == 64);
        defaults.setValue("quillary.writerId", c.stored);
        const QString id = writerID(defaults);
        if (c.kept) {
            EXPECT_EQ(id, c.stored);
        } else {
            EXPECT_TRUE(fresh.match(id).hasMatch()) << id.toStdString();
            EXPECT_EQ(defaults.string("quillary.writerId"), id);
        }
    }
    defaults.remove("quillary.writerId");
    EXPECT_NE(writerID(defaults), made);
}
