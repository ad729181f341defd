// The recents of quick capture: their labels, the status derived from the local phase and the
// service's item, keeping it fresh from the offline queue and the service, and the retry.
#include "QuickCaptureModel.h"

#include "MinutesHint.h"
#include "platform/Graphemes.h"

#include "api/LibraryItemDisplay.h"


namespace quillary {

// The switch names each kind and has no default; the empty string after it covers a value outside
// the enum. The reason held in message is not part of the result, so a failed status reads just
// "Failed".
QString QuickCaptureStatus::text() const
{
    switch (kind) {
    case Kind::saving:
        return QStringLiteral("Saving…");
    case Kind::waiting:
        return QStringLiteral("Waiting to send");
    case Kind::sent:
        return QStringLiteral("Sent");
    case Kind::transcribing:
        return QStringLiteral("Transcribing…");
    case Kind::writingSummary:
        return QStringLiteral("Writing summary…");
    case Kind::saved:
        return QStringLiteral("Saved");
    case Kind::transcriptionFailed:
        return QStringLiteral("Transcription failed");
    case Kind::failed:
        return QStringLiteral("Failed");
    }
    return {};
}

// A sent capture does not count: refresh() reaches that phase from the queue alone, without
// learning an item id that could be opened.
bool QuickCaptureStatus::opensItem() const
{
    return kind == Kind::transcribing || kind == Kind::writingSummary || kind == Kind::saved
        || kind == Kind::transcriptionFailed;
}

// Dropping an entry with the same id first means a capture inserted again moves to the front
// instead of being listed twice. The oldest entries fall off the end once the list exceeds
// kMaxRecents.
void QuickCaptureModel::insertRecent(const QuickCaptureRecent &recent)
{
    m_recents.removeIf([&](const QuickCaptureRecent &r) { return r.id == recent.id; });
    m_recents.prepend(recent);
    while (m_recents.size() > kMaxRecents) {
        m_recents.removeLast();
    }
    announce();
}

void QuickCaptureModel::removeRecent(const QUuid &id)
{
    m_recents.removeIf([&](const QuickCaptureRecent &r) { return r.id == id; });
    announce();
}

// The pointer leads into m_recents, so use it before the list is next changed; inserting or
// removing an entry can leave it dangling. Null when the id is not listed.
QuickCaptureRecent *QuickCaptureModel::findRecent(const QUuid &id)
{
    for (QuickCaptureRecent &recent : m_recents) {
        if (recent.id == id) {
            return &recent;
        }
    }
    return nullptr;
}

// A missing id, or one that has already dropped out of the list, changes nothing and announces
// nothing. The failure text is overwritten along with the phase, so an old reason does not outlive
// its phase.
void QuickCaptureModel::setRecentPhase(const std::optional<QUuid> &id, QuickCaptureRecent::Phase phase, const QString &failure)
{
    if (!id) {
        return;
    }
    if (QuickCaptureRecent *recent = findRecent(*id)) {
        recent->phase = phase;
        recent->failure = failure;
        announce();
    }
}

// The host's copy wins; m_fetched only fills in for items the host does not have, so an older
// fetched copy cannot hide a newer one there.
std::optional<LibraryItem> QuickCaptureModel::lookupItem(const QString &id) const
{
    if (QuickCaptureHost *h = host()) {
        if (auto item = h->item(id)) {
            return item;
        }
    }
    const auto it = m_fetched.constFind(id);
    if (it != m_fetched.constEnd()) {
        return *it;
    }
    return std::nullopt;
}

// Until the capture is saved its local phase alone decides. After that the item's processing state
// at the given time takes over, and "Saved" is the answer whenever no item or no stage is known.
QuickCaptureStatus QuickCaptureModel::status(const QuickCaptureRecent &recent, const QDateTime &now) const
{
    using Kind = QuickCaptureStatus::Kind;
    switch (recent.phase) {
    case QuickCaptureRecent::Phase::saving:
        return {Kind::saving, {}};
    case QuickCaptureRecent::Phase::queued:
        return {Kind::waiting, {}};
    case QuickCaptureRecent::Phase::sent:
        return {Kind::sent, {}};
    case QuickCaptureRecent::Phase::failed:
        return {Kind::failed, recent.failure};
    case QuickCaptureRecent::Phase::saved:
        break;
    }
    const std::optional<LibraryItem> item = recent.itemId ? lookupItem(*recent.itemId) : std::nullopt;
    if (!item) {
        return {Kind::saved, {}};
    }
    const std::optional<ItemProcessingState> stage = processingState(*item, now);
    if (!stage) {
        return {Kind::saved, {}};
    }
    switch (*stage) {
    case ItemProcessingState::transcribing:
        return {Kind::transcribing, {}};
    case ItemProcessingState::writingSummary:
        return {Kind::writingSummary, {}};
    case ItemProcessingState::transcriptionFailed:
        return {Kind::transcriptionFailed, {}};
    }
    return {Kind::saved, {}};
}

// An empty or "Untitled" item title says less than the label made at capture time, so the label
// stays until the item has a real title.
QString QuickCaptureModel::displayTitle(const QuickCaptureRecent &recent) const
{
    if (recent.itemId) {
        if (const auto item = lookupItem(*recent.itemId)) {
            // The qualified name is needed: inside this method the plain name finds the member,
            // not the free function that takes an item.
            const QString title = quillary::displayTitle(*item);
            if (!title.isEmpty() && title != QLatin1String("Untitled")) {
                return title;
            }
        }
    }
    return recent.label;
}

// Trimming first skips leading blank lines: "\n  Buy milk \nEggs" gives "Buy milk". Text of
// nothing but whitespace gives "Note".
QString QuickCaptureModel::noteLabel(const QString &text)
{
    const QString firstLine = text.trimmed().section(u'\n', 0, 0).trimmed();
    // The first 120 user-perceived characters, without an ellipsis.
    const QString label = Graphemes::left(firstLine, 120);
    return label.isEmpty() ? QStringLiteral("Note") : label;
}

// Shortens a link to host and path, leaving out scheme, user info, port, query and fragment. Text
// that does not parse strictly, or has no host, comes back whole and uncut.
QString QuickCaptureModel::linkLabel(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return text;
    }
    // With all but the host removed the encoded URL still starts with "//", which mid(2) cuts off.
    // The encoded form keeps an international host name in its ASCII spelling.
    QString host = QString::fromUtf8(url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveUserInfo | QUrl::RemovePort
                                                   | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment))
                       .mid(2);
    if (host.startsWith(QLatin1String("www."))) {
        host = host.mid(4);
    }
    const QString path = QString::fromUtf8(url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveQuery
                                                         | QUrl::RemoveFragment));
    QString label = host;
    if (!path.isEmpty() && path != QLatin1String("/")) {
        label += path;
    }
    // A label of 60 code units stays as it is; one of 61 becomes 59 plus the ellipsis, so the
    // result never exceeds 60.
    if (label.size() >= 61) {
        label = label.left(59) + QStringLiteral("…");
    }
    return label;
}

