/*
 * Checks the chat page's helpers with plain values, without building a widget. Folder lists become
 * rows of id and depth and a panel height, and a conversation id and list become a title. The last
 * case runs a set of open-or-closed flags against a model whose clock the test moves, checking the
 * number each action returns and the flags it leaves. The cases share no state.
 */
#include "chat/ChatPageHelpers.h"

#include "ScriptedChatClient.h"
#include "chat/ChatModel.h"

#include <gtest/gtest.h>

namespace quillary {
namespace {

// The name is the id in capitals, so a row that mixed up the two would show; without a parent the
// folder is at the top.
Folder folder(const char *id, std::optional<QString> parent = std::nullopt)
{
    return Folder{QString::fromLatin1(id), QString::fromLatin1(id).toUpper(), std::move(parent), 0};
}

TEST(ChatPageHelpersTest, RowsAndPanelHeight)
{
    struct Row {
        const char *name;
        QList<Folder> folders;
        QStringList rows; // "id@depth"
        double height;
    };
    // The height follows the rows shown, not the folders given: two orphans make no row and get
    // 134, as the empty list does. A child moves up behind its parent, so a, c, b with b inside a
    // gives a, b, c.
    const Row rows[] = {
        {"empty", {}, {}, 134},
        {"orphans", {folder("a", QStringLiteral("gone")), folder("b", QStringLiteral("gone"))}, {}, 134},
        {"one", {folder("a")}, {QStringLiteral("a@0")}, 141},
        {"parent child sibling", {folder("a"), folder("c"), folder("b", QStringLiteral("a"))},
         {QStringLiteral("a@0"), QStringLiteral("b@1"), QStringLiteral("c@0")}, 220},
        {"three top", {folder("a"), folder("b"), folder("c")}, {QStringLiteral("a@0"), QStringLiteral("b@0"), QStringLiteral("c@0")}, 220},
        {"empty parent id", {folder("a", QString())}, {QStringLiteral("a@0")}, 141},
        {"deep", {folder("a"), folder("b", QStringLiteral("a"))}, {QStringLiteral("a@0"), QStringLiteral("b@1")}, 177},
    };
    for (const Row &row : rows) {
        QStringList got;
        for (const FolderTreeRow &entry : chatFolderRows(row.folders)) {
            got << entry.folder.id + QLatin1Char('@') + QString::number(entry.depth);
        }
        EXPECT_EQ(got, row.rows) << row.name;
        EXPECT_EQ(askScopePanelHeight(row.folders), row.height) << row.name;
    }
}

TEST(ChatPageHelpersTest, ConversationTitle)
{
    // Two conversations share the id "a": the first in the list gives the title.
    const QList<Conversation> list{test::conversation(QStringLiteral("a"), QStringLiteral("First")),
                                   test::conversation(QStringLiteral("a"), QStringLiteral("Second")),
                                   test::conversation(QStringLiteral("b"), std::nullopt)};
    EXPECT_EQ(currentConversationTitle(std::nullopt, list), QStringLiteral("New conversation"));
    EXPECT_EQ(currentConversationTitle(QStringLiteral("a"), list), QStringLiteral("First"));
    EXPECT_EQ(currentConversationTitle(QStringLiteral("b"), list), QStringLiteral("New conversation"));
    EXPECT_EQ(currentConversationTitle(QStringLiteral("missing"), list), QStringLiteral("New conversation"));
}

TEST(ChatPageHelpersTest, ControlActions)
{
    ManualClock clock;
    test::ScriptedChatClient client(clock);
    ChatModel model(client, clock);
    // The answer ends 1000 ms after the send, so the later new conversation interrupts a running
    // stream.
    client.streams.push_back({{1000, ChatEvent::done(), nullptr}});
    model.send(QStringLiteral("q"));
    ChatPageControls controls;
    controls.plusOpen = true;
    EXPECT_EQ(controls.toggleDropdown(), 0.14);
    EXPECT_TRUE(controls.dropdownOpen);
    EXPECT_EQ(controls.dismiss(), 0.12);
    EXPECT_FALSE(controls.dropdownOpen || controls.plusOpen);
    controls.dropdownOpen = true;
    EXPECT_EQ(controls.startNewConversation(model), 0.12);
    EXPECT_TRUE(model.turns().isEmpty());
    EXPECT_FALSE(controls.dropdownOpen);
    test::advance(clock, 10); // the cancelled stream ends while its clock exists
}

} // namespace
} // namespace quillary
