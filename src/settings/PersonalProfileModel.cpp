#include "settings/PersonalProfileModel.h"

#include "api/APIClient.h"
#include "app/model/AppModel.h"
#include "platform/Graphemes.h"
#include "platform/QuillaryError.h"

#include <algorithm>

namespace quillary {

namespace {

QString errorDescription(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const QuillaryError &e) {
        return e.userText();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        // Nothing of ours throws anything else; a plain text keeps the line readable.
        return QStringLiteral("Something went wrong.");
    }
}

} // namespace

PersonalProfileModel::PersonalProfileModel(Section section, APIClient *api, AppModel *model, QObject *parent)
    : QObject(parent)
    , m_section(section)
    , m_api(api)
    , m_model(model)
{
}

PersonalProfileModel::~PersonalProfileModel()
{
    m_appearanceLoad.cancel();
}

int PersonalProfileModel::characterCount(const QString &text)
{
    return static_cast<int>(Graphemes::count(text));
}

QString PersonalProfileModel::failureText(const std::exception_ptr &error, Section section)
{
    if (section == Section::memory) {
        if (std::optional<QString> full = MemoryBank::memoryErrorMessage(error)) {
            return *full;
        }
    }
    return errorDescription(error);
}

void PersonalProfileModel::appear()
{
    if (m_appeared) {
        return;
    }
    m_appeared = true;
    QCoro::Task<void> load = runLoad(QPointer<PersonalProfileModel>(this), m_api, m_appearanceLoad.token());
}

void PersonalProfileModel::retry()
{
    QCoro::Task<void> load = runLoad(QPointer<PersonalProfileModel>(this), m_api, CancelToken());
}

QCoro::Task<void> PersonalProfileModel::runLoad(QPointer<PersonalProfileModel> self, APIClient *api, CancelToken token)
{
    if (!self || !api) {
        co_return;
    }
    self->m_failure.reset();
    Q_EMIT self->changed();
    const Section section = self->m_section;
    try {
        QCoro::Task<PersonalProfile> fetch = api->fetchProfile(token);
        PersonalProfile profile = co_await std::move(fetch);
        if (section == Section::memory && self) {
            QCoro::Task<void> memories = reloadMemories(self, api, token);
            co_await std::move(memories);
        }
        if (!self) {
            co_return;
        }
        self->m_name = profile.name.value_or(QString());
        self->m_occupation = profile.declared.occupation.value_or(QString());
        self->m_note = profile.declared.note.value_or(QString());
        self->m_savedName = self->m_name;
        self->m_savedOccupation = self->m_occupation;
        self->m_savedNote = self->m_note;
        self->m_profile = std::move(profile);
        self->m_loaded = true;
        Q_EMIT self->changed();
    } catch (...) {
        if (self && !token.isCancelled()) {
            self->m_failure = errorDescription(std::current_exception());
            Q_EMIT self->changed();
        }
    }
}

QCoro::Task<void> PersonalProfileModel::loadMemories()
{
    QCoro::Task<void> reload = reloadMemories(QPointer<PersonalProfileModel>(this), m_api, CancelToken());
    co_await std::move(reload);
}

QCoro::Task<void> PersonalProfileModel::reloadMemories(QPointer<PersonalProfileModel> self, APIClient *api, CancelToken token)
{
    QCoro::Task<QList<ProfileMemory>> fetch = api->fetchMemories(token);
    QList<ProfileMemory> memories = co_await std::move(fetch);
    if (self) {
        self->applyMemories(std::move(memories));
    }
}

void PersonalProfileModel::applyMemories(QList<ProfileMemory> memories)
{
    QSet<QString> ids;
    for (const ProfileMemory &memory : memories) {
        ids.insert(memory.id);
    }
    m_memories = std::move(memories);
    m_drafts.removeIf([&](const QHash<QString, QString>::iterator it) { return !ids.contains(it.key()); });
    // A memory that is gone cannot stay open: every other memory's text would stay disabled.
    if (m_editingID && !ids.contains(*m_editingID)) {
        m_editingID.reset();
    }
    Q_EMIT changed();
}

void PersonalProfileModel::setName(const QString &text)
{
    m_name = text;
    Q_EMIT changed();
}

void PersonalProfileModel::setOccupation(const QString &text)
{
    m_occupation = text;
    Q_EMIT changed();
}

void PersonalProfileModel::setNote(const QString &text)
{
    m_note = text;
    Q_EMIT changed();
}

bool PersonalProfileModel::canSaveProfile() const
{
    return !m_busy && characterCount(m_name) <= kNameLimit && characterCount(m_occupation) <= kOccupationLimit
        && characterCount(m_note) <= kNoteLimit;
}

QStringList PersonalProfileModel::learnedLines() const
{
    QStringList lines;
    if (!m_profile) {
        return lines;
    }
    const PersonalProfile::Inferred &inferred = m_profile->inferred;
    lines.append(inferred.summary.value_or(QStringLiteral("Your profile develops as you use Quillary.")));
    for (const QString &theme : inferred.recurringThemes.value_or(QStringList())) {
        lines.append(QStringLiteral("\u2022 ") + theme);
    }
    for (const PersonalProfile::Inferred::Expertise &expertise :
         inferred.expertise.value_or(QList<PersonalProfile::Inferred::Expertise>())) {
        lines.append(expertise.domain + QStringLiteral(" \u00B7 ") + expertise.level);
    }
    for (const QString &preference : inferred.outputPreferences.value_or(QStringList())) {
        lines.append(QStringLiteral("\u2022 ") + preference);
    }
    return lines;
}

void PersonalProfileModel::requestReset()
{
    m_confirmReset = true;
    Q_EMIT changed();
}

