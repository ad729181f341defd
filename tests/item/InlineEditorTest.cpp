// The inline editor's frame follows its text both ways: it grows as lines are typed and goes
// back down once they are deleted.
#include "support/TestSupport.h"

#include "item/InlineEditor.h"

#include "app/ui/UiShots.h"

#include "editor/EditorDocumentStore.h"
#include "editor/EditorTextView.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace quillary {
namespace {

// An inline editor on a shown page 700 wide, on virtual time and with no kept edit base.
struct InlinePage {
    explicit InlinePage(const QString &text)
    {
        DocumentEditor::Services services;
        services.bus = &bus;
        services.clock = &clock;
        services.store = std::shared_ptr<EditorDocumentStore>();
        DocumentEditor::Inputs inputs;
        inputs.initial = text;
        page.resize(700, 900);
        editor = new InlineEditor(std::move(inputs), &page, services);
        editor->setGeometry(0, 0, 700, editor->height());
        page.show();
    }

    NotificationBus bus;
    ManualClock clock;
    QWidget page;
    InlineEditor *editor = nullptr;
};

TEST(InlineEditorHeightTest, GoesBackDownAfterMostOfTheTextIsDeleted)
{
    QString lines = QStringLiteral("First line");
    for (int i = 0; i < 40; ++i)
        lines += QStringLiteral("\n\nAnother paragraph of the note");
    InlinePage page(lines);
    InlineEditor *editor = page.editor;
    ASSERT_TRUE(test::waitUntil([&] { return editor->editorHeight() > 400; }));
    const qreal tall = editor->editorHeight();

    QTextCursor cursor(editor->editor()->textView()->document());
    cursor.setPosition(QStringLiteral("First line").size());
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    ASSERT_TRUE(test::waitUntil([&] { return editor->editorHeight() < 120; }))
        << "stayed at " << editor->editorHeight() << " (was " << tall << ")";
    EXPECT_GE(editor->editorHeight(), 40);
    EXPECT_EQ(editor->height(), int(std::ceil(editor->editorHeight())));
    EXPECT_GE(editor->editor()->textView()->height(), editor->height() - 1)
        << "the text view still fills the frame, so a click below the text reaches it";
    test::saveUiShot(page.page.grab().toImage(), QStringLiteral("inline-editor-after-delete.png"));
    editor->dismantle();
}

// A long note is laid out over several event-loop steps; the frame starts from an estimate
// and ends at the text's real height once all of it is laid out.
TEST(InlineEditorHeightTest, ALongNoteEndsAtItsRealHeight)
{
    QString text;
    for (int i = 0; i < 600; ++i)
        text += QStringLiteral("## Part %1\n\nA paragraph long enough to wrap across the line at this width, "
                               "with **bold** words in it.\n\n").arg(i);
    InlinePage page(text);
    InlineEditor *editor = page.editor;
    ASSERT_TRUE(test::waitUntil([&] { return editor->editorHeight() > 900; }))
        << "the first report already reaches past the page";
    test::saveUiShot(page.page.grab().toImage(), QStringLiteral("inline-editor-long-note-first.png"));

    QTextDocument *document = editor->editor()->textView()->document();
    ASSERT_TRUE(test::waitUntil([&] { return document->lastBlock().layout()->lineCount() > 0; }, 10000));
    const qreal real = document->documentLayout()->documentSize().height() + 4;
    ASSERT_TRUE(test::waitUntil([&] { return editor->editorHeight() == real; }))
        << editor->editorHeight() << " against " << real;
    EXPECT_EQ(editor->height(), int(std::ceil(real)));
    editor->dismantle();
}

} // namespace
} // namespace quillary
