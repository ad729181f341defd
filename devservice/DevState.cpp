/*
 * Holds the service's data in memory and answers lookups on it by scanning the lists, mostly by
 * account id plus record id so that one account does not see another's records. Methods that alter
 * accounts or sessions raise a changed flag, which takeChanged() hands over and clears, so a
 * caller can tell whether a save is due. toJson() and fromJson() convert the whole state at once,
 * with the endpoint, sign-up and chat parts converting themselves. Passwords and session tokens
 * are kept as hashes only. Returned pointers and references lead into the lists, so adding or
 * removing entries can invalidate them.
 */
#include "DevState.h"

#include "platform/Iso8601.h"
#include "platform/JsonReader.h"
#include "platform/QuillaryError.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <algorithm>

namespace quillary::dev {

namespace {

// fromJson() refuses any other number, so raising this makes existing saved states unreadable
// unless fromJson() also learns the older form.
constexpr int StateVersion = 1;
// The count is not stored beside each hash. Changing it makes the stored hashes stop matching
// their passwords.
constexpr int Pbkdf2Iterations = 20000;
// Fixed, so that a freshly seeded state gives the demo account the same id each time and records
// that refer to it by id still fit.
const QString DemoAccountId = QStringLiteral("5b0e9f3c-6a1d-4e27-9c55-2f8d7a1b4e60");

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

// No salt is needed because the input is a random 32-byte token, not a guessable password. Without
// one, the same token gives the same digest, which is what lets a session be found by it.
QByteArray tokenDigest(const QByteArray &token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}

// Derives 32 bytes with PBKDF2, which is slow on purpose. Salt and iteration count must equal
// those used when the hash was stored.
QByteArray passwordDigest(const QString &password, const QByteArray &salt)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, Pbkdf2Iterations, 32);
}

// Compares without stopping at the first difference, so timing tells nothing about the digest.
bool equalDigests(const QByteArray &a, const QByteArray &b)
{
    // The lengths are no secret: both kinds of digest made here are 32 bytes.
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    // Each byte pair adds its differing bits to the result, so it stays zero only when all pairs
    // are equal.
    for (qsizetype i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    }
    return difference == 0;
}

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QByteArray fromBase64(const JsonReader &reader, const QString &field)
{
    return QByteArray::fromBase64(reader.requireString(field).toLatin1());
}

// Salt and hash are raw bytes, which JSON strings cannot carry, hence the base64. Both must be
// saved, since the hash cannot be checked without its salt.
QJsonObject accountToJson(const DevAccount &account)
{
    return QJsonObject{
        {QStringLiteral("id"), account.id},
        {QStringLiteral("email"), account.email},
        {QStringLiteral("display_name"), account.displayName},
        {QStringLiteral("password_salt"), base64(account.passwordSalt)},
        {QStringLiteral("password_hash"), base64(account.passwordHash)},
        {QStringLiteral("created_at"), Iso8601::formatWithFraction(account.createdAt)},
        {QStringLiteral("is_demo"), account.isDemo},
    };
}

// The display name and the demo mark may be missing and fall back to an empty name and false. The
// other fields are required, and a missing one fails the load.
DevAccount accountFromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    DevAccount account;
    account.id = reader.requireString(QStringLiteral("id"));
    account.email = reader.requireString(QStringLiteral("email"));
    account.displayName = reader.optString(QStringLiteral("displayName")).value_or(QString());
    account.passwordSalt = fromBase64(reader, QStringLiteral("passwordSalt"));
    account.passwordHash = fromBase64(reader, QStringLiteral("passwordHash"));
    account.createdAt = reader.requireDate(QStringLiteral("createdAt"));
    account.isDemo = reader.optBool(QStringLiteral("isDemo")).value_or(false);
    return account;
}

// Saves the digest of the token, so a session survives a restart without the state ever holding a
// value that could be sent as a cookie.
QJsonObject sessionToJson(const DevSession &session)
{
    return QJsonObject{
        {QStringLiteral("token_sha256"), QString::fromLatin1(session.tokenHash.toHex())},
        {QStringLiteral("account_id"), session.accountId},
        {QStringLiteral("created_at"), Iso8601::formatWithFraction(session.createdAt)},
        {QStringLiteral("expires_at"), Iso8601::formatWithFraction(session.expiresAt)},
    };
}

