/*
 * Shows a centred column with a heading, a note and one button that hands control back to the
 * sign-in action given at construction. The layout is built once in the constructor and not
 * changed afterwards; painting only fills the background behind it.
 */
#include "NativeSignupHostV2.h"

#include "SignupLoginLayout.h"

#include "app/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quillary {

NativeSignupHostV2::NativeSignupHostV2(std::function<void()> signIn, Finish finish, QWidget *parent)
    : QWidget(parent)
    , m_signIn(std::move(signIn))
    , m_finish(std::move(finish))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->addStretch(1);
    auto *row = new QHBoxLayout();
    // The stretches of 1 : 100 : 1 give the box nearly all the width in a narrow window. Once it
    // reaches its maximum width, the two side stretches share what is left equally, which keeps it
    // centred.
    row->addStretch(1);
    auto *box = new QWidget(this);
    box->setMaximumWidth(SignupLoginLayout::kMaxWidth);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(box, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(
        formLabel(QStringLiteral("Finish signing up"), Theme::displayFont(30, MDFontWeight::bold), Theme::ink, box));
    column->addSpacing(8);
    column->addWidget(formLabel(QStringLiteral("Finishing your sign-up in the app is not available yet."),
                                Theme::textFont(15), Theme::muted, box));
    column->addSpacing(32);
    auto *button = new FormButton(FormButton::Style::secondary, QStringLiteral("Sign in instead"), box);
    // An empty action is allowed and makes the click do nothing; calling an empty std::function
    // would throw.
    connect(button, &QAbstractButton::clicked, this, [this]() {
        if (m_signIn) {
            m_signIn();
        }
    });
    column->addWidget(button);
    m_signInButton = button;
}

void NativeSignupHostV2::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas);
}

} // namespace quillary
