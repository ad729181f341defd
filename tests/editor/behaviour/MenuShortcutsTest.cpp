// Shortcuts the Format menu owns reach the menu, not the text view's own key handling.
#include "../EditorHarness.h"

#include "markdown/DocumentEditorCommand.h"

#include <QAction>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

// Each shortcut is sent as real key events to a focused text view whose window holds a QAction
// with the same keys, so the view and the action compete for it.
TEST(MenuShortcuts, TheMenuCommandFiresInsteadOfTheTextViewsMeaning)
{
    QStringList sequences;
    for (const DocumentEditorCommand command : allEditorCommands()) {
        if (!editorCommandShortcut(command).isEmpty()) {
            sequences << editorCommandShortcut(command);
        }
    }
    // Pins how many commands have a shortcut, so the loop below cannot pass by running over an
    // empty or shortened list.
    ASSERT_EQ(sequences.size(), 15);
    for (const QString &text : std::as_const(sequences)) {
        const std::string sequence = text.toStdString();
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        EditorHarness h;
        h.open(QStringLiteral("Hello world"));
        layout->addWidget(h.editor.get());
        int commands = 0;
        auto *action = new QAction(&window);
        const QKeySequence keys(text, QKeySequence::PortableText);
        action->setShortcut(keys);
        QObject::connect(action, &QAction::triggered, [&commands] { ++commands; });
        window.addAction(action);
        window.show();
        // Qt matches a window's shortcuts only while that window is active.
        QApplication::setActiveWindow(&window);
        h.view().setFocus();
        h.placeCaret(5);
        QTest::keySequence(&h.view(), keys);
        EXPECT_EQ(commands, 1) << sequence;
        EXPECT_EQ(h.text(), QStringLiteral("Hello world")) << sequence;
        // Adding the editor to the layout made the window its parent; detaching it leaves the
        // harness as sole owner.
        h.editor->setParent(nullptr);
    }
}

// One editor serves every shortcut and is never reset, so each pass relies on the one before
// leaving the text and the caret at 5 untouched.
TEST(MenuShortcuts, TheTextViewClaimsNoMenuShortcutAndGivesThemNoMeaningOfItsOwn)
{
    EditorHarness h;
    h.open(QStringLiteral("Hello world"));
    h.editor->show();
    h.placeCaret(5);
    for (const DocumentEditorCommand command : allEditorCommands()) {
        const QKeySequence keys(editorCommandShortcut(command), QKeySequence::PortableText);
        if (keys.isEmpty()) {
            continue;
        }
        SCOPED_TRACE(keys.toString().toStdString());
        // A text view that accepted the override would keep the key from the menu.
        QKeyEvent override(QEvent::ShortcutOverride, keys[0].key(), keys[0].keyboardModifiers());
        QCoreApplication::sendEvent(&h.view(), &override);
        // Qt creates a ShortcutOverride key event ignored, so it is accepted here only if a
        // handler claimed it.
        EXPECT_FALSE(override.isAccepted());
        // Without a menu to take it, the key changes nothing.
        QTest::keySequence(&h.view(), keys);
        EXPECT_EQ(h.text(), QStringLiteral("Hello world"));
        EXPECT_EQ(h.view().selectionStart(), 5);
    }
}

} // namespace
} // namespace quillary::test
