#pragma once

#include <QDialog>
#include <QUrl>

class QLabel;
class QPushButton;
class QWidget;

namespace quillary {

// Makes the desktop's browser open the app's links (DesktopLinks) and tells the user, in a
// notice over the window they are in, when a link could not be opened: no opener at all, or
// one that ran and found nothing to open the link with.
void installDesktopLinks();

// The notice for one refused link, over parent (or the window that lasts); it closes itself.
void showLinkRefusal(const QUrl &url, QWidget *parent = nullptr);

// The window a dialog of the app belongs over: the visible main window of the app rather than
// a dialog that may be about to go, or the screen.
QWidget *lastingWindowFor(QWidget *from = nullptr);

// "Couldn't open the link", in the dark sheet look: the reason, the link (selectable) and OK.
class LinkRefusalNotice : public QDialog {
    Q_OBJECT
public:
    LinkRefusalNotice(const QUrl &url, QWidget *parent);

    QString title() const;
    QString text() const;
    QString link() const;
    QPushButton *okButton() const { return m_ok; }

private:
    QLabel *m_title = nullptr;
    QLabel *m_text = nullptr;
    QLabel *m_link = nullptr;
    QPushButton *m_ok = nullptr;
};

} // namespace quillary
