#pragma once

#include <QString>

#include <exception>

namespace quillary {

// The name a draft is offered under for download, also the reader's title for documents:
// the nine characters no file system takes become spaces, runs of white space one space, at
// most 80 characters, "Draft" when nothing is left, then ".md".
[[nodiscard]] QString botDraftFileName(const QString &title);

// The one line a failed fetch or save of a draft shows: offline for a transport failure, the
// caller's gone text for a 404, the service's own message for a 403 that has one, else the
// caller's default text.
[[nodiscard]] QString botDraftErrorText(std::exception_ptr error, const QString &goneText, const QString &defaultText);

} // namespace quillary
