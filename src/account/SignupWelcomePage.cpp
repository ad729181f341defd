/*
 * Lays out the closing page of sign-up and connects its two buttons straight to the model. The
 * page keeps no state of its own: when the model reports a change, it reads the page state again
 * and updates the button text and enablement. The notes overlay is a child of the page and works
 * on the same model, which must outlive both.
 */
#include "account/SignupWelcomePage.h"

#include "account/SignupGoodPlacePage.h"
#include "account/SignupKit.h"
#include "account/SignupNotesOverlay.h"
#include "account/SignupWelcomeModel.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quillary {

SignupCreamIcon::SignupCreamIcon(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(88, 88);
    // The tile is decoration, so it gives assistive tools no name to read.
    setAccessibleName(QString());
}

void SignupCreamIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A cream rounded tile bearing the brand mark in the background colour.
    QPainterPath tile;
    // Inset by 2 on each side, which leaves an 84 by 84 tile inside the 88 by 88 widget.
    tile.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 20, 20);
    painter.fillPath(tile, SignupColors::ink());
    painter.end();
}

SignupWelcomePage::SignupWelcomePage(SignupWelcomeModel &model, AppModel *appModel, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *page = new SignupPage(this);
    outer->addWidget(page);

    auto *iconFrame = new QWidget(page);
    auto *iconLayout = new QVBoxLayout(iconFrame);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->addWidget(new SignupCreamIcon(iconFrame));
    auto *mark = new SignupMark(QSize(40, 48), SignupColors::background(), iconFrame);
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The mark is in no layout and is centred by hand: (88 - 40) / 2 = 24 across and (88 - 48) / 2
    // = 20 down. Changing the icon's or the mark's size means changing these numbers too. It is
    // created after the icon, so it is drawn on top.
    mark->move(24, 20);
    page->addWidget(iconFrame, Qt::AlignLeft);

    page->addWidget(SignupPagePieces::eyebrow(QStringLiteral("You\u2019re ready to begin"), page));
    page->addWidget(signupHeadline(QStringLiteral("Welcome to Quillary"), page));
    page->addWidget(SignupPagePieces::text(
        QStringLiteral("Start with a link or file. Your library is ready for what comes next."), 17,
        srgb(154 / 255.0, 148 / 255.0, 133 / 255.0), page));
    // A plain text button without bezel, as the page's other links ("Change email", "Retry
    // verification"): nothing on the page gives it a box of its own.
    m_review = new SignupTextButton(QStringLiteral("Review Apple Notes import"), SignupColors::ink(), 16, page);
    connect(m_review, &QAbstractButton::clicked, &m_model, &SignupWelcomeModel::reviewNotesImport);
    page->addWidget(m_review, Qt::AlignLeft);
    m_primary = new SignupPrimary(QStringLiteral("Enter"), page);
    connect(m_primary, &QAbstractButton::clicked, &m_model, &SignupWelcomeModel::enter);
    page->addWidget(m_primary);
    page->column()->addStretch(1);

    connect(&m_model, &SignupWelcomeModel::changed, this, &SignupWelcomePage::refresh);
    // Created after the page content, so it stacks above it.
    m_overlay = new SignupNotesOverlay(appModel, m_model, this);
    // The model may already be working when the page is made, so the buttons take their state now
    // and not at the next change.
    refresh();
}

void SignupWelcomePage::refresh()
{
    const NativeSignupPageState &state = m_model.state();
    // The text follows `working` while enablement follows `blocked`; the two are read separately.
    m_primary->setText(state.working() ? QStringLiteral("Please wait\u2026") : QStringLiteral("Enter"));
    m_primary->setEnabled(!state.blocked());
    m_review->setEnabled(!state.blocked());
}

void SignupWelcomePage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SignupColors::background());
}

} // namespace quillary
