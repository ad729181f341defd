// Links in the editor: which texts become links, the link command and its popover, and which
// links open.
#include "../EditorHarness.h"

#include "../../app/ui/UiShots.h"
#include "editor/EditorLinkController.h"
#include "editor/EditorLinks.h"
#include "editor/LinkPopoverView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTextBlock>

#include <gtest/gtest.h>

namespace quillary::test {
namespace {

// Both results are compared as optionals, so a row fails if an address is refused when it should
// pass, passes when it should be refused, or comes out in another form.
TEST(EditorLinks, OnlyWebAddressesNormalise)
{
    struct Case {
        QString text;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {QStringLiteral("  example.com/a?b=1 \n"), QStringLiteral("https://example.com/a?b=1")},
        {QStringLiteral("http://example.com"), QStringLiteral("http://example.com")},
        {QStringLiteral("HTTPS://Example.com/x"), QStringLiteral("https://example.com/x")},
        {QStringLiteral("mailto:a@b.c"), std::nullopt},
        {QStringLiteral("MAILTO:a@b.c"), std::nullopt},
        {QStringLiteral("javascript:alert(1)"), std::nullopt},
        {QStringLiteral("file:///etc/passwd"), std::nullopt},
        {QStringLiteral("ftp://example.com"), std::nullopt},
        {QStringLiteral("quillary://item/1"), std::nullopt},
        {QStringLiteral("https://"), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<QUrl> url = normalizedLinkURL(c.text);
        EXPECT_EQ(url ? std::optional<QString>(url->toString()) : std::nullopt, c.expected) << c.text.toStdString();
    }
}

// Addresses a note's link cannot carry as they are (a space, "|", "\\", "<tag>", a bare "%")
// are made links, stored percent-encoded as the note writer writes them, and open; so do such
// links stored before they were written so.
TEST(EditorLinks, AddressesWithCharactersATargetCannotCarryAreEncoded)
{
    // The last two rows belong together: a bare "%" becomes "%25", but "%7C" is already an escape
    // and must stay, not turn into "%257C". Encoding an address that is already encoded therefore
    // changes nothing. Square brackets in the query stay as they are, while the angle brackets
    // beside them become %3C and %3E.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("https://x.test/a|b"), QStringLiteral("https://x.test/a%7Cb")},
        {QStringLiteral("example.com/a b"), QStringLiteral("https://example.com/a%20b")},
        {QStringLiteral("https://x.test/?q=[1]&r=<2>"), QStringLiteral("https://x.test/?q=[1]&r=%3C2%3E")},
        {QStringLiteral("https://x.test/a\\b"), QStringLiteral("https://x.test/a%5Cb")},
        {QStringLiteral("https://x.test/<tag>"), QStringLiteral("https://x.test/%3Ctag%3E")},
        {QStringLiteral("https://x.test/100%"), QStringLiteral("https://x.test/100%25")},
        {QStringLiteral("https://x.test/a%7Cb"), QStringLiteral("https://x.test/a%7Cb")},
    };
    for (const auto &[typed, stored] : cases) {
        // The same typed text goes through both functions: one gives the text that is stored, the
        // other the QUrl that is opened. Their encoded forms must agree byte for byte, or a link
        // would open another address than the note holds.
        EXPECT_EQ(normalizedLinkText(typed), std::optional<QString>(stored)) << typed.toStdString();
        const std::optional<QUrl> url = normalizedLinkURL(typed);
        // Stops the test before the empty optional is dereferenced below; the rows after a failing
        // one are then not run.
        ASSERT_TRUE(url) << typed.toStdString();
        EXPECT_EQ(url->toEncoded(), stored.toUtf8());
    }
}

// The return value of openLinkAt tells whether a link was opened, and the callback records what
// was opened. Both are checked, so a refused link can neither report success nor reach the
// callback.
TEST(EditorLinks, AClickOpensOnlyAWebLink)
{
    EditorHarness h;
    h.open(QStringLiteral("[site](https://example.com) and [bad](javascript:alert(1))"));
    QList<QUrl> opened;
    auto open = [&opened](const QUrl &url) { opened.append(url); };
    const QString text = h.text();
    EXPECT_TRUE(openLinkAt(h.view().storage(), text.indexOf(QStringLiteral("site")), open));
    EXPECT_FALSE(openLinkAt(h.view().storage(), text.indexOf(QStringLiteral("bad")), open));
    EXPECT_FALSE(openLinkAt(h.view().storage(), text.indexOf(QStringLiteral("and")), open));
    // A position past the end of the text has to give false as well, so a caller need not check
    // the range first.
    EXPECT_FALSE(openLinkAt(h.view().storage(), text.size() + 5, open));
    EXPECT_EQ(opened, QList<QUrl>({QUrl(QStringLiteral("https://example.com"))}));
}

// An editor on screen whose link controller opens and beeps into lists.
struct LinkEditor : EditorHarness {
    // Filled by the services that show() installs. Nothing resets the list or the counter, so
    // tests compare totals since the editor was shown.
    QList<QUrl> opened;
    int beeps = 0;