DevSession sessionFromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    DevSession session;
    session.tokenHash = QByteArray::fromHex(reader.requireString(QStringLiteral("tokenSha256")).toLatin1());
    session.accountId = reader.requireString(QStringLiteral("accountId"));
    session.createdAt = reader.requireDate(QStringLiteral("createdAt"));
    session.expiresAt = reader.requireDate(QStringLiteral("expiresAt"));
    return session;
}

QJsonObject folderToJson(const DevFolder &folder)
{
    QJsonObject object{
        {QStringLiteral("id"), folder.id},
        {QStringLiteral("account_id"), folder.accountId},
        {QStringLiteral("name"), folder.name},
        {QStringLiteral("created_at"), Iso8601::formatWithFraction(folder.createdAt)},
    };
    // A folder at the top level has no parent, and the key is left out so that folderFromJson()
    // reads an empty optional.
    if (folder.parentId) {
        object.insert(QStringLiteral("parent_id"), *folder.parentId);
    }
    return object;
}

DevFolder folderFromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    DevFolder folder;
    folder.id = reader.requireString(QStringLiteral("id"));
    folder.accountId = reader.requireString(QStringLiteral("accountId"));
    folder.name = reader.requireString(QStringLiteral("name"));
    folder.parentId = reader.optString(QStringLiteral("parentId"));
    folder.createdAt = reader.requireDate(QStringLiteral("createdAt"));
    return folder;
}

// Decodes one list of objects, keeping its order. A missing list gives an empty result; an entry
// that is not an object, or one that decode rejects, throws and so abandons the whole load instead
// of dropping the entry.
template <typename T, typename Decode>
std::vector<T> readList(const JsonReader &reader, const QString &field, Decode decode)
{
    std::vector<T> result;
    for (const QJsonValue &value : reader.optArray(field).value_or(QJsonArray())) {
        if (!value.isObject()) {
            JsonReader::fail(field, "holds a value that is not an object");
        }
        result.push_back(decode(value.toObject()));
    }
    return result;
}

} // namespace

DevAccount *DevState::findAccountByEmail(const QString &email)
{
    for (DevAccount &account : accounts) {
        if (account.email.compare(email, Qt::CaseInsensitive) == 0) {
            return &account;
        }
    }
    return nullptr;
}

DevAccount *DevState::findAccount(const QString &id)
{
    for (DevAccount &account : accounts) {
        if (account.id == id) {
            return &account;
        }
    }
    return nullptr;
}

// Brings the demo account in line with the given credentials, or creates it when no account
// carries the demo mark. The account is recognised by that mark and not by its address, so a
// changed address updates it instead of adding a second one. When nothing differs, the state is
// not marked changed.
DevAccount &DevState::ensureDemoAccount(const QString &email, const QString &password, const QDateTime &now)
{
    for (DevAccount &account : accounts) {
        if (account.isDemo) {
            if (account.email != email) {
                account.email = email;
                markChanged();
            }
            // Each hash has its own random salt, so a new hash cannot be compared with the old
            // one. Checking the password first avoids a new salt and a save on each call with the
            // same password.
            if (!checkPassword(account, password)) {
                setPassword(account, password);
                markChanged();
            }
            return account;
        }
    }
    DevAccount account;
    account.id = DemoAccountId;
    account.email = email;
    account.displayName = QStringLiteral("Demo User");
    account.createdAt = now;
    account.isDemo = true;
    setPassword(account, password);
    // Stores a copy and can move the list's elements, so account pointers taken earlier are no
    // longer valid. The reference returned below is to the stored copy, not to the local one.
    accounts.push_back(account);
    markChanged();
    return accounts.back();
}

// Takes a fresh 16-byte salt each time, so equal passwords give different hashes. It does not mark
// the state changed; the caller has to, as ensureDemoAccount() does.
void DevState::setPassword(DevAccount &account, const QString &password)
{
    account.passwordSalt = randomBytes(16);
    account.passwordHash = passwordDigest(password, account.passwordSalt);
}

bool DevState::checkPassword(const DevAccount &account, const QString &password)
{
    // An account without a salt or hash has no password, so no input matches it, not even an empty
    // one.
    if (account.passwordSalt.isEmpty() || account.passwordHash.isEmpty()) {
        return false;
    }
    return equalDigests(passwordDigest(password, account.passwordSalt), account.passwordHash);
}

