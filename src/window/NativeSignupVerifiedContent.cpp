/*
 * Wraps the signed-in content without margins and drives the gate watch from two sources: this
 * widget's show events and the application's state changes. Both the content and the watch may be
 * null, and each is then left out.
 */
#include "NativeSignupVerifiedContent.h"

#include "app/model/NativeSignupGateWatch.h"

#include <QGuiApplication>
#include <QVBoxLayout>

namespace quillary {

NativeSignupVerifiedContent::NativeSignupVerifiedContent(NativeSignupGateWatch *watch, std::function<void()> signOut,
                                                         QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_watch(watch)
    , m_signOut(std::move(signOut))
    , m_content(content)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (content) {
        layout->addWidget(content);
    }
    if (m_watch) {
        m_watch->setParent(this);
        // The watch is the receiver, so the connection ends with it.
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, m_watch,
                &NativeSignupGateWatch::applicationStateChanged);
    }
}

void NativeSignupVerifiedContent::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_watch) {
        // Show events come on every showing, not just the first, so start() can be called
        // repeatedly on the same watch.
        m_watch->start();
    }
}

} // namespace quillary
