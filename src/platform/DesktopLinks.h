#pragma once

#include <QUrl>

#include <functional>

namespace quillary {

// Every link the app hands to the desktop (a web page, a source, the update page) goes through
// here, so that a link the desktop could not open (no browser, no handler) is said to the user
// rather than lost. Main thread only.
namespace DesktopLinks {

using Opener = std::function<bool(const QUrl &)>;
using Refusal = std::function<void(const QUrl &)>;

// How a link is handed to the desktop; the program installs the desktop's own. Without one,
// nothing opens and every link counts as refused.
void setOpener(Opener opener);
// Who tells the user about a link that did not open; the program installs a notice.
void setRefusalHandler(Refusal handler);

// Hands url to the desktop; false, after the refusal handler was told, when it did not open.
bool open(const QUrl &url);

// For an opener that learns only later that url did not open: tells the refusal handler.
void refuse(const QUrl &url);

} // namespace DesktopLinks
} // namespace quillary
