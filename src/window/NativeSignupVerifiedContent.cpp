#include "NativeSignupVerifiedContent.h"

#include <QVBoxLayout>

namespace quillary {

NativeSignupVerifiedContent::NativeSignupVerifiedContent(std::function<void()> routeToSignup,
                                                         std::function<void()> signOut, QWidget *content,
                                                         QWidget *parent)
    : QWidget(parent)
    , m_routeToSignup(std::move(routeToSignup))
    , m_signOut(std::move(signOut))
    , m_content(content)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (content) {
        layout->addWidget(content);
    }
}

} // namespace quillary
