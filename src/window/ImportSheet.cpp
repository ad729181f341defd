/*
 * Passes a fixed title and the caller's close callback to the placeholder panel it extends.
 */
#include "ImportSheet.h"

namespace quillary {

ImportSheet::ImportSheet(AppModel *, std::function<void()> close, QWidget *parent)
    : PanelPlaceholder(QStringLiteral("Import from Apple Notes"), std::move(close), parent)
{
    setObjectName(QStringLiteral("ImportSheet"));
}

} // namespace quillary
