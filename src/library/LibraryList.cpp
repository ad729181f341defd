/*
 * Stacks the header over the rows and makes the row model that the view reads; painting here only
 * fills the background.
 */
#include "library/LibraryList.h"

#include "app/ui/Theme.h"
#include "library/LibraryListHeader.h"
#include "library/LibraryListModel.h"
#include "library/LibraryListView.h"

#include <QPainter>
#include <QVBoxLayout>

namespace quillary {

LibraryList::LibraryList(AppModel &model, std::function<void()> onOpenFolders, std::function<void()> onCollapse,
                               QWidget *parent)
    : QWidget(parent)
    , m_rows(new LibraryListModel(model, this))
{
    setObjectName(QStringLiteral("LibraryList"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The list passes itself as the menu overlay, so the open sort menu can lie over the rows and
    // isn't clipped to the header.
    m_header = new LibraryListHeader(model, this, std::move(onOpenFolders), std::move(onCollapse), this);
    m_view = new LibraryListView(m_rows, &model, this);
    column->addWidget(m_header);
    column->addWidget(m_view, 1);
}

void LibraryList::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Theme::canvas);
}

} // namespace quillary
