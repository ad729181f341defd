#pragma once

#include "app/model/AppModel.h"

#include <QByteArray>
#include <QMetaMethod>
#include <QSignalSpy>

#include <memory>
#include <vector>

namespace quillary {

// Counts every change announced by any part of an app model (each "...Changed" signal).
class ModelChangeSpy {
public:
    explicit ModelChangeSpy(AppModel &model)
    {
        for (QObject *part : {static_cast<QObject *>(&model.session()), static_cast<QObject *>(&model.navigation()),
                              static_cast<QObject *>(&model.library()), static_cast<QObject *>(&model.actions()),
                              static_cast<QObject *>(&model.sessionFlow())}) {
            const QMetaObject *meta = part->metaObject();
            for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
                const QMetaMethod method = meta->method(i);
                if (method.methodType() == QMetaMethod::Signal && method.name().endsWith("Changed")) {
                    m_spies.push_back(std::make_unique<QSignalSpy>(part, QByteArray("2" + method.methodSignature()).constData()));
                }
            }
        }
    }

    qsizetype count() const
    {
        qsizetype total = 0;
        for (const auto &spy : m_spies) {
            total += spy->count();
        }
        return total;
    }

private:
    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
};

} // namespace quillary
