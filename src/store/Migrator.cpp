#include "Migrator.h"

#include "Database.h"
#include "Transaction.h"

#include <QSet>

#include <exception>

namespace quillary {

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
    const auto pending = [&db, &migrations] {
        const QStringList applied = appliedIdentifiers(db);
        const QSet<QString> done(applied.begin(), applied.end());
        std::vector<const Migration *> steps;
        for (const Migration &migration : migrations) {
            if (!done.contains(migration.identifier)) {
                steps.push_back(&migration);
            }
        }
        return steps;
    };
    if (pending().empty()) {
        return;
    }
    // One commit for the whole run keeps opening fast (each commit waits for the disk); every
    // step still stands alone under its savepoint, so a failing step is undone by itself and
    // the steps before it are kept, as if each had had its own transaction.
    Transaction tx(db, Transaction::Mode::immediate);
    db.exec("CREATE TABLE IF NOT EXISTS quillary_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
    std::exception_ptr failure;
    for (const Migration *migration : pending()) {
        try {
            Savepoint step(db, "migration");
            migration->apply(db);
            db.prepare("INSERT INTO quillary_migrations (identifier) VALUES (?)").bindAll(migration->identifier).run();
            step.release();
        } catch (...) {
            failure = std::current_exception();
            break;
        }
    }
    tx.commit();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace quillary