void PersonalProfileModel::cancelReset()
{
    m_confirmReset = false;
    Q_EMIT changed();
}

void PersonalProfileModel::confirmResetNow()
{
    m_confirmReset = false;
    perform(Action::resetLearnedProfile);
}

void PersonalProfileModel::setNewMemory(const QString &text)
{
    m_newMemory = text;
    Q_EMIT changed();
}

void PersonalProfileModel::setKindExpanded(const QString &kind, bool open)
{
    if (open) {
        m_expandedKinds.insert(kind);
    } else {
        m_expandedKinds.remove(kind);
    }
    Q_EMIT changed();
}

void PersonalProfileModel::startEditing(const QString &memoryId)
{
    if (m_editingID || m_busy) {
        return;
    }
    m_editingID = memoryId;
    Q_EMIT changed();
}

bool PersonalProfileModel::hasUnsavedWords() const
{
    if (m_section == Section::profile) {
        return m_loaded && (m_name != m_savedName || m_occupation != m_savedOccupation || m_note != m_savedNote);
    }
    if (!m_newMemory.trimmed().isEmpty()) {
        return true;
    }
    for (auto draft = m_drafts.cbegin(); draft != m_drafts.cend(); ++draft) {
        const auto memory = std::find_if(m_memories.cbegin(), m_memories.cend(),
                                         [&draft](const ProfileMemory &shown) { return shown.id == draft.key(); });
        if (memory == m_memories.cend() || memory->content != draft.value()) {
            return true;
        }
    }
    return false;
}

QString PersonalProfileModel::draftText(const ProfileMemory &memory) const
{
    return m_drafts.value(memory.id, memory.content);
}

void PersonalProfileModel::setDraft(const QString &memoryId, const QString &text)
{
    m_drafts.insert(memoryId, text);
    Q_EMIT changed();
}

void PersonalProfileModel::cancelEditing(const QString &memoryId)
{
    m_drafts.remove(memoryId);
    m_editingID.reset();
    Q_EMIT changed();
}

void PersonalProfileModel::saveMemory(const ProfileMemory &memory)
{
    perform(Action::saveMemory, memory);
}

void PersonalProfileModel::requestForget(const ProfileMemory &memory)
{
    m_deleting = memory;
    Q_EMIT changed();
}

void PersonalProfileModel::cancelForget()
{
    m_deleting.reset();
    Q_EMIT changed();
}

void PersonalProfileModel::confirmForget()
{
    if (!m_deleting) {
        return;
    }
    const ProfileMemory memory = *m_deleting;
    m_deleting.reset();
    perform(Action::forgetMemory, memory);
}

void PersonalProfileModel::perform(Action action, const std::optional<ProfileMemory> &memory)
{
    m_busy = true;
    m_failure.reset();
    m_message.reset();
    Q_EMIT changed();
    // The inputs are taken now: the task may outlive this instance.
    ActionInput input{m_name, m_occupation, m_note, m_newMemory, memory, memory ? draftText(*memory) : QString()};
    QCoro::Task<void> task = runAction(QPointer<PersonalProfileModel>(this), m_api, m_model, m_section, action,
                                       std::move(input));
}

QCoro::Task<void> PersonalProfileModel::runAction(QPointer<PersonalProfileModel> self, APIClient *api,
                                                  QPointer<AppModel> model, Section section, Action action,
                                                  ActionInput input)
{
    std::exception_ptr error;
    try {
        QCoro::Task<void> steps = actionSteps(self, api, model, action, std::move(input));
        co_await std::move(steps);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (error) {
        self->m_failure = failureText(error, section);
    } else {
        self->m_message = QString::fromLatin1(kSavedText);
    }
    self->m_busy = false;
    Q_EMIT self->changed();
}

QCoro::Task<void> PersonalProfileModel::actionSteps(QPointer<PersonalProfileModel> self, APIClient *api,
                                                    QPointer<AppModel> model, Action action, ActionInput input)
{
    switch (action) {
    case Action::saveProfile: {
        QCoro::Task<void> update = api->updateProfile(input.name, input.occupation, input.note);
        co_await std::move(update);
        if (self) {
            self->m_savedName = input.name;
            self->m_savedOccupation = input.occupation;
            self->m_savedNote = input.note;
        }
        if (model) {
            model->session().setAccountName(input.name);
        }
        co_return;
    }
    case Action::resetLearnedProfile: {
        QCoro::Task<void> reset = api->resetInferredProfile();
        co_await std::move(reset);
        QCoro::Task<PersonalProfile> fetch = api->fetchProfile();
        PersonalProfile profile = co_await std::move(fetch);
        if (self) {
            self->m_profile = std::move(profile);
        }
        co_return;
    }
    case Action::addMemory: {
        QCoro::Task<void> add = api->saveMemory(std::nullopt, input.newMemory);
        co_await std::move(add);
        if (self) {
            self->m_newMemory.clear();
            Q_EMIT self->changed();
        }
        break;
    }
    case Action::saveMemory: {
        const QString id = input.memory ? input.memory->id : QString();
        QCoro::Task<void> save = api->saveMemory(id, input.memoryText);
        co_await std::move(save);
        if (self) {
            self->m_drafts.remove(id);
            self->m_editingID.reset();
            Q_EMIT self->changed();
        }
        break;
    }
    case Action::forgetMemory: {
        QCoro::Task<void> forget = api->deleteMemory(input.memory ? input.memory->id : QString());
        co_await std::move(forget);
        break;
    }
    }
    // Every memory action ends with the service's list; nothing changes locally ahead of it.
    if (self) {
        QCoro::Task<void> reload = reloadMemories(self, api, CancelToken());
        co_await std::move(reload);
    }
}

} // namespace quillary