void QuickCaptureModel::refresh()
{
    QuickCaptureHost *h = host();
    const std::optional<QString> tag = h ? h->sessionTag() : std::nullopt;
    // Signing in, signing out or switching session changes the tag. Everything gathered under the
    // old one is dropped, including the typed text, before the queue is compared with the recents.
    if (tag != m_session) {
        m_session = tag;
        m_recents.clear();
        m_fetched.clear();
        m_notice.reset();
        m_text.clear();
        m_busy = false;
    }
    const QuickCaptureHost::QueueSnapshot snapshot = h ? h->queueSnapshot() : QuickCaptureHost::QueueSnapshot{};
    // While the queue is replaying, an absent entry is not taken as sent; the check waits for a
    // refresh after the replay.
    if (!snapshot.replaying) {
        for (QuickCaptureRecent &recent : m_recents) {
            if (recent.phase != QuickCaptureRecent::Phase::queued) {
                continue;
            }
            // A parked key decides on its own, and the link is compared only for recents without
            // one. A queued recent with neither stays queued.
            if (recent.parked) {
                if (!snapshot.parked.contains(*recent.parked)) {
                    recent.phase = QuickCaptureRecent::Phase::sent;
                }
            } else if (recent.link && !snapshot.urls.contains(*recent.link)) {
                recent.phase = QuickCaptureRecent::Phase::sent;
            }
        }
    }
    announce();
}

