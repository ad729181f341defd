// Shortcuts the Format menu owns reach the menu, not the text view's own key handling.
#include "../editor/EditorHarness.h"

#include <QAction>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

// Puts the editor in a window that has an action on the same key sequence, then sends those keys
// to the focused text view. Each sequence gets a fresh window and editor. The action must fire
// exactly once and the note must stay as it was.
TEST(MenuShortcuts, TheMenuCommandFiresInsteadOfTheTextViewsMeaning)
{
    for (const char *sequence : {"Ctrl+B", "Ctrl+I", "Ctrl+U", "Ctrl+Shift+H", "Ctrl+Shift+X", "Ctrl+E", "Ctrl+K",
                                 "Ctrl+Alt+1", "Ctrl+Shift+8", "Ctrl+Shift+L", "Ctrl+]", "Ctrl+["}) {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        EditorHarness h;
        h.open(QStringLiteral("Hello world"));
        layout->addWidget(h.editor.get());
        int commands = 0;
        auto *action = new QAction(&window);
        const QKeySequence keys(QString::fromLatin1(sequence));
        action->setShortcut(keys);
        QObject::connect(action, &QAction::triggered, [&commands] { ++commands; });
        window.addAction(action);
        window.show();
        // A window shortcut fires only while its window is active.
        QApplication::setActiveWindow(&window);
        h.view().setFocus();
        h.placeCaret(5);
        QTest::keySequence(&h.view(), keys);
        EXPECT_EQ(commands, 1) << sequence;
        EXPECT_EQ(h.text(), QStringLiteral("Hello world")) << sequence;
        // The layout made the window the editor's parent, so this detaches it before both are
        // destroyed.
        h.editor->setParent(nullptr);
    }
}

} // namespace
} // namespace quillary::test
