/*
 * Shows a fixed three-step page whose example sentence and sample prompt are worded from the roles
 * and goals in the coordinator's draft. The constructor builds the widgets, subscribes to the
 * coordinator and the page state, and fills the variable texts through refresh, which runs again
 * on each of the subscribed signals. Both buttons hand an operation to the page state's runner,
 * which supplies the cancel token; the operation asks the coordinator to advance to another step.
 */
#include "account/SignupGoodPlacePage.h"

#include "account/NativeSignupPageState.h"
#include "account/SignupKit.h"
#include "app/model/NativeSignupCoordinatorV2.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace quillary {

namespace {

// Builds one numbered row: the number on the left, the title over the detail on the right. A
// caller that will change the detail later passes detailOut and receives the label, which stays
// owned by the row; the others pass null.
QWidget *goodPlaceStep(const QString &number, const QString &title, QLabel **detailOut, const QString &detail,
                       QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    QLabel *numberLabel = SignupPagePieces::text(number, 13, SignupColors::accent(), row);
    // As wide as the widest number, so that every step's title starts on the same line.
    const QFontMetrics metrics(numberLabel->font());
    int widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit) {
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
    }
    // Room for two digits plus one spare pixel: if the widest digit takes 8 pixels, the column is
    // 17 wide.
    numberLabel->setFixedWidth(2 * widest + 1);
    layout->addWidget(numberLabel, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(5);
    column->addWidget(SignupPagePieces::text(title, 17, SignupColors::ink(), row));
    QLabel *detailLabel = SignupPagePieces::text(detail, 14, SignupColors::muted(), row);
    column->addWidget(detailLabel);
    if (detailOut) {
        *detailOut = detailLabel;
    }
    layout->addLayout(column, 1);
    return row;
}

} // namespace

// The order of the tests sets the precedence, not the list: builder followed by student still
// gives "a lecture". A list with none of these roles, or an empty one, gets the video phrase.
QString SignupGoodPlacePage::startExample(const QList<OnboardingProgress::Role> &roles)
{
    using Role = OnboardingProgress::Role;
    if (roles.contains(Role::student)) {
        return QStringLiteral("a lecture");
    }
    if (roles.contains(Role::professional)) {
        return QStringLiteral("a meeting recording");
    }
    if (roles.contains(Role::builder)) {
        return QStringLiteral("an interview or article");
    }
    return QStringLiteral("a video you\u2019ve been meaning to watch");
}

// An empty list, or one without create, gets the general question.
QString SignupGoodPlacePage::startPrompt(const QList<OnboardingProgressV2::Goal> &goals)
{
    if (goals.contains(OnboardingProgressV2::Goal::create)) {
        return QStringLiteral("Help me develop an idea from this.");
    }
    return QStringLiteral("What should I take away from this?");
}

SignupGoodPlacePage::SignupGoodPlacePage(NativeSignupCoordinatorV2 &coordinator, NativeSignupPageState &state,
                                         QWidget *parent)
    : QWidget(parent)
    , m_coordinator(coordinator)
    , m_state(state)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *page = new SignupPage(this);
    outer->addWidget(page);

    m_back = signupBackButton(page);
    connect(m_back, &QAbstractButton::clicked, this, [this] {
        // The operation captures a plain pointer to the coordinator rather than the page, so
        // running it does not need the page to exist; the coordinator must still be there.
        NativeSignupCoordinatorV2 *coordinator = &m_coordinator;
        m_state.perform([coordinator](CancelToken cancel) {
            return coordinator->advance(OnboardingProgressV2::Step::response, cancel);
        });
    });
    page->addWidget(m_back, Qt::AlignLeft);
    page->addWidget(SignupPagePieces::eyebrow(QStringLiteral("A good place to start"), page));

    // "seconds" is bold and underlined in the headline's own colour.
    auto *headline = new QLabel(page);
    // The format is set explicitly because the tags below must be read as formatting.
    headline->setTextFormat(Qt::RichText);
    headline->setWordWrap(true);
    headline->setFont(signupFont(35, false, -1.1));
    QPalette palette = headline->palette();
    palette.setColor(QPalette::WindowText, SignupColors::ink());
    headline->setPalette(palette);
    headline->setText(QStringLiteral("Extract the value in <b><u>seconds</u></b> instead of hours"));
    page->addWidget(headline);

    m_sentence = signupBody(QString(), page);
    page->addWidget(m_sentence);
    page->addWidget(goodPlaceStep(QStringLiteral("01"), QStringLiteral("Bring one thing."), nullptr,
                                  QStringLiteral("A link, a file, or a recording."), page));
    page->addWidget(goodPlaceStep(QStringLiteral("02"), QStringLiteral("Find its value."), nullptr,
                                  QStringLiteral("Adapt turns the material into something you can use."), page));
    // The one step whose detail changes: refresh writes the prompt through m_prompt.
    page->addWidget(goodPlaceStep(QStringLiteral("03"), QStringLiteral("Make it your own."), &m_prompt, QString(), page));

    m_primary = new SignupPrimary(QStringLiteral("Start now"), page);
    connect(m_primary, &QAbstractButton::clicked, this, [this] {
        NativeSignupCoordinatorV2 *coordinator = &m_coordinator;
        m_state.perform([coordinator](CancelToken cancel) {
            return coordinator->advance(OnboardingProgressV2::Step::account, cancel);
        });
    });
    page->addWidget(m_primary);
    page->column()->addStretch(1);

    connect(&m_coordinator, &NativeSignupCoordinatorV2::draftChanged, this, &SignupGoodPlacePage::refresh);
    connect(&m_coordinator, &NativeSignupCoordinatorV2::busyChanged, this, &SignupGoodPlacePage::refresh);
    connect(&m_state, &NativeSignupPageState::changed, this, &SignupGoodPlacePage::refresh);
    // Needs m_sentence, m_prompt and m_primary to be set, so it comes last.
    refresh();
}

void SignupGoodPlacePage::refresh()
{
    const OnboardingProgressV2 &progress = m_coordinator.draft().progress;
    m_sentence->setText(QStringLiteral("Start with %1. You don\u2019t need to organize your whole life to get "
                                       "something useful from Quillary.")
                            .arg(startExample(progress.roles)));
    m_prompt->setText(QStringLiteral("\u201C%1\u201D").arg(startPrompt(progress.goals)));
    // The caption follows working and the enabled state follows blocked, two separate questions to
    // the page state.
    m_primary->setText(m_state.working() ? QStringLiteral("Please wait\u2026") : QStringLiteral("Start now"));
    m_primary->setEnabled(!m_state.blocked());
}

void SignupGoodPlacePage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SignupColors::background());
}

} // namespace quillary