    EditorLinkController &links() { return *editor->links(); }

    // The note is opened first, then the services are set, then the window is shown. The two
    // callbacks hold this, so the object must stay where it is while its controller can still call
    // them. Waiting for exposure matters because the tests go on to use focus, screen positions
    // and mouse clicks, which need a window that is really on screen.
    void show(const QString &markdown)
    {
        open(markdown);
        EditorLinkController::Services services;
        services.openURL = [this](const QUrl &url) { opened << url; };
        services.beep = [this] { ++beeps; };
        links().setServices(services);
        editor->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    }
    // The range of the first occurrence of word.
    EditorLinkController::Range rangeOf(const QString &word) { return {text().indexOf(word), word.size()}; }
    // Reads only the first character of the first occurrence, so a test word must not also occur
    // earlier in the text, even inside another word.
    MDAttributes at(const QString &word) { return view().storage().attributesAt(text().indexOf(word)); }
};

TEST(EditorLinkCommand, ApplyAndRemoveFollowTheAddressRules)
{
    // An empty typed means that no address was given at all, which is a case of its own beside an
    // address that is refused. Expected is the whole Markdown after the call.
    struct Case {
        const char *name;
        QString markdown;
        std::optional<QString> typed;
        QString expected;
    };
    const Case cases[] = {
        {"a bare host gets https", QStringLiteral("see site here"), QStringLiteral("example.com"),
         QStringLiteral("see [site](https://example.com) here")},
        {"an upper-case scheme is kept as typed", QStringLiteral("see site here"), QStringLiteral("HTTP://Example.com/A"),
         QStringLiteral("see [site](HTTP://Example.com/A) here")},
        {"spaces and a line break are trimmed first", QStringLiteral("see site here"),
         QStringLiteral("  example.com/a \n"), QStringLiteral("see [site](https://example.com/a) here")},
        {"a new address replaces the old", QStringLiteral("see [site](https://old.example) here"),
         QStringLiteral("https://new.example"), QStringLiteral("see [site](https://new.example) here")},
        {"mailto removes the link", QStringLiteral("see [site](https://old.example) here"), QStringLiteral("mailto:a@b.c"),
         QStringLiteral("see site here")},
        {"another scheme removes the link", QStringLiteral("see [site](https://old.example) here"),
         QStringLiteral("ftp://example.com"), QStringLiteral("see site here")},
        {"no text removes the link", QStringLiteral("see [site](https://old.example) here"), std::nullopt,
         QStringLiteral("see site here")},
        {"an address with a bar and a space is encoded", QStringLiteral("see site here"), QStringLiteral("example.com/a|b c"),
         QStringLiteral("see [site](https://example.com/a%7Cb%20c) here")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LinkEditor e;
        e.show(c.markdown);
        e.links().setLink(c.typed, e.rangeOf(QStringLiteral("site")));
        EXPECT_EQ(e.markdown(), c.expected);
        // One call must count as one change, even where it replaces an old link with a new one;
        // the single undo below relies on the same grouping.
        EXPECT_EQ(e.localChanges.size(), 1);
        const MDAttributes a = e.at(QStringLiteral("site"));
        // Derived from the expected Markdown: in these rows a parenthesis appears only around a
        // link target. A new row with a parenthesis in its plain text would need another way to
        // tell.
        const bool linked = c.expected.contains(u'(');
        EXPECT_EQ(a.underline, linked ? 1 : 0);
        EXPECT_EQ(a.foreground, linked ? MarkdownDocument::linkColor() : MarkdownDocument::inkColor());
        // One undo step brings the text back.
        e.coordinator().undo();
        EXPECT_EQ(e.markdown(), written(c.markdown));
    }
}

// The colour that comes back after removal depends on the block: muted in a quote, ink in the
// plain paragraphs of the test above. Resetting to ink everywhere would pass there and fail here.
TEST(EditorLinkCommand, RemovingALinkOnAQuoteLeavesMutedText)
{
    LinkEditor e;
    e.show(QStringLiteral("> a [site](https://example.com) quoted"));
    e.links().setLink(std::nullopt, e.rangeOf(QStringLiteral("site")));
    EXPECT_EQ(e.markdown(), QStringLiteral("> a site quoted"));
    EXPECT_EQ(e.at(QStringLiteral("site")).foreground, MarkdownDocument::mutedColor());
    EXPECT_EQ(e.at(QStringLiteral("site")).underline, 0);
}

TEST(EditorLinkCommand, TheTargetIsTheSelectionOrTheLinkAroundTheCaret)
{
    LinkEditor e;
    e.show(QStringLiteral("plain [a long site](https://example.com) tail"));
    // A range is a start and a length, not a start and an end. In "plain a long site tail" this
    // one is {6, 11}, so the link covers positions 6 to 16 and the caret position just after it is
    // 17.
    const auto link = e.rangeOf(QStringLiteral("a long site"));

    // With no selection, a caret at 9, inside the link, yields the whole range {6, 11}. A
    // selection is taken exactly as it stands, here {2, 3}, though no link is there.
    e.placeCaret(link.first + 3);
    EXPECT_EQ(e.links().linkTargetRange(), link);
    e.placeCaret(2, 3);
    EXPECT_EQ(e.links().linkTargetRange(), EditorLinkController::Range(2, 3));
    e.placeCaret(2);
    EXPECT_EQ(e.links().linkTargetRange(), std::nullopt);
    // The caret just after the link touches no linked character.
    e.placeCaret(link.first + link.second);
    EXPECT_EQ(e.links().linkTargetRange(), std::nullopt);

    // The caret is still at 17, where there is no target, so the command beeps once and creates no
    // popover.
    e.links().editLink();
    EXPECT_EQ(e.beeps, 1);
    EXPECT_EQ(e.links().linkPopover(), nullptr);
}

TEST(EditorLinkCommand, ThePopoverEditsTheWholeLinkAroundTheCaretWithRealKeys)
{
    LinkEditor e;
    e.show(QStringLiteral("plain [a long site](https://example.com) tail"));
    // Only a caret is placed, with no selection, so the popover has to find the extent of the link
    // itself and the new address must cover all of "a long site".
    e.placeCaret(e.text().indexOf(QStringLiteral("long")));
    e.links().editLink();
    LinkPopoverView *popover = e.links().linkPopover();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(popover->hasExisting());
    EXPECT_EQ(popover->url(), QStringLiteral("https://example.com"));
    {
        // The editor with the popover where it opened, for a look.
        QImage shot = e.editor->grab().toImage();
        // Grabbing the editor does not include the popover, so its picture is painted on top, at
        // the difference between the two global positions.
        QPainter painter(&shot);
        painter.drawImage(popover->mapToGlobal(QPoint(0, 0)) - e.editor->mapToGlobal(QPoint(0, 0)),
                          popover->grab().toImage());
        // Painting has to be finished before the image is handed on.
        painter.end();
        saveUiShot(shot, QStringLiteral("link-popover-in-editor.png"));
    }
    // It opens below the text it edits.
    const QPoint top = popover->mapToGlobal(QPoint(0, 0));
    // A loose check: the popover's top must lie below the top of the viewport. The exact distance
    // to the line is not fixed.
    EXPECT_GT(top.y(), e.view().viewport()->mapToGlobal(QPoint(0, 0)).y());
    // The field has the keyboard at once: typing goes straight into it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return popover->field()->hasFocus(); }));
    // The keys go to whichever widget the application says has focus, not straight to the field,
    // so the test fails if a real user's typing would land elsewhere.
    QWidget *focused = QApplication::focusWidget();
    ASSERT_EQ(focused, popover->field());
    // Selects the old address, so that the typed one replaces it instead of being added to it.
    QTest::keyClick(focused, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(focused, QStringLiteral("docs.example.org"));
    QTest::keyClick(focused, Qt::Key_Return);

    EXPECT_EQ(e.markdown(), QStringLiteral("plain [a long site](https://docs.example.org) tail"));
    // The popover may go away only once events are processed, so the test waits for the controller
    // to report none.
    EXPECT_TRUE(QTest::qWaitFor([&] { return e.links().linkPopover() == nullptr; }));
}

TEST(EditorLinkCommand, TheLinkCommandOpensThePopoverOnTheSelection)
{
    LinkEditor e;
    e.show(QStringLiteral("plain words"));
    e.placeCaret(e.text().indexOf(QStringLiteral("words")), 5);
    // Goes through the coordinator, as a command does, rather than calling editLink() directly.
    // The selected "words" carries no link, so the popover starts empty and has no Open button;
    // that accessor returns null, which callers must allow for.
    e.coordinator().perform(DocumentEditorCommand::link);
    LinkPopoverView *popover = e.links().linkPopover();
    ASSERT_NE(popover, nullptr);
    EXPECT_FALSE(popover->hasExisting());
    EXPECT_TRUE(popover->url().isEmpty());
    EXPECT_EQ(popover->openButton(), nullptr);
    QTest::keyClicks(popover->field(), QStringLiteral("example.com"));
    QTest::mouseClick(popover->applyButton(), Qt::LeftButton);
    EXPECT_EQ(e.markdown(), QStringLiteral("plain [words](https://example.com)"));
}

// Text typed after a link made with the link command carries neither the link nor its
// underline: on the same line, at the line's end and on the lines after it.
TEST(EditorLinkCommand, TextTypedAfterANewLinkIsPlain)
{
    struct Case {
        const char *name;
        QString markdown;
        // The link leaves its word selected, and typing at once would replace it. Each row
        // therefore first moves the caret off the selection in its own way.
        std::function<void(EditorHarness &)> reach; // from the linked word, still selected
        QString typed;
        QString expected;
    };
    const auto endOfLine = [](EditorHarness &h) { h.key(Qt::Key_End); };
    // In the second row, Right collapses the selection to its end instead of stepping past the
    // space, so " gamma delta" lands directly before " rest". In the third, each Return starts a
    // new paragraph, which is why one typed line break becomes a blank line in the expected
    // Markdown.
    const Case cases[] = {
        {"at the end of the line", QStringLiteral("alpha beta"), endOfLine, QStringLiteral(" gamma delta"),
         QStringLiteral("alpha [beta](https://example.com) gamma delta")},
        {"right after the link in the line", QStringLiteral("alpha beta rest"), [](EditorHarness &h) { h.key(Qt::Key_Right); },
         QStringLiteral(" gamma delta"), QStringLiteral("alpha [beta](https://example.com) gamma delta rest")},
        {"on the next lines", QStringLiteral("alpha beta"),
         [](EditorHarness &h) {
             h.key(Qt::Key_End);
             h.key(Qt::Key_Return);
         },
         QStringLiteral("gamma delta\nthird"), QStringLiteral("alpha [beta](https://example.com)\n\ngamma delta\n\nthird")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LinkEditor e;
        e.show(c.markdown);
        e.view().setFocus();
        e.placeCaret(e.text().indexOf(QStringLiteral("beta")), 4);
        e.coordinator().perform(DocumentEditorCommand::link);
        LinkPopoverView *popover = e.links().linkPopover();
        ASSERT_NE(popover, nullptr);
        QTest::keyClicks(popover->field(), QStringLiteral("example.com"));
        QTest::keyClick(popover->field(), Qt::Key_Return);
        c.reach(e);
        for (const QString &line : c.typed.split(u'\n')) {
            // Return is pressed between the pieces, not before the first. Pieces are told apart by
            // their text, so later lines in a row must differ from its first.
            if (line != c.typed.split(u'\n').first()) {
                e.key(Qt::Key_Return);
            }
            e.type(line);
        }
        EXPECT_EQ(e.markdown(), c.expected) << e.markdown().toStdString();
        // Both words occur in every row. Their attributes are checked besides the Markdown, so
        // that a leftover underline or link colour on screen is caught too.
        for (const QString &word : {QStringLiteral("gamma"), QStringLiteral("delta")}) {
            const MDAttributes a = e.at(word);
            EXPECT_EQ(a.underline, 0) << word.toStdString();
            EXPECT_FALSE(a.linkURL) << word.toStdString();
            EXPECT_EQ(a.foreground, MarkdownDocument::inkColor()) << word.toStdString();
        }
        // The link itself must keep its underline; clearing it along with the text after it would
        // be wrong as well.
        EXPECT_EQ(e.at(QStringLiteral("beta")).underline, 1);
    }
}

TEST(EditorLinkCommand, EscapeOrAClickElsewhereClosesThePopoverAndKeepsTheLink)
{
    LinkEditor e;
    e.show(QStringLiteral("plain [site](https://example.com) tail"));
    e.placeCaret(e.text().indexOf(QStringLiteral("site")), 4);
    e.links().editLink();
    // A QPointer turns null when its object is destroyed, so the waits below check that the
    // popover is gone and not just hidden, without touching a dangling pointer.
    QPointer<LinkPopoverView> popover = e.links().linkPopover();
    ASSERT_TRUE(popover);
    QTest::keyClicks(popover->field(), QStringLiteral("changed"));
    QTest::keyClick(popover->field(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return popover.isNull(); }));
    EXPECT_EQ(e.markdown(), QStringLiteral("plain [site](https://example.com) tail"));
    // No change may be reported at all; writing the same link again would leave the Markdown equal
    // but still fail here.
    EXPECT_TRUE(e.localChanges.isEmpty());

    // A click elsewhere closes it the same way.
    e.links().editLink();
    popover = e.links().linkPopover();
    ASSERT_TRUE(popover);
    QTest::keyClicks(popover->field(), QStringLiteral("changed"));
    // The popover must be up before the click, or the click would prove nothing about closing it.
    // The point clicked has to lie outside the popover.
    ASSERT_TRUE(popover->isVisible());
    // Through the window, as the desktop delivers it, so that the open popup sees it.
    QTest::mouseClick(e.editor->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
    EXPECT_TRUE(QTest::qWaitFor([&] { return popover.isNull(); }));
    EXPECT_EQ(e.markdown(), QStringLiteral("plain [site](https://example.com) tail"));
    EXPECT_TRUE(e.localChanges.isEmpty());
}

// openLink works on the text it is given, not on the note, which holds no link here. The first
// address is trimmed and completed with https; the other two open nothing and beep once each.
TEST(EditorLinkCommand, OpenBeepsForAnythingButAWebAddress)
{
    LinkEditor e;
    e.show(QStringLiteral("text"));
    e.links().openLink(QStringLiteral(" example.com "));
    e.links().openLink(QStringLiteral("mailto:a@b.c"));
    e.links().openLink(QStringLiteral("javascript:alert(1)"));
    EXPECT_EQ(e.opened, QList<QUrl>({QUrl(QStringLiteral("https://example.com"))}));
    EXPECT_EQ(e.beeps, 2);
}

TEST(EditorLinkCommand, ACtrlClickOnTheWidgetOpensTheLink)
{
    LinkEditor e;
    e.show(QStringLiteral("[site](https://example.com) and [mail](mailto:a@b.c)"));
    // One position past the word's start puts the cursor between its first two letters, so the
    // point falls inside the word and not on its edge. cursorRect is in viewport coordinates,
    // which is why the clicks go to the viewport.
    auto pointAt = [&e](const QString &word) {
        QTextCursor c(e.view().document());
        c.setPosition(int(e.text().indexOf(word)) + 1);
        return e.view().cursorRect(c).center();
    };
    // The plain click comes first, while the list is still empty, to show that a click without
    // Ctrl opens nothing. The Ctrl click on the mailto link then adds nothing to the one address
    // opened.
    QTest::mouseClick(e.view().viewport(), Qt::LeftButton, Qt::NoModifier, pointAt(QStringLiteral("site")));
    EXPECT_TRUE(e.opened.isEmpty());
    QTest::mouseClick(e.view().viewport(), Qt::LeftButton, Qt::ControlModifier, pointAt(QStringLiteral("site")));
    QTest::mouseClick(e.view().viewport(), Qt::LeftButton, Qt::ControlModifier, pointAt(QStringLiteral("mail")));
    EXPECT_EQ(e.opened, QList<QUrl>({QUrl(QStringLiteral("https://example.com"))}));
}

// ---- The popover alone ----------------------------------------------------------------------

enum class PopoverInput { returnKey, applyButton, openButton, removeButton };

// The popover does not judge addresses: it hands on the text as typed, outer spaces included, and
// even "mailto:x" goes to open. Normalising and refusing are left to whoever supplies the actions.
// Its one check is that Apply and Return do nothing when the text is blank.
TEST(LinkPopover, ItsActionsFollowTheRules)
{
    struct Case {
        const char *name;
        QString url;
        bool hasExisting;
        QString typed;
        PopoverInput input;
        QStringList expected;
    };
    const Case cases[] = {
        {"Return applies the text as typed", {}, false, QStringLiteral("  example.com  "), PopoverInput::returnKey,
         {QStringLiteral("apply:  example.com  ")}},
        {"Apply applies too", {}, false, QStringLiteral("example.com"), PopoverInput::applyButton,
         {QStringLiteral("apply:example.com")}},
        {"Return on an empty field does nothing", {}, false, {}, PopoverInput::returnKey, {}},
        {"Apply on spaces and tabs does nothing", {}, false, QStringLiteral(" \t "), PopoverInput::applyButton, {}},
        {"Open passes the text unchecked", QStringLiteral("mailto:x"), true, {}, PopoverInput::openButton,
         {QStringLiteral("open:mailto:x")}},
        {"Remove removes", QStringLiteral("https://a.example"), true, {}, PopoverInput::removeButton,
         {QStringLiteral("remove")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Records each call with its argument, so comparing the whole list also catches a second
        // call or a wrong action. It is declared before the view because the actions refer to it.
        QStringList calls;
        LinkPopoverView::Actions actions;
        actions.apply = [&calls](const QString &t) { calls << QStringLiteral("apply:") + t; };
        actions.open = [&calls](const QString &t) { calls << QStringLiteral("open:") + t; };
        actions.remove = [&calls] { calls << QStringLiteral("remove"); };
        LinkPopoverView view(c.url, c.hasExisting, actions);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // Puts the cursor at the end with nothing selected, so typed text would be added to the
        // starting address and not replace it.
        view.field()->end(false);
        QTest::keyClicks(view.field(), c.typed);
        // The Open and Remove buttons exist only for an existing link, so rows using them must set
        // hasExisting, or the click would get a null button.
        switch (c.input) {
        case PopoverInput::returnKey: QTest::keyClick(view.field(), Qt::Key_Return); break;
        case PopoverInput::applyButton: QTest::mouseClick(view.applyButton(), Qt::LeftButton); break;
        case PopoverInput::openButton: QTest::mouseClick(view.openButton(), Qt::LeftButton); break;
        case PopoverInput::removeButton: QTest::mouseClick(view.removeButton(), Qt::LeftButton); break;
        }
        EXPECT_EQ(calls, c.expected);
    }
}

TEST(LinkPopover, OpenAndRemoveShowOnlyForAnExistingLink)
{
    // No actions are given, since this test looks at the layout and presses nothing.
    LinkPopoverView fresh({}, false, {});
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    EXPECT_EQ(fresh.openButton(), nullptr);
    EXPECT_EQ(fresh.removeButton(), nullptr);
    EXPECT_EQ(fresh.field()->placeholderText(), QStringLiteral("Paste a link"));
    EXPECT_EQ(fresh.applyButton()->text(), QStringLiteral("Apply"));
    saveUiShot(fresh.grab().toImage(), QStringLiteral("link-popover-empty.png"));

    LinkPopoverView existing(QStringLiteral("https://example.com/article"), true, {});
    existing.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&existing));
    // Both buttons must exist before their positions are read below.
    ASSERT_NE(existing.openButton(), nullptr);
    ASSERT_NE(existing.removeButton(), nullptr);
    // Apply, Open, Remove from the leading edge, in that order.
    EXPECT_LT(existing.applyButton()->x(), existing.openButton()->x());
    EXPECT_LT(existing.openButton()->x(), existing.removeButton()->x());
    EXPECT_EQ(existing.applyButton()->x(), existing.field()->x());
    saveUiShot(existing.grab().toImage(), QStringLiteral("link-popover-existing.png"));
}

} // namespace
} // namespace quillary::test
