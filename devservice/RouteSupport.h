#pragma once

#include "HttpResponse.h"

#include <QString>
#include <QUuid>

// Small answers and values that many route files need.
namespace quillary::dev {

// A new lower-case UUID, the form the service gives its ids.
inline QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// The service's answer to a request it cannot read.
inline HttpResponse badRequest(const QString &message)
{
    return HttpResponse::error(400, QStringLiteral("bad_request"), message);
}

} // namespace quillary::dev
