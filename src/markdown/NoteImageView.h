#pragma once

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace quillary {

// An image block of the read-only renderer: loads the picture from its address and shows a
// placeholder while it loads and a notice when it cannot. Addresses that are not http or
// https are not loaded (answers and shared notes come from outside); relative ones resolve
// against the service's API base URL. Lives on the main thread; the reply is aborted when the
// view goes away.
class NoteImageView : public QWidget {
    Q_OBJECT
public:
    enum class State {
        none,     // no address could be made: the view shows nothing
        loading,
        loaded,
        failed,
    };

    NoteImageView(const QString &raw, std::optional<double> width, QNetworkAccessManager *manager,
                  QWidget *parent = nullptr);
    ~NoteImageView() override;

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] QUrl url() const { return m_url; }

    // The address an image line names, resolved; none when none can be made from the text.
    [[nodiscard]] static std::optional<QUrl> resolve(const QString &raw);
    // The service's API base URL: the provider's when one is set (tests), else the API
    // client's for the process's bundle.
    static void setBaseURLProvider(std::function<QUrl()> provider);
    [[nodiscard]] static QUrl apiBaseURL();

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    void stateChanged(quillary::NoteImageView::State state);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void finished();
    void setState(State state);
    [[nodiscard]] int displayWidth(int available) const;

    QUrl m_url;
    std::optional<double> m_width;
    State m_state = State::none;
    QImage m_image;
    QPointer<QNetworkReply> m_reply;
};

} // namespace quillary
