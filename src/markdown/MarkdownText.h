#pragma once

#include "markdown/MDBlock.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QNetworkAccessManager;
class QVBoxLayout;

namespace quillary {

// Where one heading of a rendered document stands: its block index, its text as parsed, and
// the top of its view (top padding included) in the scroll coordinate space.
struct MDHeadingMark {
    int id = 0;
    QString title;
    qreal y = 0;

    bool operator==(const MDHeadingMark &other) const = default;
};

// Shows Markdown read-only as a vertical stack of styled blocks with selectable text. Views
// that show a document or an answer without editing it embed this. With heading identities
// on, each heading view is named "md-heading-<block index>" and the view reports its heading
// outline (headingMarksChanged) in the coordinate space of the scroll view the embedder names.
// Links open only when they are http or https; images load only from such addresses.
// Lives on the main thread.
class MarkdownText : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownText(QWidget *parent = nullptr);

    // The space between blocks, and between a list's items.
    static constexpr int kBlockSpacing = 14;
    static constexpr int kListItemSpacing = 7;

    // Rebuilds the blocks unless all three inputs are unchanged.
    void setContent(const QString &markdown, qreal baseSize, bool headingScrollIds);
    [[nodiscard]] const QString &markdown() const { return m_markdown; }
    [[nodiscard]] qreal baseSize() const { return m_baseSize; }
    [[nodiscard]] bool headingScrollIds() const { return m_headingScrollIds; }

    // The manager images load through; the application installs the shared one at start-up.
    static void setDefaultNetworkAccessManager(QNetworkAccessManager *manager);
    void setNetworkAccessManager(QNetworkAccessManager *manager);
    // The widget whose coordinates the heading marks use (the embedder's "mdScroll").
    void setScrollCoordinateSpace(QWidget *space);
    // Opens a link the user activated; replaced in tests. Only web addresses reach it.
    void setLinkOpener(std::function<void(const QUrl &)> opener);

    [[nodiscard]] QList<MDHeadingMark> headingMarks() const;
    [[nodiscard]] int blockCount() const { return int(m_blockWidgets.size()); }
    [[nodiscard]] QWidget *blockWidget(int index) const;

    // One block text's inline Markdown as the rich text of a label; bold, italic and code
    // runs are set at baseSize whatever the surrounding font.
    [[nodiscard]] static QString styledInline(const QString &text, qreal baseSize);
    // Handles one activated link: web addresses go to the opener, anything else is ignored.
    void activateLink(const QString &address);
    static void openLink(const std::function<void(const QUrl &)> &opener, const QString &address);

    // One block's view as this view shows it, fonts resolved against font; the links activated
    // in it go to onLink while context lives. Images load through manager (else the default).
    // With selectableRuns, its texts are SelectableText views (the page selects across them,
    // in the order and with the texts blockTexts gives) rather than labels of their own.
    [[nodiscard]] static QWidget *blockView(const MDBlock &block, int index, qreal baseSize, bool headingScrollIds,
                                            const QFont &font, QNetworkAccessManager *manager, QObject *context,
                                            const std::function<void(const QString &)> &onLink, bool selectableRuns = false);
    // The texts of a block's SelectableText views, in order, as they are copied.
    [[nodiscard]] static QStringList blockTexts(const MDBlock &block);

Q_SIGNALS:
    void headingMarksChanged(const QList<quillary::MDHeadingMark> &marks);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    QWidget *makeBlock(const MDBlock &block, int index);
    void scheduleMarks();
    void reportMarks();

    QString m_markdown;
    qreal m_baseSize = 15;
    bool m_headingScrollIds = false;
    bool m_built = false;
    QVBoxLayout *m_layout = nullptr;
    QList<QWidget *> m_blockWidgets;
    QList<MDBlock> m_blocks;
    QPointer<QNetworkAccessManager> m_manager;
    QPointer<QWidget> m_space;
    std::function<void(const QUrl &)> m_opener;
    QList<MDHeadingMark> m_lastMarks;
    bool m_marksScheduled = false;
};

} // namespace quillary

Q_DECLARE_METATYPE(quillary::MDHeadingMark)
