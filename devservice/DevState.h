#pragma once

#include "DevAgentSwitch.h"
#include "DevChatState.h"
#include "DevEndpointState.h"
#include "DevItem.h"
#include "DevSignupState.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace quillary::dev {

// A person who can sign in. The password is kept only as a salted PBKDF2 digest.
struct DevAccount {
    QString id;
    QString email;
    QString displayName;
    QByteArray passwordSalt;
    QByteArray passwordHash;
    QDateTime createdAt;
    bool isDemo = false;

    bool operator==(const DevAccount &) const = default;
};

// A signed-in session. Only the SHA-256 of the cookie value is kept, so a copy of the state
// file does not hand out working sessions.
struct DevSession {
    QByteArray tokenHash;
    QString accountId;
    QDateTime createdAt;
    QDateTime expiresAt;

    bool operator==(const DevSession &) const = default;
};

struct DevFolder {
    QString id;
    QString accountId;
    QString name;
    std::optional<QString> parentId;
    QDateTime createdAt;

    bool operator==(const DevFolder &) const = default;
};

// Everything the development service knows: accounts, sessions, folders and items. Routes of
// every area read and change it here, then call markChanged() so the service persists it.
// Lives on the service's thread; not thread-safe.
class DevState {
public:
    static constexpr qint64 SessionLifetimeSeconds = 2592000; // 30 days, the cookie's Max-Age

    std::vector<DevAccount> accounts;
    std::vector<DevSession> sessions;
    std::vector<DevFolder> folders;
    // Indexed by owner and id; see DevItemList.
    DevItemList items;
    // Profiles, memories and idempotent answers of the endpoint routes.
    DevEndpointState endpoints;
    // Sign-up, onboarding and e-mail verification.
    DevSignupState signup;
    // Which accounts have the library agent.
    DevAgentSwitch agents;
    // Chat conversations, research runs, chat attachments, item threads and agent runs.
    DevChatState chat;

    // Accounts. E-mail addresses compare without regard to case.
    DevAccount *findAccountByEmail(const QString &email);
    DevAccount *findAccount(const QString &id);
    // Creates the demo account, or gives the existing one this e-mail and password.
    DevAccount &ensureDemoAccount(const QString &email, const QString &password, const QDateTime &now);
    static void setPassword(DevAccount &account, const QString &password);
    static bool checkPassword(const DevAccount &account, const QString &password);

    // Sessions. The token is 32 random bytes in hexadecimal, the cookie's value.
    QByteArray createSession(const QString &accountId, const QDateTime &now);
    // The account of a live session; expired sessions are removed on the way.
    DevAccount *accountForSession(const QByteArray &token, const QDateTime &now);
    void endSession(const QByteArray &token);

    // Library.
    DevFolder *findFolder(const QString &accountId, const QString &folderId);
    DevItem *findItem(const QString &accountId, const QString &itemId);
    // Whether an account other than accountId has an item, document or conversation with this
    // id: an id names one thing, so a client-chosen id that another account uses is refused.
    bool itemIdUsedByAnother(const QString &accountId, const QString &itemId) const;
    bool documentIdUsedByAnother(const QString &accountId, const QString &documentId) const;
    bool conversationIdUsedByAnother(const QString &accountId, const QString &conversationId) const;
    // The name of the first folder that holds the item, if any.
    std::optional<QString> folderNameOf(const DevItem &item) const;
    // Items outside the Trash that the folder holds.
    qint64 itemCountOf(const DevFolder &folder) const;
    qint64 libraryItemCount(const QString &accountId) const;

    // The whole state as one JSON document; DevStateStore keeps it record by record.
    QJsonObject toJson() const;
    // Replaces this state with the document's; on failure the state is unchanged.
    bool fromJson(const QJsonObject &object, QString *error);
    // Reads a whole-state file as earlier versions wrote it (DevStateStore keeps the state now).
    bool loadFrom(const QString &filePath, QString *error);

    void markChanged() { m_changed = true; }
    // True once after any markChanged().
    bool takeChanged();

private:
    bool m_changed = false;
};

} // namespace quillary::dev
