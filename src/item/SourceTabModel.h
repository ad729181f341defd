#pragma once

#include "platform/CancelToken.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>

namespace quillary {

class ItemPageState;

// The user text of a failed source save.
QString sourceEditErrorMessage(std::exception_ptr error);

// The Source tab's states: viewing, editing, saving and copying. The page state it edits is
// held by the running save, so a tab that goes away mid-save leaves the result with its page.
class SourceTabModel : public QObject {
    Q_OBJECT
public:
    enum class Mode { empty, viewing, editing, saving };

    explicit SourceTabModel(std::shared_ptr<ItemPageState> page, QObject *parent = nullptr);
    ~SourceTabModel() override;

    Mode mode() const;
    std::optional<QString> sourceText() const;
    const QString &draft() const { return m_draft; }
    const std::optional<QString> &editError() const { return m_editError; }
    bool copied() const { return m_copied; }
    bool saveEnabled() const { return !m_saving && !m_draft.trimmed().isEmpty(); }

    void edit();
    void cancel();
    void setDraft(const QString &text) { m_draft = text; }
    // Starts the save; the returned task ends with it (tests await it, the view drops it).
    QCoro::Task<void> save();
    // Puts the copy text on the clipboard; "Copied" shows for 1.5 s from the last copy.
    void copy();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<void> runSave(QPointer<SourceTabModel> self, std::shared_ptr<ItemPageState> page, QString text);
    static QCoro::Task<void> runCopiedReset(QPointer<SourceTabModel> self, CancelToken cancel);

    std::shared_ptr<ItemPageState> m_page;
    bool m_editing = false;
    bool m_saving = false;
    QString m_draft;
    QString m_seed;
    std::optional<QString> m_editError;
    bool m_copied = false;
    std::optional<CancelSource> m_copiedReset;
};

} // namespace quillary
