#include "Migrator.h"

#include "Database.h"
#include "Transaction.h"

#include <QSet>

namespace quillary {

namespace {

void ensureRecordTable(Database &db)
{
    Transaction tx(db, Transaction::Mode::immediate);
    db.exec("CREATE TABLE IF NOT EXISTS quillary_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
    tx.commit();
}

} // namespace

QStringList Migrator::appliedIdentifiers(Database &db)
{
    QStringList ids;
    Statement exists = db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'quillary_migrations'");
    if (!exists.step() || exists.int64(0) == 0) {
        return ids;
    }
    Statement rows = db.prepare("SELECT identifier FROM quillary_migrations ORDER BY rowid");
    while (rows.step()) {
        ids.append(rows.text(0));
    }
    return ids;
}

void Migrator::migrate(Database &db, const std::vector<Migration> &migrations)
{
    ensureRecordTable(db);
    const QStringList applied = appliedIdentifiers(db);
    const QSet<QString> done(applied.begin(), applied.end());
    for (const Migration &migration : migrations) {
        if (done.contains(migration.identifier)) {
            continue;
        }
        Transaction tx(db, Transaction::Mode::immediate);
        migration.apply(db);
        db.prepare("INSERT INTO quillary_migrations (identifier) VALUES (?)").bindAll(migration.identifier).run();
        tx.commit();
    }
}

} // namespace quillary
