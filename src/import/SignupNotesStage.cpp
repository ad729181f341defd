/*
 * Turns staged sign-up notes into JSON and back, checks them, and keeps them in one private file
 * per account and flow. Loading decodes the whole file and can also record a layout: the byte
 * range of each note, plus the size, device and inode of the file. As notes are delivered,
 * saveKept uses that layout to build the next file from ranges of the old one, and goes back to a
 * full save when the layout no longer fits. Both writers check the stage first, hold one
 * process-wide mutex while they write, and leave the layout describing the new file for the next
 * call.
 */
#include "import/SignupNotesStage.h"

#include "platform/AppPaths.h"
#include "platform/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillary {

namespace {

// 2001-01-01 00:00:00 UTC in milliseconds since the Unix epoch.
constexpr double kStageReferenceMs = 978307200000.0;

// Dates are stored as seconds from the 2001 reference, with milliseconds as the fraction:
// 2001-01-01 00:01:00.500 UTC becomes 60.5, and earlier moments are negative.
double stageSeconds(const QDateTime &moment)
{
    return (double(moment.toMSecsSinceEpoch()) - kStageReferenceMs) / 1000.0;
}

std::optional<QDateTime> stageMoment(const QJsonValue &value)
{
    // The bound keeps the conversion inside qint64: 1e13 seconds is 1e16 ms, well below the limit
    // of about 9.2e18, so llround cannot overflow.
    if (!value.isDouble() || !std::isfinite(value.toDouble()) || std::fabs(value.toDouble()) > 1e13)
        return std::nullopt;
    // Rounding rather than truncating gives back the same millisecond when the fraction has no
    // exact double: 60.5 becomes 978307260500 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(kStageReferenceMs + value.toDouble() * 1000.0)), Qt::UTC);
}

QString upperUuid(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Reads an id only in its plain form of 36 characters. QUuid::fromString also takes the form in
// braces, which has 38, so the length is checked as well; a null id counts as missing.
std::optional<QUuid> uuidMember(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    const QUuid id = QUuid::fromString(text);
    if (text.size() != 36 || id.isNull())
        return std::nullopt;
    return id;
}

// A walk over JSON text that finds where values begin and end without decoding them.
class JsonSpans {
public:
    explicit JsonSpans(const QByteArray &json) : m_data(json.constData()), m_size(json.size()) {}

    // Offset of the next unread byte. After a value it stands just past its last byte, so callers
    // use it directly as the open end of a range.
    qint64 pos = 0;
    // Set only when a string has no closing quote; an ordinary mismatch just returns false.
    bool failed = false;

    void skipSpace()
    {
        while (pos < m_size && (m_data[pos] == ' ' || m_data[pos] == '\t' || m_data[pos] == '\n' || m_data[pos] == '\r'))
            ++pos;
    }
    // Consumes the character only on a match. After a mismatch only white space has been passed,
    // so the caller can try another character, as scanLayout does with '}' and then ','.
    bool take(char expected)
    {
        skipSpace();
        if (pos < m_size && m_data[pos] == expected) {
            ++pos;
            return true;
        }
        return false;
    }
    // Returns '\0' at the end of the data, which equals none of the characters the callers test
    // for, so they need no bounds check of their own.
    char peek()
    {
        skipSpace();
        return pos < m_size ? m_data[pos] : '\0';
    }
    // A string from its opening quote; `raw` gets its bytes between the quotes.
    bool string(QByteArrayView *raw = nullptr)
    {
        if (peek() != '"')
            return false;
        const qint64 begin = ++pos;
        while (pos < m_size) {
            // Jumps from quote to quote, so long note texts are not stepped through byte by byte.
            const void *found = std::memchr(m_data + pos, '"', size_t(m_size - pos));
            if (!found)
                break;
            qint64 quote = static_cast<const char *>(found) - m_data;
            // A quote after an odd run of backslashes is part of the text.
            qint64 slashes = 0;
            // Counts back no further than the first byte of the string. In a\"b one backslash
            // precedes the quote, so the search goes on; in a\\" there are two, an escaped
            // backslash, so the quote ends the string.
            while (quote - 1 - slashes >= begin && m_data[quote - 1 - slashes] == '\\')
                ++slashes;
            pos = quote + 1;
            if (slashes % 2 == 0) {
                if (raw)
                    *raw = QByteArrayView(m_data + begin, quote - begin);
                return true;
            }
        }
        failed = true;
        return false;
    }
    // Any value; its structure is only followed as far as its end.
    bool value()
    {
        const char first = peek();
        if (first == '"')
            return string();
        if (first == '{' || first == '[') {
            // Braces and brackets share one depth count and are not matched by kind. That is
            // enough here, because load has already parsed the bytes and save has just encoded
            // them.
            qint64 depth = 0;
            while (pos < m_size) {
                const char c = m_data[pos];
                // Strings are passed over whole, so a bracket inside a note's text does not change
                // the depth.
                if (c == '"') {
                    if (!string())
                        return false;
                    continue;
                }
                ++pos;
                if (c == '{' || c == '[')
                    ++depth;
                else if ((c == '}' || c == ']') && --depth == 0)
                    return true;
            }
            return false;
        }
        const qint64 begin = pos;
        // Numbers, true, false and null run up to the next delimiter without being checked. strchr
        // also matches its own terminator, so a zero byte stops the run too.
        while (pos < m_size && !std::strchr(",}] \t\r\n", m_data[pos]))
            ++pos;
        return pos > begin;
    }

private:
    const char *m_data;
    qint64 m_size;
};

// Copies [offset, offset + length) of one file to the end of another: in the kernel where it
// can, else through a buffer.
bool copyRange(int from, int to, qint64 offset, qint64 length)
{
    // The kernel call advances this offset rather than the position of the source descriptor, so
    // the buffered loop can take over at the exact byte where the kernel copy stopped. Output goes
    // to the current position of the target, so successive calls append.
    off64_t in = offset;
    while (length > 0) {
        const ssize_t copied = ::copy_file_range(from, &in, to, nullptr, size_t(length), 0);
        if (copied > 0) {
            length -= copied;
            continue;
        }
        if (copied < 0 && errno == EINTR)
            continue;
        // These results mean the kernel cannot do this copy, or made no progress, so the rest goes
        // through the buffer. Other errors, such as a full disk, would fail there too and end the
        // copy at once with errno intact.
        if (copied == 0 || errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)
            break;
        return false;
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (length > 0) {
        const ssize_t got = ::pread(from, buffer.data(), size_t(std::min<qint64>(length, buffer.size())), in);
        if (got < 0 && errno == EINTR)
            continue;
        // Reaching the end of the source before the range is complete is a failure: a shorter copy
        // would shift each offset after it.
        if (got <= 0)
            return false;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.constData() + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += put;
        }
        in += got;
        length -= got;
    }
    return true;
}

bool writeAll(int to, QByteArrayView bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        // write may take only part of the bytes, so the loop goes on from what was accepted.
        const ssize_t put = ::write(to, bytes.data() + done, size_t(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += put;
    }
    return true;
}

// Reads errno, so it must be called before any cleanup that could overwrite it.
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Stage writes in this process go one at a time, so that one never takes another's file
// being written for a leftover.
std::mutex &stageWriteMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Removes the partial copies of the stage file that writes killed half-way left beside it:
// "<file>.XXXXXX", six characters added by the write, a plain file of this user, mode 0600.
void removeLeftoverTemporaries(const QString &filePath)
{
    // Must run with stageWriteMutex held, since a temporary file that another thread is still
    // filling looks just like a leftover.
    const QFileInfo info(filePath);
    const QString prefix = info.fileName() + QLatin1Char('.');
    const QStringList names = QDir(info.absolutePath())
                                  .entryList({prefix + QStringLiteral("??????")},
                                             QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QByteArray path = QFile::encodeName(info.absolutePath() + QLatin1Char('/') + name);
        struct stat status{};
        // lstat does not follow links, so a symbolic link with a matching name fails the regular
        // file test and stays. The mask includes the set-id and sticky bits, so the mode must be
        // exactly 0600.
        if (::lstat(path.constData(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::getuid()
            && (status.st_mode & 07777) == 0600)
            ::unlink(path.constData());
    }
}

} // namespace

// Decides whether a stage may be used for this account and flow at this time. load and both
// writers go through it, so the same limits hold on the way in and on the way out.
bool SignupNotesStage::isValid(const QUuid &account, const QUuid &flow, const QDateTime &now) const
{
    if (version != 1 || accountID != account || flowID != flow)
        return false;
    const qint64 ageMs = stagedAt.msecsTo(now);
    // The age must lie in [0, maximum): a stage dated in the future is refused, and so is one
    // exactly at the limit. The isValid test is needed because msecsTo gives 0 for an invalid
    // date, which would pass as brand new.
    if (!stagedAt.isValid() || ageMs < 0 || ageMs >= kMaximumAgeSeconds * 1000)
        return false;
    // An empty stage is never stored; once nothing is left, the delivery removes the file instead
    // of saving.
    if (notes.isEmpty())
        return false;
    QSet<QString> ids;
    for (const Note &note : notes) {
        if (note.externalID.trimmed().isEmpty() || note.externalID.size() > 200 || note.title.size() > 1000
            || (note.folder && note.folder->size() > 100) || note.markdown.size() > 500000)
            return false;
        // Ids must be unique because the delivery matches answers to notes by id and compares the
        // number of settled ids with the batch size; a repeated id would make a fully settled
        // batch look partial.
        if (ids.contains(note.externalID))
            return false;
        ids.insert(note.externalID);
    }
    return true;
}

QByteArray SignupNotesStage::toJson() const
{
    QJsonArray list;
    for (const Note &note : notes) {
        QJsonObject object{{QStringLiteral("externalID"), note.externalID},
                           {QStringLiteral("title"), note.title},
                           {QStringLiteral("markdown"), note.markdown}};
        // Absent optional members are left out rather than written as null; fromJson accepts both.
        if (note.folder)
            object.insert(QStringLiteral("folder"), *note.folder);
        if (note.createdAt)
            object.insert(QStringLiteral("createdAt"), stageSeconds(*note.createdAt));
        if (note.modifiedAt)
            object.insert(QStringLiteral("modifiedAt"), stageSeconds(*note.modifiedAt));
        list.append(object);
    }
    const QJsonObject stage{{QStringLiteral("version"), version},
                            {QStringLiteral("accountID"), upperUuid(accountID)},
                            {QStringLiteral("flowID"), upperUuid(flowID)},
                            {QStringLiteral("stagedAt"), stageSeconds(stagedAt)},
                            {QStringLiteral("keepFolders"), keepFolders},
                            {QStringLiteral("matchDates"), matchDates},
                            {QStringLiteral("notes"), list}};
    return QJsonDocument(stage).toJson(QJsonDocument::Compact);
}

// Strict about the members it knows: a missing or wrongly typed one, even in a single note,
// rejects the whole stage instead of dropping that note. Unknown members are ignored. Ages,
// lengths and the supported version are left to isValid.
std::optional<SignupNotesStage> SignupNotesStage::fromJson(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QStringLiteral("version"));
    const auto account = uuidMember(object.value(QStringLiteral("accountID")));
    const auto flow = uuidMember(object.value(QStringLiteral("flowID")));
    const auto stagedAt = stageMoment(object.value(QStringLiteral("stagedAt")));
    const QJsonValue keep = object.value(QStringLiteral("keepFolders"));
    const QJsonValue match = object.value(QStringLiteral("matchDates"));
    const QJsonValue notes = object.value(QStringLiteral("notes"));
    const double versionNumber = version.toDouble();
    if (!version.isDouble() || versionNumber != std::trunc(versionNumber) || std::fabs(versionNumber) > 1e15 || !account
        || !flow || !stagedAt || !keep.isBool() || !match.isBool() || !notes.isArray())
        return std::nullopt;
    SignupNotesStage stage;
    stage.version = qint64(versionNumber);
    stage.accountID = *account;
    stage.flowID = *flow;
    stage.stagedAt = *stagedAt;
    stage.keepFolders = keep.toBool();
    stage.matchDates = match.toBool();
    for (const QJsonValue &entry : notes.toArray()) {
        if (!entry.isObject())
            return std::nullopt;
        const QJsonObject note = entry.toObject();
        const QJsonValue id = note.value(QStringLiteral("externalID"));
        const QJsonValue title = note.value(QStringLiteral("title"));
        const QJsonValue markdown = note.value(QStringLiteral("markdown"));
        if (!id.isString() || !title.isString() || !markdown.isString())
            return std::nullopt;
        Note read{id.toString(), title.toString(), std::nullopt, std::nullopt, std::nullopt, markdown.toString()};
        const QJsonValue folder = note.value(QStringLiteral("folder"));
        if (folder.isString())
            read.folder = folder.toString();
        else if (!folder.isNull() && !folder.isUndefined())
            return std::nullopt;
        // Both dates are optional: null or absent leaves the field empty, while a value that is
        // present but unreadable rejects the stage.
        for (const auto &[key, target] : {std::pair{QStringLiteral("createdAt"), &read.createdAt},
                                          std::pair{QStringLiteral("modifiedAt"), &read.modifiedAt}}) {
            const QJsonValue value = note.value(key);
            if (value.isNull() || value.isUndefined())
                continue;
            *target = stageMoment(value);
            if (!*target)
                return std::nullopt;
        }
        stage.notes.append(read);
    }
    return stage;
}

SignupNotesStageStore::StageError::StageError(Kind errorKind)
    : std::runtime_error(errorKind == Kind::invalid ? "invalid stage" : "stage too large")
    , kind(errorKind)
{
}

QString SignupNotesStageStore::StageError::text() const
{
    return kind == Kind::invalid
        ? QStringLiteral("These staged notes cannot be resumed for this signup. Please select your notes again.")
        : QStringLiteral("Please select a smaller group of notes to import.");
}

SignupNotesStageStore::SignupNotesStageStore(const QUuid &account, const QUuid &flow, const QString &root)
{
    // Account and flow are both part of the path, so each sign-up has its own file, and the fixed
    // upper case gives one id one path on file systems that tell case apart.
    const QString base = root.isEmpty() ? AppPaths::appSupportDir() : root;
    m_filePath = base + QLatin1String("/Signup/notes/") + upperUuid(account) + QLatin1Char('/') + upperUuid(flow)
        + QLatin1String("/staged.json");
}

// Finds the byte ranges in the top-level object. For {"notes":[{},{}]} it gives arrayOpen 9, notes
// [10,12) and [13,15), and arrayClose 15. Anything unexpected yields an empty layout instead of an
// error, since the stage can still be encoded in full.
SignupNotesStageStore::FileLayout SignupNotesStageStore::scanLayout(const QByteArray &json)
{
    FileLayout layout;
    JsonSpans walk(json);
    if (!walk.take('{'))
        return {};
    bool sawNotes = false;
    for (bool more = !walk.take('}'); more;) {
        QByteArrayView key;
        // A key containing a backslash could spell "notes" in escaped form, which this byte
        // comparison would miss, so the scan gives up.
        if (!walk.string(&key) || key.contains('\\') || !walk.take(':'))
            return {};
        if (key != QByteArrayView("notes")) {
            if (!walk.value())
                return {};
        } else {
            // The decoder would take one of two "notes"; which one is not worth guessing.
            if (sawNotes || walk.peek() != '[')
                return {};
            sawNotes = true;
            layout.arrayOpen = walk.pos;
            walk.take('[');
            if (walk.take(']')) {
                layout.arrayClose = walk.pos - 1;
            } else {
                for (;;) {
                    // White space is skipped before the start is recorded, so that the range
                    // begins exactly at the note's opening brace.
                    walk.skipSpace();
                    const qint64 begin = walk.pos;
                    if (walk.peek() != '{' || !walk.value())
                        return {};
                    layout.notes.append({begin, walk.pos});
                    if (walk.take(']')) {
                        layout.arrayClose = walk.pos - 1;
                        break;
                    }
                    if (!walk.take(','))
                        return {};
                }
            }
        }
        if (walk.take('}'))
            more = false;
        else if (!walk.take(','))
            return {};
    }
    if (!sawNotes || walk.failed)
        return {};
    // Set only once the whole walk has succeeded; saveKept compares it with the size of the file
    // on disk.
    layout.size = json.size();
    return layout;
}

// Returns nothing when there is no file, and throws when there is one that cannot be used, so the
// caller can tell "nothing staged" from "staged but lost".
std::optional<SignupNotesStage> SignupNotesStageStore::load(const QUuid &account, const QUuid &flow,
                                                            const QDateTime &now, FileLayout *layout) const
{
    const QFileInfo info(m_filePath);
    if (!info.exists())
        return std::nullopt;
    // Checked before reading, so an oversized file is never brought into memory.
    if (info.size() > m_maximumBytes)
        throw StageError(StageError::Kind::tooLarge);
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(file.errorString());
    // Read one byte past what the size said, to see a file that grew meanwhile.
    const QByteArray bytes = file.read(std::min(info.size(), m_maximumBytes) + 1);
    if (bytes.size() > m_maximumBytes)
        throw StageError(StageError::Kind::invalid);
    auto stage = SignupNotesStage::fromJson(bytes);
    if (!stage || !stage->isValid(account, flow, now))
        throw StageError(StageError::Kind::invalid);
    // Only callers that will rewrite the file ask for a layout.
    if (layout) {
        *layout = scanLayout(bytes);
        // fstat looks at the open file, not the path, so device and inode belong to the bytes just
        // read even if the path has been replaced since. The note counts must agree because
        // saveKept uses one index for both lists.
        struct stat status{};
        if (layout->notes.size() != stage->notes.size() || ::fstat(file.handle(), &status) != 0
            || status.st_size != bytes.size())
            *layout = {};
        layout->device = status.st_dev;
        layout->inode = status.st_ino;
    }
    return stage;
}

void SignupNotesStageStore::save(const SignupNotesStage &stage, const QDateTime &now, FileLayout *layout) const
{
    // The stage is compared with its own ids, so what this really tests is its version, age and
    // notes.
    if (!stage.isValid(stage.accountID, stage.flowID, now))
        throw StageError(StageError::Kind::invalid);
    const QByteArray data = stage.toJson();
    // Encoding and the size check come before any disk work, so a stage that is too large leaves
    // the existing file untouched.
    if (data.size() > m_maximumBytes)
        throw StageError(StageError::Kind::tooLarge);
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!PrivateFile::makeOwnDir(folder))
        throw FileError(QStringLiteral("Couldn't make the folder for the staged notes."));
    AppPaths::markExcludedFromBackup(folder);
    // Held to the end of the function, so it covers the cleanup, the write and the stat that fills
    // the layout.
    const std::lock_guard<std::mutex> writing(stageWriteMutex());
    removeLeftoverTemporaries(m_filePath);
    const PrivateFile::WriteResult written = PrivateFile::writeAtomically(m_filePath, data);
    if (!written)
        throw FileError(written.error);
    if (!PrivateFile::restrictToOwner(m_filePath))
        throw FileError(QStringLiteral("Couldn't make the staged notes private."));
    if (layout) {
        *layout = scanLayout(data);
        struct stat status{};
        if (layout->notes.size() != stage.notes.size()
            || ::stat(QFile::encodeName(m_filePath).constData(), &status) != 0 || status.st_size != data.size())
            *layout = {};
        layout->device = status.st_dev;
        layout->inode = status.st_ino;
    }
}

// Rewrites the file with only the notes at the `kept` positions of the old one. kept[i] must be
// the old position of stage.notes[i]. On this path the stage is only checked and counted; all
// bytes come from the old file, so a change to keepFolders or to a note's text would not be
// written.
void SignupNotesStageStore::saveKept(const SignupNotesStage &stage, const QVector<qsizetype> &kept,
                                     FileLayout &layout, const QDateTime &now) const
{
    if (!stage.isValid(stage.accountID, stage.flowID, now))
        throw StageError(StageError::Kind::invalid);
    bool inOrder = layout.usable() && kept.size() == stage.notes.size();
    // Positions must be in range and strictly rising. That rules out duplicates and lets the copy
    // move forward through the old file once.
    for (qsizetype index = 0; inOrder && index < kept.size(); ++index)
        inOrder = kept[index] >= 0 && kept[index] < layout.notes.size() && (index == 0 || kept[index] > kept[index - 1]);
    const QByteArray path = QFile::encodeName(m_filePath);
    // Without a usable order the descriptor stays -1, which leads straight to the full save below.
    const int from = inOrder ? ::open(path.constData(), O_RDONLY | O_CLOEXEC) : -1;
    struct stat status{};
    if (from < 0 || ::fstat(from, &status) != 0 || quint64(status.st_dev) != layout.device
        || quint64(status.st_ino) != layout.inode || status.st_size != layout.size) {
        // Not the file the layout was taken from (or none): encode the stage afresh.
        if (from >= 0)
            ::close(from);
        // Must be called before the mutex is taken here: save locks it too, and a std::mutex
        // cannot be locked twice by one thread.
        save(stage, now, &layout);
        return;
    }
    // Closes the old file on every way out from here on, including the exceptions.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeFrom{from};

    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!PrivateFile::makeOwnDir(folder))
        throw FileError(QStringLiteral("Couldn't make the folder for the staged notes."));
    AppPaths::markExcludedFromBackup(folder);
    const std::lock_guard<std::mutex> writing(stageWriteMutex());
    removeLeftoverTemporaries(m_filePath);
    // A file beside the old one, 0600 from the start, renamed over it once complete: a reader
    // sees the old stage or the new one, never a part.
    QByteArray temporary = path + ".XXXXXX";
    // Fills in the six X characters in place, so `temporary` afterwards holds the real name. It
    // lies in the same folder as the target because rename cannot cross file systems.
    const int to = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (to < 0)
        throw FileError(systemError("Couldn't write the staged notes"));
    FileLayout written;
    written.arrayOpen = layout.arrayOpen;
    qint64 out = 0;
    // Copies everything up to and including '['. Taking {"notes":[{},{},{}]} with notes 0 and 2
    // kept: 10 bytes are copied, so `out` is 10.
    bool ok = copyRange(from, to, 0, layout.arrayOpen + 1);
    out = layout.arrayOpen + 1;
    // Runs of neighbouring notes go in one copy, with what separated them.
    for (qsizetype first = 0; ok && first < kept.size();) {
        qsizetype last = first;
        // Extends the run while old positions are adjacent: kept {0, 1, 3} gives the runs 0 to 1
        // and 3 alone.
        while (last + 1 < kept.size() && kept[last + 1] == kept[last] + 1)
            ++last;
        // Only the gap between two runs needs a new comma; inside a run the old ones are copied
        // along. In the example, note 0 ends at 12 and the comma moves `out` to 13.
        if (first > 0) {
            ok = writeAll(to, ",");
            ++out;
        }
        const qint64 runBegin = layout.notes[kept[first]].first;
        const qint64 runEnd = layout.notes[kept[last]].second;
        for (qsizetype index = first; index <= last; ++index) {
            const auto &[begin, end] = layout.notes[kept[index]];
            // Shifts each range from its old place to its new one: note 2 was [16,18) in a run
            // starting at 16, so it becomes [13,15).
            written.notes.append({out + begin - runBegin, out + end - runBegin});
        }
        ok = ok && copyRange(from, to, runBegin, runEnd - runBegin);
        out += runEnd - runBegin;
        first = last + 1;
    }
    written.arrayClose = out;
    // Copies from the old ']' to the end, including any members stored after the notes. In the
    // example that is 2 bytes from offset 18, giving a file of 17 bytes with arrayClose at 15.
    ok = ok && copyRange(from, to, layout.arrayClose, layout.size - layout.arrayClose);
    out += layout.size - layout.arrayClose;
    struct stat made{};
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file. The size must also equal the sum of all the pieces.
    ok = ok && ::fdatasync(to) == 0 && ::fstat(to, &made) == 0 && made.st_size == out;
    // The message is built before close, which may change errno; the one for a failed rename is
    // likewise built before unlink.
    const QString failure = ok ? QString() : systemError("Couldn't write the staged notes");
    ::close(to);
    if (!ok || ::rename(temporary.constData(), path.constData()) != 0) {
        const QString reason = ok ? systemError("Couldn't replace the staged notes") : failure;
        ::unlink(temporary.constData());
        throw FileError(reason);
    }
    if (!PrivateFile::restrictToOwner(m_filePath))
        throw FileError(QStringLiteral("Couldn't make the staged notes private."));
    // A rename keeps the inode, so the values taken from the temporary file identify the stage
    // file and the next saveKept recognises it.
    written.device = made.st_dev;
    written.inode = made.st_ino;
    written.size = out;
    // The caller's layout changes only after everything has succeeded. If an earlier step throws,
    // it still describes the old file.
    layout = std::move(written);
}

// A file that is already gone counts as success, so calling this again does no harm.
void SignupNotesStageStore::removeFileIfPresent() const
{
    QFile file(m_filePath);
    if (file.exists() && !file.remove())
        throw FileError(file.errorString());
}

} // namespace quillary
