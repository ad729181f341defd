/*
 * Covers the reader of the development environment variables from two sides: it must return what
 * is set under each listed name, and a scan of the source tree must find no read that goes around
 * it. The first test changes the process environment, so it restores or removes the variables it
 * sets.
 */
#include "platform/BundleInfo.h"
#include "platform/DevelopmentKnobs.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace quillary {
namespace {

// The tests run a development build (scripts/test configures one): each knob is read, an empty
// one is not, and no other name passes through the reader.
TEST(DevelopmentKnobs, ADevelopmentBuildReadsEachKnob)
{
    ASSERT_TRUE(DevelopmentKnobs::honoured()) << "configure the tests' build with -DQUILLARY_DEVELOPMENT_BUILD=ON";
    for (const char *name : DevelopmentKnobs::kNames) {
        const QByteArray previous = qgetenv(name);
        qputenv(name, "set-" + QByteArray(name));
        EXPECT_EQ(DevelopmentKnobs::value(name), std::optional<QByteArray>("set-" + QByteArray(name))) << name;
        qputenv(name, "");
        EXPECT_EQ(DevelopmentKnobs::value(name), std::nullopt) << name;
        qputenv(name, previous);
        // qgetenv gives an empty array for an unset variable as well as for an empty one, so an
        // empty earlier value is removed instead of being left set.
        if (previous.isEmpty()) {
            qunsetenv(name);
        }
    }
    qputenv("QUILLARY_NOT_A_KNOB", "x");
    EXPECT_EQ(DevelopmentKnobs::value("QUILLARY_NOT_A_KNOB"), std::nullopt);
    qunsetenv("QUILLARY_NOT_A_KNOB");
    qputenv("QUILLARY_AUTH_URL", "http://127.0.0.1:1");
    // The map passed in is empty, so the URL in the result can only come from the environment.
    EXPECT_EQ(BundleInfo::withDevelopmentOverrides({}).value(QString::fromLatin1(BundleInfo::kAuthURL)).toString(),
              QStringLiteral("http://127.0.0.1:1"));
    qunsetenv("QUILLARY_AUTH_URL");
}

// The program reads the knobs only through the reader, so a build without them ignores every one.
TEST(DevelopmentKnobs, NoSourceReadsAKnobAroundTheReader)
{
    QStringList names;
    for (const char *name : DevelopmentKnobs::kNames) {
        names.append(QString::fromLatin1(name));
    }
    // Looks for a reading call followed by a quoted knob name before the next semicolon, so a call
    // split over several lines is found too.
    const QRegularExpression direct(QStringLiteral("(getenv|qEnvironmentVariable\\w*|QProcessEnvironment)[^;]*\"(%1)\"")
                                        .arg(names.join(QLatin1Char('|'))));
    int files = 0;
    QDirIterator it(QStringLiteral(QUILLARY_SOURCE_DIR), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (QFileInfo(file).fileName().startsWith(QLatin1String("DevelopmentKnobs."))) {
            continue;
        }
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ++files;
        const QString text = QString::fromUtf8(file.readAll());
        const QRegularExpressionMatch match = direct.match(text);
        EXPECT_FALSE(match.hasMatch()) << file.fileName().toStdString() << ": " << match.captured(0).toStdString();
    }
    // A wrong source directory would give no files, and the loop would pass without having checked
    // anything.
    EXPECT_GT(files, 0);
}

} // namespace
} // namespace quillary
