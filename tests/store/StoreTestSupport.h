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

// A library item with the record's required fields; extra fields as the record's JSON names.
inline LibraryItem item(const QString &id, const QJsonObject &extra = {})
{
    QJsonObject o{{"userItemId", id},
                  {"contentId", id},
                  {"createdAt", "2026-01-01T00:00:00Z"},
                  {"title", QStringLiteral("Title ") + id},
                  {"url", QStringLiteral("https://example.org/") + id},
                  {"platform", "web"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        o.insert(it.key(), it.value());
    }
    return LibraryItem::fromJson(o);
}

inline ItemNote note(const QString &id, std::optional<QString> title, std::optional<QString> contentMd,
                     std::optional<QString> kind, std::optional<qint64> revision)
{
    ItemNote n;
    n.id = id;
    n.title = std::move(title);
    n.contentMd = std::move(contentMd);
    n.kind = std::move(kind);
    n.revision = revision;
    return n;
}

inline QStringList ids(const QList<LibraryItem> &items)
{
    QStringList out;
    for (const LibraryItem &i : items) {
        out.append(i.userItemId);
    }
    return out;
}

} // namespace quillary::test
