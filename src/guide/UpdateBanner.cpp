/*
 * Shows the offered version with a button whose state follows the updater. A click takes one of
 * two ways, depending on which kind of target the offer holds: a store page goes to the
 * replaceable m_openUrl, anything else closes the notes and queues an update check.
 */
#include "guide/UpdateBanner.h"

#include "app/ui/Theme.h"
#include "guide/Updater.h"
#include "platform/DesktopLinks.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace quillary {

UpdateBanner::UpdateBanner(UpdateOffer offer, std::function<void()> close, Updater &updater, QWidget *parent)
    : QWidget(parent)
    , m_offer(std::move(offer))
    , m_close(std::move(close))
    , m_updater(updater)
    , m_openUrl([](const QUrl &url) { DesktopLinks::open(url); })
{
    setObjectName(QStringLiteral("UpdateBanner"));
    setAccessibleName(QStringLiteral("Update available"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    m_message = new QLabel(QStringLiteral("Quillary %1 is available.").arg(m_offer.version), this);
    m_message->setFont(Theme::displayFont(15, MDFontWeight::medium));
    m_message->setStyleSheet(QStringLiteral("color: #FFF8E3;"));
    m_message->setWordWrap(true);
    row->addWidget(m_message, 1, Qt::AlignVCenter | Qt::AlignLeft);
    m_button = new QPushButton(QStringLiteral("Update"), this);
    m_button->setObjectName(QStringLiteral("updateButton"));
    m_button->setFont(Theme::displayFont(14, MDFontWeight::medium));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: #1D4ED8; border: none;"
                                           " border-radius: 10px; padding: 7px 14px; }"));
    // Must be in place before the first follow(), which casts the button's effect to this type
    // without a check.
    m_button->setGraphicsEffect(new QGraphicsOpacityEffect(m_button));
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    connect(m_button, &QPushButton::clicked, this, &UpdateBanner::runUpdate);
    connect(&m_updater, &Updater::canCheckChanged, this, &UpdateBanner::follow);
    // The signal reports later changes only, so the present state is fetched once here.
    follow(m_updater.canCheck());
}

QString UpdateBanner::message() const
{
    return m_message->text();
}

// The style sheet fixes the button's colours for every state, so the disabled look comes from
// halving the opacity.
void UpdateBanner::follow(bool canCheck)
{
    m_button->setEnabled(canCheck);
    static_cast<QGraphicsOpacityEffect *>(m_button->graphicsEffect())->setOpacity(canCheck ? 1.0 : 0.5);
}

void UpdateBanner::runUpdate()
{
    // Applies to both kinds of offer: while the updater cannot check, a store page is not opened
    // either.
    if (!m_updater.canCheck()) {
        return;
    }
    if (const auto *store = std::get_if<UpdateOffer::Store>(&m_offer.target)) {
        // Only a secure page is ever opened.
        if (store->url.scheme() == QLatin1String("https")) {
            m_openUrl(store->url);
        }
        return;
    }
    // The notes close first; the check starts once this click has been handled.
    QPointer<Updater> updater(&m_updater);
    // Closing may destroy this banner, so the code after it uses only the local pointer and no
    // member.
    if (m_close) {
        m_close();
    }
    // With the updater as context, the queued call is dropped if the updater is destroyed first.
    QTimer::singleShot(0, updater, [updater] {
        if (updater) {
            updater->checkForUpdates();
        }
    });
}

void UpdateBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the 1-pixel outline on whole pixels: at a width of 400 the path
    // runs from 0.5 to 399.5 and the stroke from 0 to 400, so nothing is clipped.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(path, QColor(0x16, 0x16, 0x13));
    painter.setPen(QPen(QColor(0x3A, 0x35, 0x26), 1));
    painter.drawPath(path);
}

} // namespace quillary
