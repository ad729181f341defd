#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace quillary {

class Database;

// One schema step, known by its identifier.
struct Migration {
    QString identifier;
    std::function<void(Database &)> apply;
};

// Applies migrations in the order given, each at most once. Every step and the row that
// records it stand or fall together; a failing step is rolled back and stops the run at the
// step before it, which stays applied. The identifiers of applied steps live in the table
// "quillary_migrations" of the same file. Identifiers the list does not know are left alone.
class Migrator {
public:
    static void migrate(Database &db, const std::vector<Migration> &migrations);
    // The recorded identifiers in the order they were applied; empty for a new file.
    static QStringList appliedIdentifiers(Database &db);
};

} // namespace quillary
