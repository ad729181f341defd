#pragma once

#include "editor/NoteImageAttachment.h"

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace quillary {

// The editor's image fetch over manager: a GET that may not be redirected to another origin,
// answering the body of a 200 and nothing else. A manager that is gone fetches nothing.
[[nodiscard]] std::function<QCoro::Task<QByteArray>(QUrl)> networkNoteImageFetch(QNetworkAccessManager *manager);

// The process's image source for editors: the shared network manager (it carries the session
// cookie), the API client's base URL, the default notification bus.
[[nodiscard]] std::shared_ptr<NoteImageSource> processNoteImageSource();

} // namespace quillary
