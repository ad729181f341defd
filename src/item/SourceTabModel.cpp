/*
 * Keeps the state behind the Source tab: whether the text is being edited or saved, the draft, the
 * last error and the short "copied" mark. The mode is worked out from the page's text and two
 * flags whenever it is asked for, and each change is announced by one changed signal. Saving and
 * the reset of the mark run as coroutines that hold the model by QPointer, since it may be gone
 * when they resume.
 */
#include "item/SourceTabModel.h"

#include "api/APIError.h"
#include "item/ItemPageState.h"
#include "item/TranscriptText.h"
#include "platform/Clock.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace quillary {

QString sourceEditErrorMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        // The service names the refusal in its message; older answers carry it as the code.
        const std::optional<QString> named = e.message() ? e.message() : e.code();
        // Only http refusals are looked up by name. A message wins over the code, so an unknown
        // message gives the general text whatever the code says.
        if (e.kind() == APIError::Kind::http && named) {
            const QString &message = *named;
            if (message == QLatin1String("cant_edit_shared_upload"))
                return QStringLiteral("This item's source can't be edited.");
            if (message == QLatin1String("rate_limited"))
                return QStringLiteral("Too many edits. Try again in a bit.");
            if (message == QLatin1String("invalid_body"))
                return QStringLiteral("This source is too long to save from the editor (500,000 character limit).");
        }
    } catch (...) {
        // Every other failure has the general text.
    }
    return QStringLiteral("Couldn't save. Try again.");
}

SourceTabModel::SourceTabModel(std::shared_ptr<ItemPageState> page, QObject *parent)
    : QObject(parent)
    , m_page(std::move(page))
{
    connect(m_page.get(), &ItemPageState::changed, this, &SourceTabModel::changed);
}

SourceTabModel::~SourceTabModel()
{
    if (m_copiedReset)
        m_copiedReset->cancel();
}

// An empty transcript counts as none, so a value returned here is never empty.
std::optional<QString> SourceTabModel::sourceText() const
{
    const auto &source = m_page->source;
    if (source && source->transcript && !source->transcript->isEmpty())
        return source->transcript;
    return std::nullopt;
}

// The text comes first: without it the mode is empty even if an edit was begun.
SourceTabModel::Mode SourceTabModel::mode() const
{
    if (!sourceText())
        return Mode::empty;
    if (!m_editing)
        return Mode::viewing;
    return m_saving ? Mode::saving : Mode::editing;
}

void SourceTabModel::edit()
{
    const auto text = sourceText();
    if (!text)
        return;
    // The seed is the text the editor starts with, made from the transcript and its blocks. save
    // compares with it rather than with the raw transcript to see whether anything was changed.
    m_seed = transcriptPlainText(*text, m_page->source->transcriptBlocks);
    m_draft = m_seed;
    m_editError.reset();
    m_editing = true;
    Q_EMIT changed();
}

void SourceTabModel::cancel()
{
    m_editing = false;
    m_editError.reset();
    Q_EMIT changed();
}

QCoro::Task<void> SourceTabModel::save()
{
    const QString text = m_draft.trimmed();
    // A blank draft or a second call during a save sends nothing; the caller still gets a finished
    // task to await.
    if (text.isEmpty() || m_saving)
        return []() -> QCoro::Task<void> { co_return; }();
    // Only spaces or line breaks at the ends were changed, or nothing at all: the editor closes
    // without a request.
    if (text == m_seed.trimmed()) {
        m_editing = false;
        Q_EMIT changed();
        return []() -> QCoro::Task<void> { co_return; }();
    }
    // Set before the request starts, so a repeated call stops at the check above.
    m_saving = true;
    m_editError.reset();
    Q_EMIT changed();
    return runSave(QPointer<SourceTabModel>(this), m_page, text);
}

QCoro::Task<void> SourceTabModel::runSave(QPointer<SourceTabModel> self, std::shared_ptr<ItemPageState> page, QString text)
{
    std::exception_ptr failure;
    try {
        QCoro::Task<void> saving = page->saveSource(text);
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return; // the tab went away; the page holds the result
    self->m_saving = false;
    // After a failure m_editing stays set, so the editor remains open with the draft and the
    // message, ready for another try.
    if (failure)
        self->m_editError = sourceEditErrorMessage(failure);
    else
        self->m_editing = false;
    Q_EMIT self->changed();
}

void SourceTabModel::copy()
{
    const auto text = sourceText();
    if (!text)
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(transcriptCopyText(*text, m_page->source->transcriptBlocks));
    m_copied = true;
    // Each copy restarts the 1500 ms. With copies at 0 and 1000 ms, the first wait ends at 1500,
    // finds its token cancelled and leaves the mark; the second clears it at 2500.
    if (m_copiedReset)
        m_copiedReset->cancel();
    m_copiedReset.emplace();
    Q_EMIT changed();
    QCoro::Task<void> reset = runCopiedReset(QPointer<SourceTabModel>(this), m_copiedReset->token());
}

QCoro::Task<void> SourceTabModel::runCopiedReset(QPointer<SourceTabModel> self, CancelToken cancel)
{
    if (!self)
        co_return;
    Clock *clock = self->m_page->services().clock;
    co_await clock->sleep(1500);
    // The model may have gone during the sleep, so self is checked again before it is used.
    if (!self || cancel.isCancelled())
        co_return;
    self->m_copied = false;
    Q_EMIT self->changed();
}

} // namespace quillary
