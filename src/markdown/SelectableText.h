#pragma once

#include <QColor>
#include <QHash>
#include <QTextDocument>
#include <QWidget>

#include <functional>

class QKeyEvent;
class QMenu;

namespace quillary {

// One run of read-only text (plain or rich) of a page whose text is selected as a whole across
// many of these: it draws its text and the part of the page's selection that falls in it, and
// answers where a point lies in its text, but takes no mouse events itself: the page it is in
// handles the pointer and the keys for all of them. Lays its text out once per width asked
// about. Lives on the main thread.
class SelectableText : public QWidget {
    Q_OBJECT
public:
    explicit SelectableText(QWidget *parent = nullptr);

    void setPlainText(const QString &text);
    void setRichText(const QString &html);
    void setTextColor(const QColor &color);
    // The space between lines of a plain text (a rich text says its own).
    void setLineSpacing(qreal extra);
    void setWrapAnywhere(bool anywhere);
    // The links activated in it go here.
    void setLinkHandler(std::function<void(const QString &)> handler) { m_onLink = std::move(handler); }

    // The text as it is copied: line breaks as "\n", no-break spaces as spaces; its positions
    // are the selection's.
    [[nodiscard]] QString text() const;
    [[nodiscard]] int length() const;
    // The text position nearest to a point of this view.
    [[nodiscard]] int positionAt(const QPoint &point) const;
    // The link under a point, or an empty text.
    [[nodiscard]] QString linkAt(const QPoint &point) const;
    // Opens the link under a point; false when there is none.
    bool activateLinkAt(const QPoint &point);
    // The word (or the run of other characters) around a position.
    [[nodiscard]] std::pair<int, int> wordAround(int position) const;
    // The part of the text drawn as selected; from == to selects nothing.
    void setSelection(int from, int to);
    [[nodiscard]] std::pair<int, int> selection() const { return {m_from, m_to}; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Lays the text out at the width of the view (or the one given).
    void layOut(int width) const;
    void textChanged();

    mutable QTextDocument m_document;
    mutable int m_laidOutWidth = -1;
    mutable QHash<int, int> m_heights;
    QColor m_color;
    qreal m_lineSpacing = 0;
    bool m_plain = true;
    int m_from = 0;
    int m_to = 0;
    std::function<void(const QString &)> m_onLink;
};

// Copy and Select All of a page of such texts are the page's own while it has the keyboard, not
// the menus': these take the shortcut's override and the key (true when they took the event),
// and make the page's context menu.
bool takesSelectionShortcut(QEvent *event);
bool pressSelectionKey(QKeyEvent *event, const std::function<void()> &copy, const std::function<void()> &selectAll);
QMenu *makeSelectionMenu(QWidget *parent, bool canCopy, std::function<void()> copy, bool canSelectAll,
                         std::function<void()> selectAll);

} // namespace quillary
