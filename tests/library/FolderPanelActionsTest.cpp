/*
 * Runs the folder panel's create, rename and delete actions against a test service, and compares
 * both the text the user would get and the folders the model then holds. An action gives no text
 * when it succeeded or had nothing to send, and an error text when it failed. Tests arm a fault on
 * the service before the action that should meet it, then read the result back through the model.
 */
#include "../app/LibraryModelFixture.h"

#include "library/FolderPanelActions.h"

namespace quillary::test {
namespace {

class FolderPanelActionsTest : public LibraryModelTest {
protected:
    // Finds the first folder with exactly this name at any depth; letter case counts. The result
    // is a copy, so it stays usable after the model's list changes but keeps the old name. Callers
    // that dereference it directly depend on the folder having been created.
    std::optional<Folder> folderNamed(const QString &name)
    {
        for (const Folder &folder : model().library().folders()) {
            if (folder.name == name) {
                return folder;
            }
        }
        return std::nullopt;
    }
};

TEST_F(FolderPanelActionsTest, CreateNestedCreateRenameAndDeleteAgainstTheService)
{
    EXPECT_EQ(runTask(submitNewFolder(model(), QStringLiteral("  Work \n"), std::nullopt)), std::nullopt);
    const std::optional<Folder> work = folderNamed("Work");
    ASSERT_TRUE(work.has_value()) << "created under the trimmed name";
    // A missing parent and an empty parent id both mean top level, so either is accepted.
    EXPECT_EQ(work->parentId.value_or(QString()), QString());

    EXPECT_EQ(runTask(submitNewFolder(model(), QStringLiteral("Sub"), work->id)), std::nullopt);
    const std::optional<Folder> sub = folderNamed("Sub");
    ASSERT_TRUE(sub.has_value());
    EXPECT_EQ(sub->parentId, work->id);

    // Two creates were already sent, so the count is taken here and compared again after the blank
    // name.
    const qsizetype creates = requestCount("POST", "/api/folders");
    EXPECT_EQ(runTask(submitNewFolder(model(), QStringLiteral(" \n\t "), std::nullopt)), std::nullopt);
    EXPECT_EQ(requestCount("POST", "/api/folders"), creates) << "a blank name sends nothing";

    const QByteArray renamePath = "/api/folders/" + work->id.toUtf8();
    // The name is trimmed before it is compared with the current one, so the spaces alone do not
    // make a rename.
    EXPECT_EQ(runTask(submitFolderRename(model(), *work, QStringLiteral(" Work "))), std::nullopt);
    EXPECT_EQ(requestCount("PATCH", renamePath), 0) << "the current name sends nothing";
    EXPECT_EQ(runTask(submitFolderRename(model(), *work, QStringLiteral("work"))), std::nullopt);
    EXPECT_EQ(requestCount("PATCH", renamePath), 1) << "a change of letter case is a new name";
    ASSERT_TRUE(folderNamed("work").has_value());

    // The folder must be the shown scope before it is deleted, or the last check of this test
    // would prove nothing.
    runTask(model().library().showScope(AppModel::Scope::folder(work->id)));
    // Looked up again because the earlier copy still carries the name from before the rename.
    EXPECT_EQ(runTask(confirmFolderDelete(model(), *folderNamed("work"))), std::nullopt);
    EXPECT_TRUE(model().library().folders().isEmpty()) << "the subfolder goes with its parent";
    EXPECT_EQ(model().library().scope(), AppModel::Scope::all()) << "the list leaves the deleted folder";
}

TEST_F(FolderPanelActionsTest, OnlyARefusedNameIsToldAsADuplicate)
{
    runTask(submitNewFolder(model(), QStringLiteral("Work"), std::nullopt));
    const Folder work = *folderNamed("Work");
    const QString duplicate = QString::fromUtf8("A folder named \u201CHome\u201D already exists.");
    const QString offline = QStringLiteral("You're offline. Check your connection and try again.");

    struct Case {
        const char *name;
        // A function, so that each fault is armed just before its own case. Arming them all at the
        // start would leave three faults waiting on the same POST path.
        std::function<void()> fault;
        bool rename;
        QString expected;
    };
    // A 409 with folder_exists gives the duplicate text, a 500 gives the service's own word, and a
    // dropped request gives the offline text.
    const std::vector<Case> cases{
        {"create refused as a duplicate",
         [this] { service().faults().failNext("POST", "/api/folders", 409, QJsonObject{{"error", "folder_exists"}}); },
         false, duplicate},
        {"rename refused as a duplicate",
         [this, &work] {
             service().faults().failNext("PATCH", "/api/folders/" + work.id, 409, QJsonObject{{"error", "folder_exists"}});
         },
         true, duplicate},
        {"create on a failing service", [this] {
             service().faults().failNext("POST", "/api/folders", 500, QJsonObject{{"error", "down"}});
         }, false, QString("down")},
        {"rename without a connection", [this, &work] { service().faults().dropNext("PATCH", "/api/folders/" + work.id); },
         true, offline},
        {"create without a connection", [this] { service().faults().dropNext("POST", "/api/folders"); }, false, offline},
    };
    for (const Case &c : cases) {
        c.fault();
        // Each rename fails, so the folder fetched once at the top still fits every case.
        const std::optional<QString> text = c.rename
            ? runTask(submitFolderRename(model(), work, QStringLiteral("Home")))
            : runTask(submitNewFolder(model(), QStringLiteral("Home"), std::nullopt));
        EXPECT_EQ(text, c.expected) << c.name << ": " << text.value_or("(none)").toStdString();
        // Neither a refused create nor a refused rename may leave the new name in the list.
        EXPECT_FALSE(folderNamed("Home").has_value()) << c.name;
    }
}

TEST_F(FolderPanelActionsTest, AFailedDeleteShowsTheErrorsOwnText)
{
    runTask(submitNewFolder(model(), QStringLiteral("Work"), std::nullopt));
    const Folder work = *folderNamed("Work");
    service().faults().failNext("DELETE", "/api/folders/" + work.id, 500, QJsonObject{{"error", "down"}});
    const std::optional<QString> text = runTask(confirmFolderDelete(model(), work));
    ASSERT_TRUE(text.has_value());
    // Only some text is required here; its wording is left open.
    EXPECT_FALSE(text->isEmpty());
    EXPECT_TRUE(folderNamed("Work").has_value());
}

TEST_F(FolderPanelActionsTest, TheServiceRefusesANameTakenBesideTheFolderOnly)
{
    const QString duplicate = QString::fromUtf8("A folder named \u201CWork\u201D already exists.");
    ASSERT_EQ(runTask(submitNewFolder(model(), QStringLiteral("Work"), std::nullopt)), std::nullopt);
    ASSERT_EQ(runTask(submitNewFolder(model(), QStringLiteral("Home"), std::nullopt)), std::nullopt);
    const Folder work = *folderNamed("Work");
    const Folder home = *folderNamed("Home");

    // No fault is armed in this test: the service itself compares the names. The spaces are
    // trimmed first, so this clashes with the existing folder.
    EXPECT_EQ(runTask(submitNewFolder(model(), QStringLiteral(" Work "), std::nullopt)), duplicate);
    EXPECT_EQ(runTask(submitFolderRename(model(), home, QStringLiteral("Work"))), duplicate);
    EXPECT_EQ(model().library().folders().size(), 2) << "nothing was created or renamed";

    // Names are compared among folders with the same parent, and this one lies inside the folder
    // whose name it shares.
    EXPECT_EQ(runTask(submitNewFolder(model(), QStringLiteral("Work"), work.id)), std::nullopt)
        << "the same name inside another folder is allowed";
    EXPECT_EQ(model().library().folders().size(), 3);
}

TEST_F(FolderPanelActionsTest, DeletingAFolderTakesItsSubfoldersAndSendsTheirItemsToTrash)
{
    runTask(submitNewFolder(model(), QStringLiteral("Work"), std::nullopt));
    runTask(submitNewFolder(model(), QStringLiteral("Keep"), std::nullopt));
    const Folder work = *folderNamed("Work");
    runTask(submitNewFolder(model(), QStringLiteral("Deep"), work.id));
    const Folder deep = *folderNamed("Deep");
    const Folder keep = *folderNamed("Keep");
    // One item lies in the deleted folder, one in its subfolder, one in another folder and one in
    // none, which shows exactly which items the delete reaches.
    addRow("inside", 1).folderIds = QStringList{work.id};
    addRow("nested", 2).folderIds = QStringList{deep.id};
    addRow("kept", 3).folderIds = QStringList{keep.id};
    addRow("loose", 4);

    EXPECT_EQ(runTask(confirmFolderDelete(model(), work)), std::nullopt);

    QStringList names;
    for (const Folder &folder : model().library().folders()) {
        names.append(folder.name);
    }
    EXPECT_EQ(names, QStringList{"Keep"});
    runTask(model().library().showScope(AppModel::Scope::trash()));
    QStringList trashed = itemIds();
    // Sorted, so the check does not depend on the order in which the list shows its items.
    trashed.sort();
    EXPECT_EQ(trashed, (QStringList{"inside", "nested"}));
    // The item ids come from the scope being shown, so the scope is switched before they are read
    // again.
    runTask(model().library().showScope(AppModel::Scope::all()));
    QStringList listed = itemIds();
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"kept", "loose"}));
}

} // namespace
} // namespace quillary::test
