/*
 * Pins the exact command names and their order, then posts commands through a local
 * NotificationBus and reads the payloads back with the typed readers. A command travels from post
 * through the bus's posted signal into a list, so names and payloads are checked as a listener
 * gets them.
 */
#include "app/model/WindowCommands.h"

#include "platform/NotificationBus.h"

#include <gtest/gtest.h>

#include <QSet>

namespace quillary {
namespace {

TEST(WindowCommandsTest, CatalogueNamesAreExact)
{
    const QStringList expected = {
        "quillary.mac.settings",      "quillary.mac.import",         "quillary.mac.feedback",
        "quillary.mac.whatsNew",      "quillary.mac.capture",        "quillary.mac.library.reload",
        "quillary.mac.editor.command", "quillary.mac.editor.focus",  "quillary.mac.search.focus",
        "quillary.mac.find.focus",    "quillary.mac.savebar.paste",  "quillary.mac.savebar.save",
        "quillary.mac.noteImageLoaded", "quillary.mac.signin.google", "quillary.mac.guide.replay",
    };
    EXPECT_EQ(WindowCommands::all(), expected);
    // A set drops repeats, so equal sizes prove the 15 names distinct; with a shared name, a
    // listener could not tell two commands apart.
    EXPECT_EQ(QSet<QString>(expected.begin(), expected.end()).size(), expected.size());
}

TEST(WindowCommandsTest, PostCarriesItsObjectAndObserversReadOnlyTheirType)
{
    NotificationBus bus;
    QList<QPair<QString, QVariantMap>> seen;
    QObject::connect(&bus, &NotificationBus::posted,
                     [&seen](const QString &name, const QVariantMap &info) { seen.append({name, info}); });

    WindowCommands::post(bus, WindowCommands::kImport);
    WindowCommands::post(bus, WindowCommands::kSettings, QStringLiteral("memory"));
    WindowCommands::post(bus, WindowCommands::kEditorFocus, true);
    // No event loop runs between the posts and this check, so delivery has to happen inside post
    // itself.
    ASSERT_EQ(seen.size(), 3);

    EXPECT_EQ(seen[0].first, "quillary.mac.import");
    // Posting without an object gives an empty map, which reads as nullopt and not as an empty
    // string.
    EXPECT_TRUE(seen[0].second.isEmpty());
    EXPECT_EQ(WindowCommands::textObject(seen[0].second), std::nullopt);

    EXPECT_EQ(seen[1].first, "quillary.mac.settings");
    EXPECT_EQ(WindowCommands::textObject(seen[1].second), QStringLiteral("memory"));
    EXPECT_EQ(WindowCommands::boolObject(seen[1].second), std::nullopt);

    EXPECT_EQ(seen[2].first, "quillary.mac.editor.focus");
    EXPECT_EQ(WindowCommands::boolObject(seen[2].second), true);
    // A Bool is no text: a text reader takes it as no object.
    EXPECT_EQ(WindowCommands::textObject(seen[2].second), std::nullopt);
}

} // namespace
} // namespace quillary