// Returns the token as 64 hex characters, the caller's one chance to get it, since the session
// keeps the digest. The account id is not checked here, and earlier sessions of the account stay
// valid.
QByteArray DevState::createSession(const QString &accountId, const QDateTime &now)
{
    const QByteArray token = randomBytes(32).toHex();
    DevSession session;
    session.tokenHash = tokenDigest(token);
    session.accountId = accountId;
    session.createdAt = now;
    session.expiresAt = now.addSecs(SessionLifetimeSeconds);
    sessions.push_back(session);
    markChanged();
    return token;
}

DevAccount *DevState::accountForSession(const QByteArray &token, const QDateTime &now)
{
    // A request without a session cookie ends here, before any hashing or scanning.
    if (token.isEmpty()) {
        return nullptr;
    }
    const QByteArray digest = tokenDigest(token);
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        if (!equalDigests(it->tokenHash, digest)) {
            continue;
        }
        // A session is over at the very moment of expiresAt. Expired ones are cleared when their
        // token is presented, and the erase is followed by a return because the iterator is
        // invalid after it.
        if (it->expiresAt <= now) {
            sessions.erase(it);
            markChanged();
            return nullptr;
        }
        // Null as well when the session is live but its account no longer exists.
        return findAccount(it->accountId);
    }
    return nullptr;
}

// An unknown or already ended token removes nothing and leaves the changed flag alone, so signing
// out twice causes no extra save.
void DevState::endSession(const QByteArray &token)
{
    const QByteArray digest = tokenDigest(token);
    const auto removed = std::erase_if(sessions, [&digest](const DevSession &session) {
        return equalDigests(session.tokenHash, digest);
    });
    if (removed > 0) {
        markChanged();
    }
}

// Both ids must match, so asking for another account's folder gives the same null as asking for
// one that does not exist.
DevFolder *DevState::findFolder(const QString &accountId, const QString &folderId)
{
    for (DevFolder &folder : folders) {
        if (folder.accountId == accountId && folder.id == folderId) {
            return &folder;
        }
    }
    return nullptr;
}

DevItem *DevState::findItem(const QString &accountId, const QString &itemId)
{
    return items.find(accountId, itemId);
}

// Tells whether an id is taken elsewhere. If account A holds item "x", the answer is false for A
// and true for B. Items in the trash count too, as the scan does not look at that.
bool DevState::itemIdUsedByAnother(const QString &accountId, const QString &itemId) const
{
    return std::any_of(items.begin(), items.end(),
                       [&](const DevItem &item) { return item.userItemId == itemId && item.accountId != accountId; });
}

bool DevState::documentIdUsedByAnother(const QString &accountId, const QString &documentId) const
{
    return std::any_of(endpoints.documents.begin(), endpoints.documents.end(),
                       [&](const DevDocument &document) { return document.id == documentId && document.accountId != accountId; });
}

// Bot runs and research runs carry a conversation id of their own, so an id can be in use by
// another account without a conversation record. All three lists have to be clear before the
// answer is false.
bool DevState::conversationIdUsedByAnother(const QString &accountId, const QString &conversationId) const
{
    // Generic because the three lists hold different record types that share an accountId member.
    const auto other = [&](const auto &record) { return record.accountId != accountId; };
    return std::any_of(chat.conversations.begin(), chat.conversations.end(),
                       [&](const DevConversation &c) { return c.id == conversationId && other(c); })
        || std::any_of(chat.botRuns.begin(), chat.botRuns.end(),
                       [&](const DevBotRun &r) { return r.conversationId == conversationId && other(r); })
        || std::any_of(chat.researchRuns.begin(), chat.researchRuns.end(),
                       [&](const DevResearchRun &r) { return r.conversationId == conversationId && other(r); });
}

std::optional<QString> DevState::folderNameOf(const DevItem &item) const
{
    // The item's own folder order decides: with ids [a, b] where a has no matching folder, the
    // name of b is returned. Nothing is returned when none of them resolves.
    for (const QString &folderId : item.folderIds) {
        for (const DevFolder &folder : folders) {
            if (folder.accountId == item.accountId && folder.id == folderId) {
                return folder.name;
            }
        }
    }
    return std::nullopt;
}

// Counts items filed directly in this folder; those in its subfolders are not added. An item in
// two folders counts once in each, so folder counts can add up to more than libraryItemCount().
qint64 DevState::itemCountOf(const DevFolder &folder) const
{
    qint64 count = 0;
    for (const DevItem &item : items) {
        if (item.accountId == folder.accountId && !item.isInTrash() && item.folderIds.contains(folder.id)) {
            ++count;
        }
    }
    return count;
}

