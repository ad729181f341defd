#pragma once

class QUrl;
class QWidget;

namespace quillary {

// Makes the desktop's browser open the app's links (DesktopLinks) and tells the user, in a
// notice over the window they are in, when a link could not be opened.
void installDesktopLinks();

// The notice for one refused link, over parent (or the active window); it closes itself.
void showLinkRefusal(const QUrl &url, QWidget *parent = nullptr);

} // namespace quillary
