#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace quillary::dev {

// One item of a user's library as the service keeps it: the library record's fields plus
// what only the service knows (owner, pin, folder membership). Times are UTC.
struct DevItem {
    // Service side.
    QString accountId;
    bool pinned = false;
    QStringList folderIds;

    // The library record, in its field order.
    QString userItemId;
    QString contentId;
    QDateTime createdAt;
    std::optional<QDateTime> activityAt;
    QString title;
    std::optional<QString> customTitle;
    QString url;
    QString platform;
    std::optional<QString> thumbnailUrl;
    std::optional<double> durationSeconds;
    std::optional<QString> transcriptionStatus;
    std::optional<QString> transcriptionError;
    std::optional<QString> transformSkippedReason;
    std::optional<QDateTime> transformFailedAt;
    std::optional<bool> autoTransform;
    std::optional<QString> ingestSource;
    std::optional<QString> mediaKind;
    std::optional<QString> defaultOutputMd;
    std::optional<QString> defaultOutputTitle;
    std::optional<QString> defaultOutputTldr;
    std::optional<QString> sourceSnippet;
    std::optional<QDateTime> deletedAt;

    bool isInTrash() const { return deletedAt.has_value(); }
    // activityAt when present, else createdAt: the order key of the "activity" sort.
    QDateTime activityOrCreated() const { return activityAt.value_or(createdAt); }

    // The record as the service sends it: snake_case keys, times in ISO 8601 with milliseconds,
    // optional fields only when present (never null). folderName is the holding folder's name.
    QJsonObject toWire(const std::optional<QString> &folderName) const;

    // The stored form: the wire form plus the service-side fields.
    QJsonObject toStored() const;
    // Throws DecodeError when a field is missing or mistyped.
    static DevItem fromStored(const QJsonObject &object);

    bool operator==(const DevItem &) const = default;
};

// The service's items in the order they were added (the order listings fall back on), with an
// index by owner and id, so that looking an item up or walking one library in id order does not
// scan every item. An item's accountId and userItemId must not change once it is in the list;
// every other field may. Where two items share owner and id, the first added is the one found,
// as a scan would find it.
class DevItemList {
public:
    using iterator = std::vector<DevItem>::iterator;
    using const_iterator = std::vector<DevItem>::const_iterator;

    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    DevItem &front() { return m_items.front(); }
    DevItem &back() { return m_items.back(); }
    void reserve(std::size_t count) { m_items.reserve(count); }

    void push_back(DevItem item);
    void clear();
    // Removes every item the predicate holds for; the count removed.
    template <typename Predicate>
    std::size_t removeIf(Predicate predicate)
    {
        const std::size_t removed = std::erase_if(m_items, predicate);
        if (removed > 0) {
            reindex();
        }
        return removed;
    }

    DevItem *find(const QString &accountId, const QString &itemId);
    const DevItem *find(const QString &accountId, const QString &itemId) const;

    // The account's items in ascending id order (QString's order), starting after the id
    // `after` (from the first when empty), until visit returns false.
    template <typename Visit>
    void visitInIdOrder(const QString &accountId, const QString &after, Visit visit) const
    {
        const Key from{accountId, after};
        for (auto it = after.isEmpty() ? m_index.lower_bound(from) : m_index.upper_bound(from);
             it != m_index.end() && it->first.first == accountId; ++it) {
            if (!visit(m_items[it->second])) {
                return;
            }
        }
    }

private:
    using Key = std::pair<QString, QString>;
    void reindex();

    std::vector<DevItem> m_items;
    // (accountId, userItemId) to the item's position in m_items.
    std::map<Key, std::size_t> m_index;
};

} // namespace quillary::dev
