#pragma once

#include "api/APIClient.h"
#include "store/OpQueue.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <optional>

// Small builders shared by the endpoint files. Requests are built here, outside the
// coroutine bodies, so the coroutines only await.
namespace quillary::endpoints {

APIRequest request(const char *method, QString path, const CancelToken &cancel);
APIRequest jsonRequest(const char *method, QString path, QJsonObject body, const CancelToken &cancel);

bool isTransportError(const std::exception_ptr &error);
// The service refused the write because its item is in Trash.
bool isItemInTrash(const std::exception_ptr &error);

// Sends a change that carries its stable request id and releases the id after a success or
// after a failure that `settles` says ended the change; every failure is rethrown.
QCoro::Task<void> sendIdempotent(APIClient &client, APIRequest request, QString key, QString requestId,
                                 bool (*settles)(const std::exception_ptr &));

// The operation the queue keeps for a write that could not reach the service.
struct QueuedWrite {
    OpQueue::Kind kind = OpQueue::Kind::pin;
    // None: every such write is its own (saved links).
    std::optional<QString> key;
    OpQueue::Payload payload;
};

// Sends a write; when the service cannot be reached the write is queued instead and none is
// returned. A replay (fromQueue) gets every error: the run that took the queued operation out
// decides what becomes of it, so a newer write of the same key queued meanwhile stays. A write
// whose session ended while it was out (sign-out, another account) is not queued either: the
// transport error is thrown, and the queue of the next session stays free of it.
QCoro::Task<std::optional<QByteArray>> sendOrQueue(APIClient &client, APIRequest request, QueuedWrite write, bool fromQueue);

// Returns once the note made here is neither being committed nor in its immediate creation: the
// service answers a write to a note it does not have yet that there is no such note. Returns at
// once for any other id.
QCoro::Task<void> afterNoteCreation(EndpointServices services, QString noteId);
// Whether a write to the id would wait in afterNoteCreation.
bool noteCreationUnderway(const EndpointServices &services, const QString &noteId);

// The body parsed as one JSON object; DecodeError otherwise.
QJsonObject answerObject(const QByteArray &body);

} // namespace quillary::endpoints
