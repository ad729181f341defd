#pragma once

#include "UpdateOffer.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace quillary {

class Updater;

// The strip at the top of the release notes that announces a newer version with its "Update"
// button. An updater offer closes the notes and then starts the user's update check; a store
// offer opens its page (https only) and leaves the notes open.
class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    UpdateBanner(UpdateOffer offer, std::function<void()> close, Updater &updater, QWidget *parent = nullptr);

    QString message() const;
    QPushButton *updateButton() const { return m_button; }
    // Tests replace how a store page is opened.
    void setOpenUrl(std::function<void(const QUrl &)> open) { m_openUrl = std::move(open); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow(bool canCheck);
    void runUpdate();

    UpdateOffer m_offer;
    std::function<void()> m_close;
    Updater &m_updater;
    std::function<void(const QUrl &)> m_openUrl;
    QLabel *m_message = nullptr;
    QPushButton *m_button = nullptr;
};

} // namespace quillary
