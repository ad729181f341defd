#pragma once

#include "UpdaterBackend.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quillary {

// Our own small window for the check the user started: checking, up to date, a newer version
// with "Download" (which opens its page in the browser), or a failure. It wears the dark sheet
// look of the app's notices and is modal over the window it belongs to.
class UpdateCheckDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateCheckDialog(FeedUpdaterBackend *backend, QWidget *parent = nullptr);

    // Shows the one dialog whenever a user-started check of backend begins.
    static void attach(FeedUpdaterBackend *backend);

    QString headline() const;
    QString message() const;
    QPushButton *downloadButton() const { return m_download; }
    QPushButton *closeButton() const { return m_close; }

private:
    void render();

    QPointer<FeedUpdaterBackend> m_backend;
    QLabel *m_headline = nullptr;
    QLabel *m_message = nullptr;
    QProgressBar *m_busy = nullptr;
    QPushButton *m_download = nullptr;
    QPushButton *m_close = nullptr;
};

} // namespace quillary
