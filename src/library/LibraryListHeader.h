#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLineEdit;
class QLabel;

namespace quillary {

class LibraryGlyphButton;
class LibraryRoundedPanel;
class LibrarySearchController;
class AppModel;
class PanelRowButton;
class SortMenuDismissal;

// The library list's header: the scope's title (which opens the folders panel), the sort
// button, the hide button when the page offers it, and the search box. Search runs on Return,
// never while typing. The sort menu is a panel that the header lays over the rows below it
// (its parent is the overlay widget given, the list); it closes like a real menu.
class LibraryListHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSortMenuWidth = 140;

    LibraryListHeader(AppModel &model, QWidget *menuOverlay, std::function<void()> onOpenFolders,
                      std::function<void()> onCollapse, QWidget *parent = nullptr);
    ~LibraryListHeader() override;

    QLineEdit *searchField() const { return m_field; }
    QAbstractButton *titleButton() const;
    QAbstractButton *sortButton() const;
    LibraryGlyphButton *clearButton() const { return m_clear; }
    LibraryGlyphButton *hideButton() const { return m_hide; }
    LibrarySearchController *controller() const { return m_controller; }
    QString titleText() const;

    bool sortOpen() const { return m_sortPanel != nullptr; }
    void setSortOpen(bool open);
    // The open menu's panel and its rows, in menu order; null and empty while closed.
    QWidget *sortPanel() const { return m_sortPanel; }
    QList<PanelRowButton *> sortRows() const;

    // Gives the field the keyboard focus now, or as soon as the header is on screen.
    void focusSearchField();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void syncFromModel();
    void placeSortPanel();

    QPointer<AppModel> m_model;
    QPointer<QWidget> m_overlay;
    LibrarySearchController *m_controller = nullptr;
    QWidget *m_title = nullptr;
    QWidget *m_sort = nullptr;
    LibraryGlyphButton *m_hide = nullptr;
    LibraryRoundedPanel *m_searchBox = nullptr;
    QLineEdit *m_field = nullptr;
    LibraryGlyphButton *m_clear = nullptr;
    QPointer<QWidget> m_sortPanel;
    SortMenuDismissal *m_dismissal = nullptr;
    bool m_focusPending = false;
};

} // namespace quillary
