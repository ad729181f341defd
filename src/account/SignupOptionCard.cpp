/*
 * Paints a selectable answer card by hand and builds the labels that go with such cards. The
 * card's layout rests on textRect(): heightForWidth() measures the wrapped title in that
 * rectangle, and paintEvent() draws into it with the same font and flags, so a change to one side
 * has to reach the other. Selection is the button's checked state, set through setSelected() and
 * read again at each paint. The text helpers at the end stand apart from the card and return
 * widgets or rich text for the pages.
 */
#include "account/SignupOptionCard.h"

#include "account/SignupKit.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace quillary {

namespace {

// Shared by measuring and painting; with different flags the title could wrap into more lines than
// the height allows for.
constexpr int kCardFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;
// The standard spacing between the text and the mark, plus the least flexible space.
constexpr int kCardGap = 6 + 8;

QLabel *cardLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    // Plain text, so a title or text with angle brackets appears as written and is not read as
    // markup.
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

SignupOptionCard::SignupOptionCard(const QString &title, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(title);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setFont(signupFont(15));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(title);
}

void SignupOptionCard::setSelected(bool selected)
{
    if (selected != isChecked()) {
        setChecked(selected);
        update();
    }
}

void SignupOptionCard::setNumber(int number)
{
    m_number = number;
    // The number takes width from the title, which may then wrap into more lines, so the layout
    // has to ask for the size again.
    updateGeometry();
    update();
}

int SignupOptionCard::numberWidth() const
{
    if (m_number <= 0) {
        return 0;
    }
    // Measured on two zeros rather than on the number itself, so the titles of numbered cards
    // start at the same place; 14 is the gap after the number.
    return QFontMetrics(signupFont(12)).horizontalAdvance(QStringLiteral("00")) + 14;
}

QRect SignupOptionCard::textRect(const QRect &card) const
{
    // A card 517 wide without a number loses 18 on the left and 18 + 20 + 14 = 52 on the right,
    // which leaves 447 for the title.
    return card.adjusted(kPadding + numberWidth(), kPadding, -(kPadding + kMarkSize + kCardGap), -kPadding);
}

int SignupOptionCard::heightForWidth(int width) const
{
    // The height of 10000 is only a roomy bound, so that the width alone decides where the title
    // wraps.
    const QRect text = textRect(QRect(0, 0, width, 10000));
    // At least 1 wide, because a very narrow card would otherwise give a zero or negative width to
    // measure in.
    const int textHeight = fontMetrics().boundingRect(QRect(0, 0, std::max(1, text.width()), 10000), kCardFlags, this->text()).height();
    // A title lower than the mark still gets the mark's height: 20 + 2 * 18 = 56.
    return std::max(textHeight, kMarkSize) + 2 * kPadding;
}

QSize SignupOptionCard::sizeHint() const
{
    // The page's widest column without its two side margins of 24: 565 - 48 = 517.
    const int width = SignupPage::kMaxWidth - 48;
    return {width, heightForWidth(width)};
}

QSize SignupOptionCard::minimumSizeHint() const
{
    // Leaves 40 for the title: 36 + 20 + 14 + 40 = 110 wide, and 56 high.
    return {kPadding * 2 + kMarkSize + kCardGap + 40, kMarkSize + 2 * kPadding};
}

void SignupOptionCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const bool on = isChecked();
    // Half a pixel inwards, the 1-wide outline runs along pixel centres: it stays sharp and is not
    // cut at the widget's edge.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(card, 12, 12);
    painter.fillPath(shape, on ? SignupColors::panel() : SignupColors::fieldFill());
    painter.setPen(QPen(on ? SignupColors::accent() : SignupColors::line(), 1));
    painter.drawPath(shape);
    if (hasFocus()) {
        // Where the keyboard is, as a desktop form shows it.
        QColor ring = SignupColors::ink();
        ring.setAlphaF(0.55F);
        painter.setPen(QPen(ring, 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 11, 11);
    }

    if (m_number > 0) {
        painter.setPen(SignupColors::accent());
        painter.setFont(signupFont(12));
        // Padded to two digits: 7 is drawn as "07", 12 stays "12".
        painter.drawText(QRect(kPadding, 0, numberWidth(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("%1").arg(m_number, 2, 10, QLatin1Char('0')));
    }
    painter.setPen(SignupColors::ink());
    painter.setFont(font());
    painter.drawText(textRect(rect()), kCardFlags, text());

    const QRectF mark(width() - kPadding - kMarkSize, (height() - kMarkSize) / 2.0, kMarkSize, kMarkSize);
    const QColor &accent = SignupColors::accent();
    if (on) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawEllipse(mark);
        QPen tick(SignupColors::panel(), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(tick);
        painter.setBrush(Qt::NoBrush);
        QPainterPath check;
        // The points are fractions of the mark, so the tick scales with kMarkSize; at 20 it starts
        // 5.6 across and 10.4 down.
        check.moveTo(mark.left() + mark.width() * 0.28, mark.top() + mark.height() * 0.52);
        check.lineTo(mark.left() + mark.width() * 0.44, mark.top() + mark.height() * 0.68);
        check.lineTo(mark.left() + mark.width() * 0.73, mark.top() + mark.height() * 0.35);
        painter.drawPath(check);
    } else {
        painter.setPen(QPen(accent, 1.5));
        painter.setBrush(Qt::NoBrush);
        // The pen reaches 0.75 beyond its path, so an inset of 1 keeps the ring inside the mark's
        // square.
        painter.drawEllipse(mark.adjusted(1, 1, -1, -1));
    }
}

QWidget *signupResponseCard(const QString &title, const QString &text, QWidget *parent)
{
    auto *card = new QWidget(parent);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(8);
    layout->addWidget(cardLabel(title, signupFont(19), SignupColors::ink(), card));
    layout->addWidget(cardLabel(text, signupFont(15), SignupColors::muted(), card));
    return card;
}

QString signupEmphasisHtml(const QString &text)
{
    // Escaping comes first: markup in the text turns into visible characters, and the tags added
    // below are the only real ones.
    QString html = text.toHtmlEscaped();
    static const QRegularExpression strong(QStringLiteral("\\*\\*([^*\\s][^*]*?)\\*\\*"));
    static const QRegularExpression emphasis(QStringLiteral("\\*([^*\\s][^*]*?)\\*"));
    // Bold has to go before italics. The other way round, "**now**" would match the single-star
    // pattern inside and end as "*<i>now</i>*". A star followed by a space opens nothing, so "2 *
    // 3 * 4" stays as it is.
    html.replace(strong, QStringLiteral("<b>\\1</b>"));
    html.replace(emphasis, QStringLiteral("<i>\\1</i>"));
    return html;
}

QLabel *signupSubtitle(const QString &text, QWidget *parent)
{
    QLabel *label = signupBody(QString(), parent);
    // Text without a star needs no rich text and is shown literally, with no escaping.
    if (text.contains(QLatin1Char('*'))) {
        label->setTextFormat(Qt::RichText);
        label->setText(signupEmphasisHtml(text));
    } else {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
    return label;
}

} // namespace quillary
