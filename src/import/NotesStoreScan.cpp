// Scanning an opened copy: the statements over its folders and notes, their rows taken as they
// are stepped, and the notes' bodies handed to the decode threads.

#include "import/NotesStoreStages.h"

#include <QtConcurrent/QtConcurrentRun>

#include <deque>

namespace quillary::AppleNotesStore::stages {

std::optional<qint64> integerColumn(const Row &row, const char *name)
{
    const auto found = row.find(QByteArray(name));
    if (found == row.end() || found->second.typeId() != QMetaType::LongLong)
        return std::nullopt;
    return found->second.toLongLong();
}

std::optional<QString> textColumn(const Row &row, const char *name)
{
    const auto found = row.find(QByteArray(name));
    if (found == row.end() || found->second.typeId() != QMetaType::QString)
        return std::nullopt;
    return found->second.toString();
}

std::optional<QDateTime> dateColumn(const Row &row, const char *name)
{
    const auto found = row.find(QByteArray(name));
    if (found == row.end())
        return std::nullopt;
    const int type = found->second.typeId();
    if (type != QMetaType::LongLong && type != QMetaType::Double)
        return std::nullopt;
    return noteDate(found->second.toDouble());
}

QString trimHorizontal(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    const auto horizontal = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (first < last && horizontal(text.at(first)))
        ++first;
    while (last > first && horizontal(text.at(last - 1)))
        --last;
    return text.sliced(first, last - first);
}

namespace {

// The integer a key column holds, as SQL: its value when stored as an integer, or as a real
// with nothing after the point; null for anything else, which is never read (a key of text can
// be megabytes long, and reading it would fail the statement).
QString integerKey(const QString &column)
{
    return QStringLiteral("(case typeof(%1) when 'integer' then %1 when 'real' then "
                          "(case when %1 = cast(%1 as integer) then cast(%1 as integer) end) end)")
        .arg(column);
}

// Pairs every note of entity `noteEntity` with its bodies, by row id, in a table of our own:
// "temp.quillary_notes" (seq, object, body), seq numbering the pairs in the bodies' order. The
// file's declared types, keys and table kinds decide nothing here: the join runs on integer
// keys in our own tables, through our own index, so it is linear whatever the file declares.
// Only keys stored as numbers, as Core Data stores them, join (see integerKey).
void keyNotesToBodies(Connection &connection, qint64 noteEntity, const QString &objectRowId, const QString &bodyRowId)
{
    connection.execute(QStringLiteral("create temp table quillary_objects (pk INTEGER NOT NULL, object INTEGER NOT NULL)"));
    connection.execute(QStringLiteral("insert into temp.quillary_objects (pk, object)\n"
                                      "select %3, n.%1 from main.ZICCLOUDSYNCINGOBJECT n\n"
                                      " where %4 = %2 and %3 is not null")
                           .arg(objectRowId)
                           .arg(noteEntity)
                           .arg(integerKey(QStringLiteral("n.Z_PK")), integerKey(QStringLiteral("n.Z_ENT"))));
    connection.execute(QStringLiteral("create index temp.quillary_objects_pk on quillary_objects (pk)"));
    connection.execute(QStringLiteral("create temp table quillary_notes (seq INTEGER PRIMARY KEY, object INTEGER NOT NULL, "
                                      "body INTEGER NOT NULL)"));
    // CROSS JOIN keeps the bodies outside: one pass over them, each looked up in our index.
    connection.execute(QStringLiteral("insert into temp.quillary_notes (object, body)\n"
                                      "select o.object, d.%1 from main.ZICNOTEDATA d cross join temp.quillary_objects o\n"
                                      " where o.pk = %2\n"
                                      " order by d.%1")
                           .arg(bodyRowId, integerKey(QStringLiteral("d.ZNOTE"))));
}

// Runs `sql`, whose rows are ordered by the integer in their column "key" and start at the key
// bound to ?1 (the rest of `bindings` follow), to its end. A row holding a value larger than
// SQLite may make (a title of megabytes) does not fail the load: `nextKeySql`, which reads no
// value but the key under the same bindings, finds it, `onTooLarge` is told its key, and the
// rows go on after it.
void queryPastTooLarge(Connection &connection, const QString &sql, const QString &nextKeySql, QVector<qint64> bindings,
                       const std::function<void(const Row &)> &onRow, const std::function<void(qint64)> &onTooLarge)
{
    bindings.prepend(std::numeric_limits<qint64>::min());
    for (;;) {
        bool tooLarge = false;
        connection.query(sql, bindings, [&](const Row &row) {
            if (const auto key = integerColumn(row, "key"))
                bindings[0] = *key == std::numeric_limits<qint64>::max() ? *key : *key + 1;
            onRow(row);
        }, &tooLarge);
        if (!tooLarge)
            return;
        std::optional<qint64> next;
        connection.query(nextKeySql, bindings, [&](const Row &row) { next = integerColumn(row, "key"); });
        if (!next)
            return;
        onTooLarge(*next);
        if (*next == std::numeric_limits<qint64>::max())
            return;
        bindings[0] = *next + 1;
    }
}

// An entity name longer than this is no Core Data entity's, and more names than this are no
// Notes database's: neither is recorded, so a table of them costs nothing.
constexpr qsizetype kLongestEntityName = 1000;
constexpr std::size_t kMostEntities = 1000;

} // namespace

Result readNotesStore(Connection &connection, Bodies bodies, const Limits &limits, const LoadClock &clock)
{
    refuseActiveSchema(connection);
    refuseTextKeys(connection);
    prepareCopy(connection);
    std::map<QString, qint64> entities;
    connection.query(QStringLiteral("select Z_ENT as ent, Z_NAME as name from Z_PRIMARYKEY"), {}, [&](const Row &row) {
        const auto name = textColumn(row, "name");
        const auto entity = integerColumn(row, "ent");
        if (name && entity && name->size() <= kLongestEntityName
            && (entities.size() < kMostEntities || entities.count(*name)))
            entities[*name] = *entity;
    });
    if (!entities.count(QStringLiteral("ICNote")) || !entities.count(QStringLiteral("ICFolder"))) {
        QStringList names;
        for (const auto &[name, entity] : entities)
            names << name; // std::map keeps code-point order
        throw StoreError(StoreError::Kind::Schema,
                         QStringLiteral("missing ICNote/ICFolder; entities: ") + names.join(QLatin1String(", ")));
    }

    const auto columnsOf = [&](const char *table) {
        QSet<QString> names;
        connection.query(QStringLiteral("pragma table_info(%1)").arg(QLatin1String(table)), {}, [&](const Row &row) {
            if (const auto name = textColumn(row, "name"))
                names.insert(*name);
        });
        return names;
    };
    const QSet<QString> columns = columnsOf("ZICCLOUDSYNCINGOBJECT");
    const QString objectRowId = rowIdName(QStringLiteral("ZICCLOUDSYNCINGOBJECT"), columns);
    const QString bodyRowId = rowIdName(QStringLiteral("ZICNOTEDATA"), columnsOf("ZICNOTEDATA"));
    const auto written = [&](const char *column) {
        const QString name = QString::fromLatin1(column);
        return columns.contains(name) ? QLatin1String("n.") + quoteIdentifier(name) : QStringLiteral("null");
    };
    // An integer column's value when it is stored as one, read without reading any other kind.
    const auto integerOnly = [&](const char *column) {
        return QStringLiteral("(case when typeof(%1) = 'integer' then %1 end)").arg(written(column));
    };

    Result result;
    QSet<qint64> excludedFolders;
    std::map<qint64, QString> keptFolders;
    // Folders in row-id order, so that one whose title is too large to read is passed over alone
    // (neither kept nor, unless its flags say so, excluded).
    const QString folderWhere = QStringLiteral("  from main.ZICCLOUDSYNCINGOBJECT n\n"
                                               " where %2 = ?2\n"
                                               "   and n.%1 >= ?1\n order by n.%1")
                                    .arg(objectRowId, integerKey(QStringLiteral("n.Z_ENT")));
    const QString folderSql = QStringLiteral("select n.%1 as key, n.Z_PK as pk,\n       coalesce(").arg(objectRowId)
        + written("ZTITLE2") + QLatin1String(", ") + written("ZTITLE1") + QLatin1String(") as title,\n       coalesce(")
        + written("ZFOLDERTYPE") + QLatin1String(", 0) as folderType,\n       coalesce(") + written("ZMARKEDFORDELETION")
        + QLatin1String(", 0) as deleted\n") + folderWhere;
    const QString nextFolderSql = QStringLiteral("select n.%1 as key\n").arg(objectRowId) + folderWhere + QLatin1String(" limit 1");
    const QString folderFlagsSql = QStringLiteral("select ") + integerOnly("Z_PK") + QLatin1String(" as pk, ")
        + integerOnly("ZFOLDERTYPE") + QLatin1String(" as folderType, ") + integerOnly("ZMARKEDFORDELETION")
        + QStringLiteral(" as deleted\n  from main.ZICCLOUDSYNCINGOBJECT n where n.%1 = ?1").arg(objectRowId);
    const qint64 folderEntity = entities.at(QStringLiteral("ICFolder"));
    queryPastTooLarge(
        connection, folderSql, nextFolderSql, {folderEntity},
        [&](const Row &row) {
            const auto pk = integerColumn(row, "pk");
            if (!pk)
                return;
            if (integerColumn(row, "deleted") == 1 || integerColumn(row, "folderType") == 1) {
                excludedFolders.insert(*pk);
                return;
            }
            const auto title = textColumn(row, "title");
            if (!title)
                return;
            if (*title == QLatin1String("Recently Deleted")) {
                excludedFolders.insert(*pk);
                return;
            }
            if (!title->isEmpty())
                keptFolders[*pk] = boundedTitle(*title, limits.titleLength);
        },
        [&](qint64 key) {
            connection.query(folderFlagsSql, {key}, [&](const Row &row) {
                const auto pk = integerColumn(row, "pk");
                if (pk && (integerColumn(row, "deleted") == 1 || integerColumn(row, "folderType") == 1))
                    excludedFolders.insert(*pk);
            });
        });
    QSet<QString> folderTitles;
    for (const auto &[pk, title] : keptFolders)
        folderTitles.insert(title);
    result.folders = QStringList(folderTitles.cbegin(), folderTitles.cend());
    std::sort(result.folders.begin(), result.folders.end());

    keyNotesToBodies(connection, entities.at(QStringLiteral("ICNote")), objectRowId, bodyRowId);
    // The notes in the order of our table of pairs, each found by its row ids: CROSS JOIN keeps
    // that table outside.
    const QString noteFrom = QStringLiteral("  from temp.quillary_notes p\n"
                                            "  cross join main.ZICCLOUDSYNCINGOBJECT n\n"
                                            "  cross join main.ZICNOTEDATA d\n"
                                            " where n.%1 = p.object and d.%2 = p.body and p.seq >= ?1\n"
                                            " order by p.seq")
                                 .arg(objectRowId, bodyRowId);
    const QString noteSql = QStringLiteral("select p.seq as key, n.Z_PK as pk,\n       ") + written("ZIDENTIFIER")
        + QLatin1String(" as identifier,\n       ") + written("ZTITLE1") + QLatin1String(" as title,\n       ")
        + written("ZFOLDER") + QLatin1String(" as folderPk,\n       coalesce(") + written("ZISPASSWORDPROTECTED")
        + QLatin1String(", 0) as passwordProtected,\n       coalesce(") + written("ZMARKEDFORDELETION")
        + QLatin1String(", 0) as deleted,\n       ") + coalesceDateColumns(QStringLiteral("ZCREATIONDATE"), columns)
        + QLatin1String(" as createdAt,\n       ") + coalesceDateColumns(QStringLiteral("ZMODIFICATIONDATE"), columns)
        + QLatin1String(" as modifiedAt,\n"
                        // The stored size is read before the body: a body over the bound is
                        // never loaded, and a body stored as text is never read at all (its
                        // length would be counted in characters, by reading it).
                        "       typeof(d.ZDATA) as dataType,\n"
                        "       case when typeof(d.ZDATA) = 'blob' then length(d.ZDATA) end as dataLength,\n"
                        "       case when typeof(d.ZDATA) = 'blob' and length(d.ZDATA) <= ?2 then d.ZDATA end as data\n")
        + noteFrom;
    const QString nextNoteSql = QStringLiteral("select p.seq as key from temp.quillary_notes p where p.seq >= ?1 "
                                               "order by p.seq limit 1");
    // What decides whether a note is counted at all, read without reading any text.
    const QString noteFlagsSql = QStringLiteral("select ") + integerOnly("ZFOLDER") + QLatin1String(" as folderPk, ")
        + integerOnly("ZISPASSWORDPROTECTED") + QLatin1String(" as passwordProtected, ") + integerOnly("ZMARKEDFORDELETION")
        + QStringLiteral(" as deleted\n  from temp.quillary_notes p cross join main.ZICCLOUDSYNCINGOBJECT n\n"
                         " where n.%1 = p.object and p.seq = ?1")
              .arg(objectRowId);
    // Rows are handled as they are stepped, a chunk of bodies at a time going to the decode
    // threads while the statement steps on; results are taken in the statement's order, and
    // only a bounded number of chunks wait, so a large library never sits in memory twice.
    BodyArena bodyArena;
    // Bodies and Markdown held, kept or on their way, against limits.keptBytes. Declared before
    // the chunks waiting, which the decode threads fill: it outlives them.
    HeldBytes held(limits.keptBytes);
    QThreadPool &pool = notesDecodePool();
    const std::size_t maximumWaiting = std::size_t(4 * std::max(1, pool.maxThreadCount()));
    std::deque<std::pair<QVector<PendingNote>, QFuture<QVector<DecodedBody>>>> waiting;
    // The decode threads read the load's clock: none may outlive the load, however it ends.
    struct WaitForDecodes {
        std::deque<std::pair<QVector<PendingNote>, QFuture<QVector<DecodedBody>>>> &waiting;
        ~WaitForDecodes()
        {
            for (auto &entry : waiting) {
                try {
                    entry.second.waitForFinished();
                } catch (...) {
                    // Only its end matters here; a destructor throws nothing.
                }
            }
        }
    } waitForDecodes{waiting};
    QVector<PendingNote> pending;
    const auto takeOldest = [&] {
        auto &[chunk, future] = waiting.front();
        QVector<DecodedBody> decoded;
        try {
            decoded = future.result();
        } catch (...) {
            // A chunk whose task failed to run reads as bodies that do not read.
        }
        for (qsizetype index = 0; index < chunk.size(); ++index) {
            if (index >= decoded.size() || !decoded[index].readable) {
                ++result.undecodable;
                continue;
            }
            Note &note = chunk[index].note;
            // The Markdown, when made, was taken against the bound by the thread that made it.
            if (decoded[index].markdown.isEmpty())
                note.body = chunk[index].stored;
            else
                note.markdown = decoded[index].markdown;
            if (note.title.isEmpty())
                note.title = decoded[index].title;
            result.notes.append(std::move(note));
        }
        waiting.pop_front();
    };
    const auto decodePending = [&] {
        if (!pending.isEmpty())
            waiting.emplace_back(pending, QtConcurrent::run(&pool, decodeChunk, pending, bodies, clock,
                                                            limits.titleLength, &held));
        pending = {};
        while (waiting.size() > maximumWaiting)
            takeOldest();
    };
    // Whether a note is left out without a count, or counted locked; false for a note to read on.
    const auto leftOutByFlags = [&](const Row &row) {
        if (integerColumn(row, "deleted") == 1)
            return true;
        const auto folderPk = integerColumn(row, "folderPk");
        if (folderPk && excludedFolders.contains(*folderPk))
            return true;
        if (integerColumn(row, "passwordProtected") == 1) {
            ++result.passwordProtected;
            return true;
        }
        return false;
    };
    // A note holding a value too large to read (a title of megabytes) is one that does not read.
    const auto onNoteTooLarge = [&](qint64 key) {
        bool counted = false;
        connection.query(noteFlagsSql, {key}, [&](const Row &row) {
            counted = true;
            if (!leftOutByFlags(row))
                ++result.undecodable;
        });
        if (!counted)
            ++result.undecodable;
    };
    queryPastTooLarge(connection, noteSql, nextNoteSql, {limits.storedBodyBytes}, [&](const Row &row) {
        if (leftOutByFlags(row))
            return;
        const auto folderPk = integerColumn(row, "folderPk");
        const auto data = row.find(QByteArrayLiteral("data"));
        const auto identifier = textColumn(row, "identifier");
        const bool blob = textColumn(row, "dataType") == QLatin1String("blob");
        const qint64 storedSize = integerColumn(row, "dataLength").value_or(0);
        // A body too large to read counts as one that does not read, once it has an identifier.
        if (blob && storedSize > limits.storedBodyBytes && identifier) {
            ++result.undecodable;
            return;
        }
        // A body stored as text or a number is there but is no Notes body: unreadable, not empty.
        const auto dataType = textColumn(row, "dataType");
        if (identifier && dataType && *dataType != QLatin1String("blob") && *dataType != QLatin1String("null")) {
            ++result.undecodable;
            return;
        }
        if (data == row.end() || data->second.typeId() != QMetaType::QByteArray || !identifier) {
            ++result.empty;
            return;
        }
        // An identifier is a UUID: one of thousands of characters is no note's, and would be
        // kept with every note and sent to the service.
        if (identifier->size() > kLongestIdentifier) {
            ++result.undecodable;
            return;
        }
        const QByteArray bytes = data->second.toByteArray();
        if (!held.take(bytes.size())) {
            ++result.undecodable;
            return;
        }
        Note note;
        note.externalId = *identifier;
        if (folderPk) {
            const auto kept = keptFolders.find(*folderPk);
            if (kept != keptFolders.end())
                note.folder = kept->second;
        }
        note.createdAt = dateColumn(row, "createdAt");
        note.modifiedAt = dateColumn(row, "modifiedAt");
        note.title = boundedTitle(trimHorizontal(textColumn(row, "title").value_or(QString())), limits.titleLength);
        pending.append({std::move(note), bodyArena.keep(bytes)});
        if (pending.size() >= kDecodeChunk)
            decodePending();
    }, onNoteTooLarge);
    decodePending();
    while (!waiting.empty())
        takeOldest();
    return result;
}

} // namespace quillary::AppleNotesStore::stages