void QuickCaptureModel::pollRecents()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QuickCaptureRecent &recent : std::as_const(m_recents)) {
        if (!recent.itemId) {
            continue;
        }
        const std::optional<LibraryItem> item = lookupItem(*recent.itemId);
        // An item nobody has yet is fetched whatever the phase. A known one is fetched again only
        // while it is transcribing or having its summary written, so finished items cause no more
        // requests.
        bool fetch = !item;
        if (item && recent.phase == QuickCaptureRecent::Phase::saved) {
            const auto stage = processingState(*item, now);
            fetch = stage == ItemProcessingState::transcribing || stage == ItemProcessingState::writingSummary;
        }
        if (fetch) {
            fetchRecentItem(*recent.itemId);
        }
    }
}

// The id is taken by value because the coroutine can outlive the caller's string.
QCoro::Task<void> QuickCaptureModel::fetchRecentItem(QString itemId)
{
    // These copies live in the coroutine frame. After the wait, the alive flag must be tested
    // before any member is touched, since the model may be gone by then.
    const auto alive = m_alive;
    const std::optional<QString> started = m_session;
    const std::shared_ptr<QuickCaptureHost> keptHost = m_host;
    if (!host()) {
        co_return;
    }
    QCoro::Task<std::optional<LibraryItem>> fetching = keptHost->fetchItem(itemId);
    const std::optional<LibraryItem> item = co_await std::move(fetching);
    if (!*alive) {
        co_return;
    }
    // An answer that outlived its session is dropped before it reaches the main window's
    // rows: the main model may already hold another account's library.
    if (m_session != started || !keptHost->present() || keptHost->sessionTag() != started) {
        co_return;
    }
    if (item) {
        // Stored in both places so that lookupItem() finds the item even if the host's own list
        // does not hold it.
        keptHost->replaceItem(*item);
        m_fetched.insert(itemId, *item);
    }
    announce();
}

// Takes its own copy of the recent, as the list may change during the wait. The link is tried
// before the file; a recent with neither counts as not saved. Both saves reuse the recent's id.
QCoro::Task<void> QuickCaptureModel::runRetry(QuickCaptureRecent recent, std::optional<QString> tag)
{
    const auto alive = m_alive;
    SaveResult result = SaveResult::notSaved;
    if (recent.link) {
        QCoro::Task<SaveResult> saving = saveCapturedLink(*recent.link, recent.id, tag);
        result = co_await std::move(saving);
    } else if (recent.fileURL) {
        QCoro::Task<SaveResult> saving = saveCapturedFile(*recent.fileURL, recent.id, tag);
        result = co_await std::move(saving);
    }
    if (*alive && result == SaveResult::saved) {
        captureSaved();
    }
}

void QuickCaptureModel::retry(const QuickCaptureRecent &recent)
{
    // A note's recent keeps only its shortened label, not the full text, so there is nothing
    // complete to send again.
    if (recent.kind == QuickCaptureRecent::Kind::note) {
        return;
    }
    if (status(recent, QDateTime::currentDateTimeUtc()).kind != QuickCaptureStatus::Kind::failed) {
        return;
    }
    QuickCaptureHost *h = host();
    // The tag is read before the coroutine starts and passed on, which ties the retry to the
    // session in which it was requested. Without a session nothing is retried.
    const std::optional<QString> tag = h ? h->sessionTag() : std::nullopt;
    if (!tag) {
        return;
    }
    runRetry(recent, tag);
}

void QuickCaptureModel::openRecent(const QuickCaptureRecent &recent)
{
    // Does nothing without a host, without an item id, or while the status is one that cannot
    // open, such as waiting or failed.
    QuickCaptureHost *h = host();
    if (!h || !recent.itemId || !status(recent, QDateTime::currentDateTimeUtc()).opensItem()) {
        return;
    }
    h->openItem(*recent.itemId);
}

std::optional<QString> QuickCaptureModel::recordDetail(const QDateTime &now) const
{
    QuickCaptureHost *h = host();
    return minutesHint(h ? h->minutes() : std::nullopt, now);
}

} // namespace quillary
