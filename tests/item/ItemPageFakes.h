#pragma once

#include "item/ItemPageState.h"
#include "platform/Clock.h"
#include "platform/NotificationBus.h"

#include <QList>

#include <exception>
#include <memory>

namespace quillary::test {

// Scripted answers of the item page's services for unit tables; every call is recorded.
struct ItemPageFake {
    struct Round {
        QList<TransformEvent> events;
        std::exception_ptr error;
    };

    ManualClock clock;
    NotificationBus bus;
    LibraryItem item;
    std::exception_ptr fetchItemError;
    std::optional<SourceState> source; // none: the request fails
    std::exception_ptr sourceError; // the request fails with this
    std::optional<QString> sourceHead; // offered to the page before the source
    qint64 sourceDelayMs = 0; // of the clock, after the head
    std::optional<QList<ItemNote>> outputs = QList<ItemNote>{}; // none: the request fails
    QList<ItemNote> cached;
    QList<Round> rounds; // once used up, every round ends quietly
    std::exception_ptr adaptError;
    bool adaptTranscribes = false;
    std::exception_ptr transcribeError;
    std::exception_ptr updateTranscriptError;
    std::exception_ptr createError;
    qint64 createDelayMs = 0;

    QList<qint64> streamOpenedAtMs;
    int fetchItemCalls = 0;
    int outputsCalls = 0;
    QStringList createdTexts;
    QStringList createdClientIds;
    QList<QPair<QString, QString>> savedOutputs; // (output id, markdown)
    QHash<QString, QString> keptDrafts; // client id -> text
    QHash<QString, QString> keptDraftOfItem; // item id -> client id
    QStringList sentTranscripts;
    QList<QVariantMap> replacedNotices;
    bool busObserved = false;

    static ItemPageServices services(const std::shared_ptr<ItemPageFake> &fake);
};

// A media item that awaits its summary.
LibraryItem fakeMediaItem(const QString &id = QStringLiteral("item-1"));
ItemNote fakeNote(const QString &id, const QString &kind, const QString &editedAt, const QString &text = {});

} // namespace quillary::test
