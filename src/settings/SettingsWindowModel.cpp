/*
 * Holds the state behind one settings window and works out what its Usage tab shows. Appearing, a
 * retry and a change of the account's tier each go through startLoad, which sets loadUsage
 * running; the answer lands in m_fetched or sets m_usageFailed, and changed() announces it.
 * display() weighs those two against the app model's account record. Until appear() has run, a
 * tier change is noted without a load and a new initial tab is only remembered.
 */
#include "settings/SettingsWindowModel.h"

#include "api/APIClient.h"
#include "app/model/AppModel.h"
#include "platform/QuillaryError.h"

namespace quillary {

UsageDisplay chooseUsageDisplay(const std::optional<MeUsage> &fetched, const std::optional<MeUsage> &account,
                                bool usageFailed)
{
    // A fetched record wins even when it has no meters: the account's meters are then not used,
    // and the result is unavailable.
    const std::optional<MeUsage> &record = fetched ? fetched : account;
    if (!record) {
        return usageFailed ? UsageDisplay::unavailable() : UsageDisplay::loading();
    }
    if (!record->usage.meters.isEmpty()) {
        return UsageDisplay::meters(*record);
    }
    // Without meters, the account's record still counts as loading while no load has failed, but a
    // fetched one is the final answer.
    return usageFailed || fetched ? UsageDisplay::unavailable() : UsageDisplay::loading();
}

namespace {

// None without an account, so losing or gaining one counts as a change of tier too.
std::optional<std::optional<QString>> tierOf(const AppModel &model)
{
    if (!model.session().account()) {
        return std::nullopt;
    }
    return model.session().account()->tier;
}

} // namespace

SettingsWindowModel::SettingsWindowModel(AppModel *model, APIClient *api, SettingsTab initialTab, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_api(api)
    , m_initialTab(initialTab)
{
    if (m_model) {
        // Taken before connecting, so the first accountChanged is compared with the tier at
        // construction.
        m_lastTier = tierOf(*m_model);
        connect(&m_model->session(), &SessionState::accountChanged, this, &SettingsWindowModel::onModelChanged);
    }
}

SettingsWindowModel::~SettingsWindowModel()
{
    // Only appear() uses this source's token. Loads from retry() and tier changes run on and find
    // self null when they end.
    m_appearanceLoad.cancel();
}

void SettingsWindowModel::setTab(SettingsTab tab)
{
    if (m_tab != tab) {
        m_tab = tab;
        Q_EMIT changed();
    }
}

void SettingsWindowModel::setInitialTab(SettingsTab tab)
{
    m_initialTab = tab;
    if (m_appeared) {
        setTab(tab);
    }
}

void SettingsWindowModel::setFilter(const QString &filter)
{
    if (m_filter != filter) {
        m_filter = filter;
        Q_EMIT changed();
    }
}

void SettingsWindowModel::appear()
{
    if (m_appeared) {
        return;
    }
    m_appeared = true;
    m_tab = m_initialTab;
    Q_EMIT changed();
    startLoad(m_appearanceLoad.token());
}

void SettingsWindowModel::retry()
{
    startLoad(CancelToken());
}

void SettingsWindowModel::startLoad(CancelToken token)
{
    if (!m_api) {
        return;
    }
    // Cleared before the request; the record on show stays until an answer replaces it.
    m_usageFailed = false;
    Q_EMIT changed();
    // Dropping the task does not stop it: a QCoro task starts at once and finishes by itself. The
    // window may be gone by then, which is why loadUsage is static and holds it through a
    // QPointer.
    QCoro::Task<void> load = loadUsage(QPointer<SettingsWindowModel>(this), m_api, std::move(token));
}

QCoro::Task<void> SettingsWindowModel::loadUsage(QPointer<SettingsWindowModel> self, APIClient *api, CancelToken token)
{
    std::optional<MeUsage> answer;
    try {
        QCoro::Task<MeUsage> fetch = api->fetchUsage(true, token);
        answer = co_await std::move(fetch);
    } catch (...) {
        // The window shows "unavailable" for any failure; the reason is not kept.
        answer.reset();
    }
    if (!self) {
        co_return;
    }
    if (answer) {
        self->m_fetched = std::move(answer);
    } else if (!token.isCancelled()) {
        // A cancelled load that throws is not a failure to show, so it leaves the state as it is
        // and emits nothing.
        self->m_usageFailed = true;
    } else {
        co_return;
    }
    Q_EMIT self->changed();
}

void SettingsWindowModel::onModelChanged()
{
    if (!m_model) {
        return;
    }
    const std::optional<std::optional<QString>> tier = tierOf(*m_model);
    // Going from no account to an account without a tier is a change too: the outer optional is
    // empty in the first case and holds an empty one in the second.
    const bool tierChanged = tier != m_lastTier;
    m_lastTier = tier;
    if (m_appeared && tierChanged) {
        startLoad(CancelToken());
    }
    // The app model's record may be what the tabs show.
    Q_EMIT changed();
}

UsageDisplay SettingsWindowModel::display() const
{
    const std::optional<MeUsage> none;
    return chooseUsageDisplay(m_fetched, m_model ? m_model->session().account() : none, m_usageFailed);
}

std::optional<MeUsage> SettingsWindowModel::generalUsage() const
{
    if (m_fetched) {
        return m_fetched;
    }
    return m_model ? m_model->session().account() : std::nullopt;
}

} // namespace quillary
