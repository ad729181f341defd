#pragma once

#include "api/APIClient.h"
#include "endpoints/SourceState.h"
#include "platform/CancelToken.h"

#include <QString>

#include <QCoroTask>

#include <functional>

namespace quillary {

// The first characters of a long plain source text, offered while the rest of its answer is
// decoded: a page shows them read-only until the whole text comes.
using SourceHeadHandler = std::function<void(const QString &head)>;

// An answer's transcript is offered in part only past this many bytes, and then this many
// characters of it.
inline constexpr qsizetype kSourceHeadFromBytes = 256 * 1024;
inline constexpr qsizetype kSourceHeadChars = 32 * 1024;

// APIClient::fetchSourceState, offering onHead the start of a long transcript once its answer
// is in: only a plain text (no speaker blocks), only the service's text (no local edit stands
// in for it), and at most once. The call ends as fetchSourceState does, whatever was offered:
// a malformed answer still fails it, and nothing but the whole decoded text is stored.
QCoro::Task<SourceState> fetchSourceStateWithHead(APIClient *client, QString itemId, SourceHeadHandler onHead,
                                                  CancelToken cancel = {});

} // namespace quillary
