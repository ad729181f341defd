/*
 * Draws the corner panel's rows from the state of a CornerPanelShare and replaces them all
 * whenever that object signals a change. Section and share clicks go straight to the share object,
 * whose signal leads back to rebuild, so the rows keep no state of their own. The Markdown export
 * and the closing of the panel go through the two callbacks instead. The share object is held by a
 * plain pointer and must outlive the panel's use of it.
 */
#include "CornerPanel.h"

#include "CornerPanelShare.h"
#include "ItemPageOverlays.h"
#include "ItemPageStripPanels.h"

#include "app/ui/PanelRowButton.h"
#include "app/ui/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillary {

namespace {

QString cornerPanelMark(bool open)
{
    return open ? QStringLiteral("\u25B4") : QStringLiteral("\u25BE");
}

QPushButton *cornerPanelButton(const QString &text, bool filled, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Theme::displayFont(13, filled ? MDFontWeight::medium : MDFontWeight::regular));
    button->setStyleSheet(filled ? QStringLiteral("QPushButton{background:#FFF8E3;color:#10100E;border:none;border-radius:7px;padding:6px 0;}")
                                 : QStringLiteral("QPushButton{background:transparent;color:#9A9485;border:1px solid #232017;border-radius:7px;padding:6px 0;}"));
    return button;
}

// Two lines at most: the start of the address, then the rest with its middle elided, so both
// ends stay readable.
QString cornerPanelAddressLines(const QString &address, const QFontMetrics &metrics, int lineWidth)
{
    if (metrics.horizontalAdvance(address) <= lineWidth) {
        return address;
    }
    // At least one character goes on the first line, even when the width is too small for it. With
    // characters 6 wide and a line of 60, a 30-character address puts 10 on the first line; the
    // other 20 need 120 and are elided to 60.
    qsizetype fits = 1;
    while (fits < address.size() && metrics.horizontalAdvance(address.left(fits + 1)) <= lineWidth) {
        ++fits;
    }
    return address.left(fits) + QLatin1Char('\n') + metrics.elidedText(address.mid(fits), Qt::ElideMiddle, lineWidth);
}

} // namespace

CornerPanel::CornerPanel(CornerPanelShare *share, std::function<void()> exportMarkdown, std::function<void()> close, QWidget *parent)
    : QWidget(parent), m_share(share), m_export(std::move(exportMarkdown)), m_close(std::move(close))
{
    setFixedWidth(itempanel::kCornerPanelWidth);
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(0, 10, 0, 10);
    m_rows->setSpacing(0);
    applyItemPanelShadow(this);
    connect(m_share, &CornerPanelShare::changed, this, &CornerPanel::rebuild);
    // A finished request can emit this signal and then changed, so the rows may be rebuilt twice
    // in a row; rebuild has to stay repeatable.
    connect(m_share, &CornerPanelShare::shareLinkChanged, this, &CornerPanel::rebuild);
    rebuild();
}

void CornerPanel::rebuild()
{
    // Read before the rows go, because it is the height the animation at the end starts from.
    const int before = height();
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Out of sight at once: the press that rebuilt the rows may still be on the stack.
            w->setProperty("gone", true);
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the layout item over to the caller, but not the widget, which has the panel
        // as its parent; each needs its own deletion.
        delete item;
    }
    auto *exportRow = new PanelRowButton(QStringLiteral("Export"), this);
    exportRow->setTrailing(cornerPanelMark(m_share->exportOpen()));
    connect(exportRow, &QAbstractButton::clicked, m_share, &CornerPanelShare::toggleExport);
    m_rows->addWidget(exportRow);
    if (m_share->exportOpen()) {
        auto *markdown = new PanelRowButton(QStringLiteral("Markdown\u2026"), this);
        markdown->setIndent(true);
        connect(markdown, &QAbstractButton::clicked, this, [this]() {
            // Calling an empty std::function throws, so each callback is tested first.
            if (m_export) {
                m_export();
            }
            if (m_close) {
                m_close();
            }
        });
        m_rows->addWidget(markdown);
    }
    auto *shareRow = new PanelRowButton(QStringLiteral("Share Link"), this);
    shareRow->setTrailing(cornerPanelMark(m_share->shareOpen()));
    connect(shareRow, &QAbstractButton::clicked, m_share, &CornerPanelShare::toggleShare);
    m_rows->addWidget(shareRow);
    if (m_share->shareOpen()) {
        if (!m_share->shareLink()) {
            // The row can still be clicked while it reads Creating…, but createLink returns at
            // once during a running request.
            auto *create = new PanelRowButton(m_share->creatingLink() ? QStringLiteral("Creating\u2026") : QStringLiteral("Create link"), this);
            create->setIndent(true);
            connect(create, &QAbstractButton::clicked, m_share, &CornerPanelShare::createLink);
            m_rows->addWidget(create);
        } else {
            // The label and buttons are children of this box, so the next rebuild removes them all
            // with the one widget.
            auto *box = new QWidget(this);
            auto *column = new QVBoxLayout(box);
            column->setContentsMargins(16, 8, 16, 8);
            column->setSpacing(8);
            const QString address = m_share->address();
            auto *label = new QLabel(box);
            label->setFont(Theme::displayFont(11));
            label->setStyleSheet(QStringLiteral("color:#9A9485;"));
            // Two lines at most, the middle elided; the copied text is always the whole address.
            const QFontMetrics metrics(label->font());
            // The 32 is the column's left and right margin, 16 each. The metrics above are taken
            // from the label's font, so that font has to be set before them.
            const int lineWidth = itempanel::kCornerPanelWidth - 32;
            label->setText(cornerPanelAddressLines(address, metrics, lineWidth));
            label->setToolTip(address);
            column->addWidget(label);
            auto *copy = cornerPanelButton(m_share->copied() ? QStringLiteral("Copied") : QStringLiteral("Copy link"), true, box);
            connect(copy, &QPushButton::clicked, m_share, &CornerPanelShare::copyLink);
            column->addWidget(copy);
            auto *disable = cornerPanelButton(QStringLiteral("Disable link"), false, box);
            connect(disable, &QPushButton::clicked, m_share, &CornerPanelShare::disableLink);
            column->addWidget(disable);
            if (!m_share->disableFailed().isEmpty()) {
                auto *failed = new QLabel(m_share->disableFailed(), box);
                failed->setWordWrap(true);
                failed->setFont(Theme::displayFont(11));
                failed->setStyleSheet(QStringLiteral("color:#9A9485;"));
                column->addWidget(failed);
            }
            m_rows->addWidget(box);
        }
    }
    // Rows added to a layout are shown only on the next pass of the event loop; the height
    // below must count them now.
    for (int i = 0; i < m_rows->count(); ++i)
        if (QWidget *row = m_rows->itemAt(i)->widget())
            row->show();
    // Runs the layout now and not on a later event, so that the size hint read next is that of the
    // new rows.
    m_rows->activate();
    // Sections open and close with a 0.12 s ease-out of the panel's height.
    animatePanelHeight(this, before, sizeHint().height(), itempanel::kSectionAnimationMs);
}

void CornerPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintItemPanelFrame(painter, rect());
}

} // namespace quillary
