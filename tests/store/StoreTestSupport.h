#pragma once

#include "store/LibraryStore.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <memory>

namespace quillary::test {

// A fresh store in its own folder per test.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_store = LibraryStore::open(m_dir.path());
        ASSERT_NE(m_store, nullptr);
    }

    LibraryStore &store() { return *m_store; }
    QString folder() const { return m_dir.path(); }

    // Runs a closure in one write / read and returns its value (rethrows its error).
    template <typename Fn>
    auto write(Fn fn)
    {
        return m_store->writeBlocking(std::move(fn));
    }
    template <typename Fn>
    auto read(Fn fn)
    {
        return m_store->readBlocking(std::move(fn));
    }
    // One value of a single-value query.
    QVariant scalar(const QString &sql)
    {
        return read([sql](Database &db) {
            Statement st = db.prepareUncached(sql);
            if (!st.step() || st.isNull(0)) {
                return QVariant();
            }
            return QVariant(st.text(0));
        });
    }
    qint64 count(const QString &table)
    {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM ") + table).toLongLong();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<LibraryStore> m_store;
};

inline QJsonObject item(const QString &id, QJsonObject extra = {})
{
    extra.insert(QStringLiteral("userItemId"), id);
    extra.insert(QStringLiteral("contentId"), id);
    if (!extra.contains(QStringLiteral("title"))) {
        extra.insert(QStringLiteral("title"), QStringLiteral("Title ") + id);
    }
    return extra;
}

inline QStringList ids(const QList<QJsonObject> &items)
{
    QStringList out;
    for (const QJsonObject &i : items) {
        out.append(i.value(QStringLiteral("userItemId")).toString());
    }
    return out;
}

} // namespace quillary::test
