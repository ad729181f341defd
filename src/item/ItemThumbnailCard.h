#pragma once

#include "api/LibraryItem.h"

#include <QAbstractButton>
#include <QPointer>
#include <QImage>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace quillary {

// The item's thumbnail in the media header: a 16:9 picture as wide as the column, the source's
// host captioned over its bottom edge, opening the source (or the picture) when clicked.
class ItemThumbnailCard : public QAbstractButton {
    Q_OBJECT
public:
    // The picture comes over `manager` (the app's shared one when null).
    ItemThumbnailCard(const LibraryItem &item, QWidget *parent = nullptr, QNetworkAccessManager *manager = nullptr);
    ~ItemThumbnailCard() override;

    // True when `text` is a non-empty, well-formed URL.
    static bool parsesAsUrl(const QString &text);
    // The item's web address when it begins with "http" and parses; none otherwise.
    static std::optional<QUrl> webAddress(const QString &itemUrl);
    // The caption: the web address's host without a leading "www."; none without a host.
    static std::optional<QString> hostCaption(const QString &itemUrl);
    // Where a click goes: the item's web address, else the thumbnail's own address.
    static QUrl destination(const QString &itemUrl, const QString &thumbnailUrl);
    // Only web addresses are handed to the desktop.
    static bool mayOpen(const QUrl &url);

    QUrl destination() const { return m_destination; }
    std::optional<QString> caption() const { return m_caption; }
    bool loading() const { return m_loading; }
    // The loaded picture; null while loading and after a failed load.
    const QImage &image() const { return m_image; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width * 9 / 16; }
    QSize sizeHint() const override { return {640, 360}; }

Q_SIGNALS:
    void imageFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend struct ItemThumbnailFetch;
    void finish(QImage image);

    QUrl m_destination;
    std::optional<QString> m_caption;
    QImage m_image;
    bool m_loading = false;
    // The picture's request while it runs: a card that goes away ends it, so its load does not
    // wait on a reply nobody will answer.
    QPointer<QNetworkReply> m_reply;
};

} // namespace quillary
