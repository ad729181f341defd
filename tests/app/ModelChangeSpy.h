/*
 * Lets a test assert which change signals an app model emitted. The constructor reads the
 * meta-object of each part and puts one QSignalSpy on each matching signal; counting, naming and
 * clearing then work on that one list. Spies record from construction on, so call clear() after
 * the setup steps whose signals don't matter.
 */
#pragma once

#include "app/model/AppModel.h"

#include <QByteArray>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

namespace quillary {

// Watches every change announced by any part of an app model (each "...Changed" signal).
class ModelChangeSpy {
public:
    explicit ModelChangeSpy(AppModel &model)
    {
        for (QObject *part : {static_cast<QObject *>(&model.session()), static_cast<QObject *>(&model.navigation()),
                              static_cast<QObject *>(&model.library()), static_cast<QObject *>(&model.actions()),
                              static_cast<QObject *>(&model.sessionFlow())}) {
            const QMetaObject *meta = part->metaObject();
            // Starting at methodOffset() leaves out inherited signals, such as QObject's own
            // objectNameChanged.
            for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
                const QMetaMethod method = meta->method(i);
                if (method.methodType() == QMetaMethod::Signal && method.name().endsWith("Changed")) {
                    // The "2" is the code that the SIGNAL() macro puts before a signature;
                    // QSignalSpy needs it to take the string as a signal.
                    const QByteArray signature = "2" + method.methodSignature();
                    // Only the last part of the class name is kept, so a class quillary::Part is
                    // listed as "Part::signalChanged".
                    m_spies.emplace_back(QString::fromLatin1(meta->className()).section(QLatin1String("::"), -1) +
                                             QLatin1String("::") + QString::fromLatin1(method.name()),
                                         std::make_unique<QSignalSpy>(part, signature.constData()));
                }
            }
        }
    }

    // How many announcements there were in all.
    qsizetype count() const
    {
        qsizetype total = 0;
        for (const auto &[name, spy] : m_spies) {
            total += spy->count();
        }
        return total;
    }
    // The signals that fired ("Part::signalChanged"), each once, in declaration order.
    QStringList fired() const
    {
        QStringList names;
        for (const auto &[name, spy] : m_spies) {
            if (spy->count() > 0) {
                names << name;
            }
        }
        return names;
    }
    void clear()
    {
        for (const auto &[name, spy] : m_spies) {
            spy->clear();
        }
    }

private:
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> m_spies;
};

} // namespace quillary
