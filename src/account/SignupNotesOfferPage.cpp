/*
 * Builds the sign-up step that offers a notes import and turns its clicks into calls on the shared
 * SignupWelcomeModel. The page keeps no answer of its own: a click goes to the model, the model's
 * changed signal comes back to refresh(), and that sets the primary's title and whether it can be
 * pressed. The import sheet is left to the overlay, which follows the model's page state by
 * itself.
 */
#include "account/SignupNotesOfferPage.h"

#include "account/SignupGoodPlacePage.h"
#include "account/SignupKit.h"
#include "account/SignupNotesOverlay.h"
#include "account/SignupWelcomeModel.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quillary {

SignupNotesOfferPage::SignupNotesOfferPage(SignupWelcomeModel &model, AppModel *appModel, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *page = new SignupPage(this);
    outer->addWidget(page);

    // Decided once, at construction: when the flow has no way back, m_back stays null, so a caller
    // of backButton() has to expect null.
    if (m_model.flow().back) {
        m_back = signupBackButton(page);
        connect(m_back, &QAbstractButton::clicked, &m_model, &SignupWelcomeModel::back);
        page->addWidget(m_back, Qt::AlignLeft);
    }
    page->addWidget(SignupPagePieces::eyebrow(QStringLiteral("Bring your ideas with you"), page));
    page->addWidget(signupHeadline(QStringLiteral("Would you like to import your Apple Notes?"), page));
    page->addWidget(signupBody(QStringLiteral("Give the thoughts you\u2019ve already collected a place to connect."), page));
    m_primary = new SignupPrimary(QStringLiteral("Import now"), page);
    connect(m_primary, &QAbstractButton::clicked, &m_model, &SignupWelcomeModel::prepareNotesImport);
    page->addWidget(m_primary);
    auto *later = new SignupTextButton(QStringLiteral("Maybe later"), SignupColors::muted(), 13, page);
    // As wide as the column, its title in the middle.
    later->setTextAlignment(Qt::AlignHCenter);
    m_later = later;
    connect(m_later, &QAbstractButton::clicked, &m_model, &SignupWelcomeModel::leaveOffer);
    page->addWidget(m_later);
    // The stretch takes the spare height, so the items stay together at the top of a tall page.
    page->column()->addStretch(1);

    connect(&m_model, &SignupWelcomeModel::changed, this, &SignupNotesOfferPage::refresh);
    m_overlay = new SignupNotesOverlay(appModel, m_model, this);
    // The signal reports later changes only, so the state at hand is applied once here.
    refresh();
}

void SignupNotesOfferPage::refresh()
{
    const NativeSignupPageState &state = m_model.state();
    m_primary->setText(state.working() ? QStringLiteral("Please wait\u2026") : QStringLiteral("Import now"));
    // Title and enabled state follow two separate questions of the state, working() and blocked().
    m_primary->setEnabled(!state.blocked());
}

void SignupNotesOfferPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SignupColors::background());
}

} // namespace quillary
