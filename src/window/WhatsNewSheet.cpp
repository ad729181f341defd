#include "WhatsNewSheet.h"

namespace quillary {

WhatsNewSheet::WhatsNewSheet(std::function<void()> dismiss, QWidget *parent)
    : PanelPlaceholder(QStringLiteral("What\u2019s new"), std::move(dismiss), parent)
{
    setObjectName(QStringLiteral("WhatsNewSheet"));
}

} // namespace quillary
