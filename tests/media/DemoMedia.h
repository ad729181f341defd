#pragma once

#include "api/LibraryItem.h"
#include "devservice/DevService.h"

#include <QString>

namespace quillary::test {

// Items of the development service's demo library with media.
inline const QString kDemoPodcastId = QStringLiteral("2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d03");
inline const QString kDemoVideoId = QStringLiteral("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c02");
inline const QString kDemoArticleId = QStringLiteral("3c4d5e6f-7a8b-4c9d-8e0f-2a3b4c5d6e04");

// The record of one of the service's items, as the library hands it to the player.
inline LibraryItem demoItem(dev::DevService &service, const QString &accountId, const QString &id)
{
    const dev::DevItem *stored = service.state().findItem(accountId, id);
    LibraryItem item;
    item.userItemId = id;
    item.createdAt = QStringLiteral("2026-01-01T00:00:00.000Z");
    if (stored) {
        item.contentId = stored->contentId;
        item.title = stored->title;
        item.url = stored->url;
        item.mediaKind = stored->mediaKind;
    }
    return item;
}

} // namespace quillary::test