// Each item outside the trash counts once, whether it is in no folder or in several.
qint64 DevState::libraryItemCount(const QString &accountId) const
{
    qint64 count = 0;
    for (const DevItem &item : items) {
        if (item.accountId == accountId && !item.isInTrash()) {
            ++count;
        }
    }
    return count;
}

// A snapshot of the whole state. It leaves the changed flag as it is, so clearing that stays with
// takeChanged().
QJsonObject DevState::toJson() const
{
    QJsonArray accountList;
    for (const DevAccount &account : accounts) {
        accountList.append(accountToJson(account));
    }
    QJsonArray sessionList;
    for (const DevSession &session : sessions) {
        sessionList.append(sessionToJson(session));
    }
    QJsonArray folderList;
    for (const DevFolder &folder : folders) {
        folderList.append(folderToJson(folder));
    }
    QJsonArray itemList;
    for (const DevItem &item : items) {
        itemList.append(item.toStored());
    }
    return QJsonObject{
        {QStringLiteral("version"), StateVersion},
        {QStringLiteral("accounts"), accountList},
        {QStringLiteral("sessions"), sessionList},
        {QStringLiteral("folders"), folderList},
        {QStringLiteral("items"), itemList},
        {QStringLiteral("endpoints"), endpoints.toJson()},
        {QStringLiteral("signup"), signup.toJson()},
        {QStringLiteral("chat"), chat.toJson()},
    };
}

// Replaces the whole state or nothing. Everything is decoded into locals first, so a bad record
// near the end of the file cannot leave new accounts beside old items.
bool DevState::fromJson(const QJsonObject &object, QString *error)
{
    try {
        const JsonReader reader(object);
        // Checked before anything else is decoded, so a file of another version is reported as
        // such and not as a missing field.
        if (reader.requireInt(QStringLiteral("version")) != StateVersion) {
            JsonReader::fail(QStringLiteral("version"), "is not a version this service reads");
        }
        auto newAccounts = readList<DevAccount>(reader, QStringLiteral("accounts"), accountFromJson);
        auto newSessions = readList<DevSession>(reader, QStringLiteral("sessions"), sessionFromJson);
        auto newFolders = readList<DevFolder>(reader, QStringLiteral("folders"), folderFromJson);
        DevItemList newItems;
        // DevItemList is a type of its own, so the decoded items are moved into it one by one
        // instead of taking over the vector.
        for (DevItem &item : readList<DevItem>(reader, QStringLiteral("items"), DevItem::fromStored)) {
            newItems.push_back(std::move(item));
        }
        DevEndpointState newEndpoints = DevEndpointState::fromJson(reader.optObject(QStringLiteral("endpoints")).value_or(QJsonObject()));
        // Files written before sign-up existed have no "signup" member.
        DevSignupState newSignup = DevSignupState::fromJson(reader.optObject(QStringLiteral("signup")).value_or(QJsonObject()));
        DevChatState newChat = DevChatState::fromJson(reader.optObject(QStringLiteral("chat")).value_or(QJsonObject()));
        // Decoding is finished at this point. Keep any step that can throw a decode error above
        // this line, or a failure would leave the state half replaced.
        accounts = std::move(newAccounts);
        sessions = std::move(newSessions);
        folders = std::move(newFolders);
        items = std::move(newItems);
        endpoints = std::move(newEndpoints);
        signup = std::move(newSignup);
        chat = std::move(newChat);
        return true;
    } catch (const QuillaryError &e) {
        // The caller may pass null when it does not need the reason.
        if (error) {
            *error = QString::fromUtf8(e.what());
        }
        return false;
    }
}

// A file that cannot be opened, a missing one included, is reported as a failure with the state
// untouched.
bool DevState::loadFrom(const QString &filePath, QString *error)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Covers two cases: text that does not parse, which gives a null document, and valid JSON of
    // another shape. A cut-off file reports the parser's message, while "[1, 2]" parses and gets
    // the fixed text.
    if (!document.isObject()) {
        if (error) {
            *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                  : QStringLiteral("the file does not hold a JSON object");
        }
        return false;
    }
    return fromJson(document.object(), error);
}

// Reads and clears in one step: after one or more changes the first call returns true and the next
// false, until something is marked again. A caller that gets true holds the only notice of those
// changes.
bool DevState::takeChanged()
{
    const bool changed = m_changed;
    m_changed = false;
    return changed;
}

} // namespace quillary::dev
