#pragma once

#include "platform/NotificationBus.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quillary {

// A downloaded picture, turned upright by its orientation tag; null when the bytes are no
// picture. Safe to run off the UI thread.
QImage decodeDownloadedImage(const QByteArray &bytes);

// Where the editor's images come from. The item area gives the fetch (over the network manager
// that carries the session cookie) and the service's base URL. Only http(s) addresses on the
// service's own host, or addresses the service handed out (signed storage URLs), are fetched,
// so a note cannot make the app call arbitrary hosts or read local files.
struct NoteImageSource {
    // The bytes at an address; empty when they could not be fetched. Unset: nothing is fetched.
    std::function<QCoro::Task<QByteArray>(QUrl)> fetch;
    std::function<QUrl()> apiBaseURL;
    QPointer<NotificationBus> bus;

    // The address an image line names, resolved against the API base URL when it is not
    // http(s); none when no URL can be made.
    [[nodiscard]] std::optional<QUrl> resolve(const QString &urlString) const;
    [[nodiscard]] bool mayFetch(const QUrl &url) const;

    // Records an address the service handed out for a note image (its upload's answer), so
    // that it may be fetched although it lies on another host.
    static void rememberHandedOut(const QUrl &url);
};

inline constexpr auto kNoteImageLoadedNotification = "quillary.mac.noteImageLoaded";

// The picture of one image line in the editor. Fetches itself once when made, shows a
// placeholder box meanwhile, then takes the picture's size (at most 560 wide and never wider
// than the width written in the note) or keeps the box and shows "Image unavailable". Each
// finished fetch posts "quillary.mac.noteImageLoaded" with the attachment as its object.
// Lives on the main thread; the bytes are decoded on a worker.
class NoteImageAttachment : public QObject, public std::enable_shared_from_this<NoteImageAttachment> {
    Q_OBJECT
public:
    static constexpr qreal kDefaultWidth = 220;
    static constexpr qreal kMaxWidth = 560;
    static constexpr qreal kPlaceholderHeight = 130;
    static constexpr qreal kMinPlaceholderSide = 40;

    // Makes the attachment and starts its fetch.
    [[nodiscard]] static std::shared_ptr<NoteImageAttachment>
    make(const QString &urlString, std::optional<qreal> widthHint, std::shared_ptr<NoteImageSource> source);

    [[nodiscard]] const QString &urlString() const { return m_urlString; }
    [[nodiscard]] std::optional<qreal> widthHint() const { return m_widthHint; }
    [[nodiscard]] bool loading() const { return m_loading; }
    [[nodiscard]] bool failed() const { return m_failed; }
    // The displayed size; independent of the text column.
    [[nodiscard]] QSizeF bounds() const { return m_bounds; }
    // The decoded picture; null while loading and after a failure.
    [[nodiscard]] const QImage &image() const { return m_image; }

    // Draws the picture, or the placeholder of the current state, into rect.
    void draw(class QPainter &painter, const QRectF &rect) const;

private:
    NoteImageAttachment(const QString &urlString, std::optional<qreal> widthHint,
                           std::shared_ptr<NoteImageSource> source);
    void start();
    void finish(QImage image);
    friend struct NoteImageFetch;

    QString m_urlString;
    std::optional<qreal> m_widthHint;
    bool m_loading = false;
    bool m_failed = false;
    QSizeF m_bounds;
    QImage m_image;
    std::shared_ptr<NoteImageSource> m_source;
};

} // namespace quillary
