#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace quillary {

class LibraryListHeader;
class LibraryListModel;
class LibraryListView;
class AppModel;

// The list pane of the library page: the header (title, sort, search) over the painted rows
// of the current scope. It keeps no list of its own; everything comes from the app model and
// its Trash record.
class LibraryList : public QWidget {
    Q_OBJECT
public:
    // onCollapse may be empty: the header then has no hide button.
    LibraryList(AppModel &model, std::function<void()> onOpenFolders, std::function<void()> onCollapse,
                   QWidget *parent = nullptr);

    LibraryListHeader *header() const { return m_header; }
    LibraryListView *view() const { return m_view; }
    LibraryListModel *rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    LibraryListModel *m_rows = nullptr;
    LibraryListHeader *m_header = nullptr;
    LibraryListView *m_view = nullptr;
};

} // namespace quillary
