/*
 * Shows one draft in a dialog, fetching it through the client, and saves it to the library or to a
 * file. The state sits in m_draft, m_error and m_saving; render() derives the widgets' text and
 * visibility from them, so a change to any of the three needs a render() after it, often by way of
 * setError(). The first show starts load(). Loads and saves run as static coroutines that hold the
 * dialog through a QPointer and check it after their await, because the dialog can be deleted in
 * between.
 */
#include "BotDraftReader.h"

#include "BotViewActions.h"

#include "app/ui/Glyph.h"
#include "app/ui/Theme.h"
#include "markdown/MarkdownText.h"
#include "platform/QuillaryError.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillary {

namespace {

const QString kReaderGoneText = QStringLiteral("This draft is no longer here.");
const QString kReaderOpenFailed = QStringLiteral("Couldn't open this draft. Try again.");
const QString kReaderSaveFailed = QStringLiteral("Couldn't save this draft. Try again.");

// A glyph at 14 in the muted colour, centred in a 32 x 32 square that takes the clicks.
class BotReaderIconButton : public QAbstractButton {
public:
    BotReaderIconButton(Glyph glyph, const QString &name, QWidget *parent)
        : QAbstractButton(parent)
        , m_glyph(glyph)
    {
        setAccessibleName(name);
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // (32 - 14) / 2 = 9 on each side centres the glyph.
        paintGlyph(painter, m_glyph, QRectF(9, 9, 14, 14), Theme::muted);
    }

private:
    Glyph m_glyph;
};

// The footer's capsule buttons: a medium 14 label on a filled capsule, 14 by 7 around it.
class BotReaderCapsule : public QAbstractButton {
public:
    BotReaderCapsule(QColor fill, QColor ink, QWidget *parent)
        : QAbstractButton(parent)
        , m_fill(fill)
        , m_ink(ink)
    {
        setFont(Theme::displayFont(14, MDFontWeight::medium));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void setOpacity(qreal opacity)
    {
        m_opacity = opacity;
        update();
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // Padding for both sides at once, 2 x 14 and 2 x 7: a label 60 wide and 17 high gives 88
        // by 31, which paintEvent rounds with a radius of 15.5.
        return {metrics.horizontalAdvance(text()) + 28, metrics.height() + 14};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(m_opacity);
        const qreal radius = height() / 2.0;
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        painter.setPen(m_ink);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QColor m_fill;
    QColor m_ink;
    qreal m_opacity = 1.0;
};

QWidget *botReaderRule(QWidget *parent)
{
    auto *rule = new QWidget(parent);
    rule->setFixedHeight(1);
    // A plain QWidget paints no background of its own; without this the Window colour set below
    // would not show.
    rule->setAutoFillBackground(true);
    QPalette pal = rule->palette();
    pal.setColor(QPalette::Window, Theme::line);
    rule->setPalette(pal);
    return rule;
}

QLabel *botReaderNote(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(Theme::displayFont(13));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(Theme::muted.name()));
    return label;
}

} // namespace

BotDraftReader::BotDraftReader(const QString &draftId, OpenItem onOpenItem, BotClient &client,
                               std::optional<BotDraftView> preloaded, QWidget *parent)
    : QDialog(parent)
    , m_draftId(draftId)
    , m_onOpenItem(std::move(onOpenItem))
    , m_client(client)
    , m_preloaded(std::move(preloaded))
{
    setObjectName(QStringLiteral("botDraftReader"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(560, 480);
    QSize room;
    if (parent && parent->window()) {
        room = parent->window()->size();
    } else if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        room = screen->availableSize();
    }
    resize(sizeFor(room));
    m_chooser = [](QWidget *sheet, const QString &suggested) {
        return QFileDialog::getSaveFileName(sheet, QString(), QDir::home().filePath(suggested),
                                            QStringLiteral("Markdown (*.md);;Text (*.txt)"));
    };
    // render() works on the widgets that build() creates, so this order matters. Fetching waits
    // for the first show.
    build();
    render();
}

BotDraftReader::~BotDraftReader()
{
    // Only the fetch is cancelled, as its answer has no reader left; a save under way is left to
    // finish.
    if (m_loadCancel) {
        m_loadCancel->cancel();
    }
}

QSize BotDraftReader::sizeFor(const QSize &room)
{
    if (!room.isValid()) {
        return {720, 720};
    }
    // The floor is applied last, so it wins over a small window: room of 600 x 400 gives 600 x
    // 480, and 1920 x 1080 gives 720 x 720.
    return {std::max(560, std::min(720, room.width())), std::max(480, std::min(720, room.height()))};
}

void BotDraftReader::build()
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Theme::canvas);
    setPalette(pal);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(20, 12, 20, 12);
    header->setSpacing(8);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("botDraftReaderTitle"));
    m_title->setFont(Theme::displayFont(15, MDFontWeight::medium));
    m_title->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(Theme::ink.name()));
    // With the width hint ignored, a long name is cut off in the header and does not widen the
    // sheet; render() puts the whole name in the tooltip.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(m_title, 1);
    m_download = new BotReaderIconButton(Glyph::download, QStringLiteral("Download .md"), this);
    m_download->setToolTip(QStringLiteral("Download .md"));
    connect(m_download, &QAbstractButton::clicked, this, &BotDraftReader::download);
    header->addWidget(m_download);
    m_close = new BotReaderIconButton(Glyph::close, QStringLiteral("Close"), this);
    // Escape closes the dialog too (QDialog's own cancel key), also while a request runs.
    connect(m_close, &QAbstractButton::clicked, this, &QDialog::reject);
    header->addWidget(m_close);
    stack->addLayout(header);
    stack->addWidget(botReaderRule(this));

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Has no parent until setWidget() below hands it to the scroll area, which then owns it. Its
    // layout must be in place before that call.
    auto *content = new QWidget;
    content->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(0);
    m_message = botReaderNote(content);
    m_message->setObjectName(QStringLiteral("botDraftReaderMessage"));
    column->addWidget(m_message);
    m_document = new MarkdownText(content);
    column->addWidget(m_document);
    column->addStretch(1);
    m_scroll->setWidget(content);
    stack->addWidget(m_scroll, 1);

    m_footerRule = botReaderRule(this);
    stack->addWidget(m_footerRule);
    m_footer = new QWidget(this);
    auto *footer = new QHBoxLayout(m_footer);
    footer->setContentsMargins(20, 12, 20, 12);
    footer->setSpacing(12);
    m_footerError = botReaderNote(m_footer);
    m_footerError->setObjectName(QStringLiteral("botDraftReaderError"));
    m_footerError->setWordWrap(false);
    footer->addWidget(m_footerError);
    footer->addStretch(1);
    m_savedNote = botReaderNote(m_footer);
    m_savedNote->setWordWrap(false);
    m_savedNote->setText(QStringLiteral("Saved to your library"));
    footer->addWidget(m_savedNote);
    m_save = new BotReaderCapsule(Theme::accent, Qt::white, m_footer);
    m_save->setObjectName(QStringLiteral("botDraftReaderSave"));
    connect(m_save, &QAbstractButton::clicked, this, &BotDraftReader::save);
    footer->addWidget(m_save);
    m_view = new BotReaderCapsule(Theme::ink, Theme::canvas, m_footer);
    m_view->setObjectName(QStringLiteral("botDraftReaderView"));
    m_view->setText(QStringLiteral("View in library"));
    connect(m_view, &QAbstractButton::clicked, this, [this] {
        if (!m_draft || !m_draft->savedItemId || !m_onOpenItem) {
            return;
        }
        // Both are copied to locals because accept() may bring the sheet down when it is set to
        // delete on close; nothing after that call may touch a member.
        const QString itemId = *m_draft->savedItemId;
        const OpenItem open = m_onOpenItem;
        // The sheet goes first, then the item opens behind it.
        accept();
        open(itemId);
    });
    footer->addWidget(m_view);
    stack->addWidget(m_footer);
}

QString BotDraftReader::titleText() const
{
    if (!m_draft) {
        return QStringLiteral("Draft");
    }
    if (m_draft->kind == QLatin1String("notes")) {
        return QStringLiteral("Working notes");
    }
    return botactions::draftFileName(m_draft->title);
}

void BotDraftReader::render()
{
    const QString title = titleText();
    m_title->setText(title);
    m_title->setAccessibleName(title);
    m_title->setToolTip(title);
    const bool loaded = m_draft.has_value();
    m_download->setVisible(loaded);

    // m_error has two places: this message while no draft is loaded, the footer once one is. With
    // neither draft nor error the message reads "Opening".
    m_message->setVisible(!loaded);
    m_message->setText(m_error.value_or(QStringLiteral("Opening")));
    m_document->setVisible(loaded);
    // render() also runs for errors and save progress; comparing first avoids setting an unchanged
    // body again.
    if (loaded && m_document->markdown() != m_draft->body) {
        m_document->setContent(m_draft->body, 15, false);
    }

    m_footerRule->setVisible(loaded);
    m_footer->setVisible(loaded);
    m_footerError->setVisible(loaded && m_error.has_value());
    m_footerError->setText(m_error.value_or(QString()));
    // saved and savedItemId are separate. With an item id but saved false, the button offers to
    // save again beside the view button; with saved true, the note takes the save button's place.
    const bool saved = loaded && m_draft->saved;
    m_savedNote->setVisible(saved);
    m_save->setVisible(loaded && !saved);
    m_save->setText(m_saving                        ? QStringLiteral("Saving")
                    : loaded && m_draft->savedItemId ? QStringLiteral("Save again to library")
                                                     : QStringLiteral("Save to library"));
    // While saving it takes no clicks and shows at 60 %, but keeps its place.
    m_save->setAttribute(Qt::WA_TransparentForMouseEvents, m_saving);
    // build() makes m_save a BotReaderCapsule, so the cast holds. The attribute above stops the
    // mouse only; a click from the keyboard still arrives and is turned away by the check in
    // save().
    static_cast<BotReaderCapsule *>(m_save)->setOpacity(m_saving ? 0.6 : 1.0);
    m_save->updateGeometry();
    m_view->setVisible(loaded && m_draft->savedItemId.has_value() && m_onOpenItem);
    Q_EMIT stateChanged();
}

// The coroutines change m_draft and m_saving before calling this, so one render() shows it all.
void BotDraftReader::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    render();
}

void BotDraftReader::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A dialog gets a show event each time it is shown again after being hidden; only the first
    // may start a fetch.
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        load();
    }
}

void BotDraftReader::setDraftId(const QString &draftId)
{
    if (draftId == m_draftId) {
        return;
    }
    m_draftId = draftId;
    // Before the first show the new id is just stored, and showEvent() loads it.
    if (m_loadedOnce) {
        load();
    }
}

void BotDraftReader::load()
{
    if (m_preloaded) {
        m_draft = m_preloaded;
        render();
        return;
    }
    if (m_loadCancel) {
        m_loadCancel->cancel();
    }
    m_loadCancel = std::make_unique<CancelSource>();
    // Cancelling can come too late for an answer already on its way, so the raised epoch marks it
    // as stale too: a fetch for the first id holds 1, a change of id raises m_loadEpoch to 2, and
    // the late answer no longer matches.
    QCoro::Task<void> loading = loadTask(QPointer<BotDraftReader>(this), &m_client, m_draftId, ++m_loadEpoch, m_loadCancel->token());
}

// Takes its arguments by value, since it goes on after load() has returned and perhaps after the
// sheet is gone.
QCoro::Task<void> BotDraftReader::loadTask(QPointer<BotDraftReader> reader, BotClient *client, QString draftId, quint64 loadEpoch,
                                           CancelToken cancel)
{
    std::optional<BotDraftView> fetched;
    std::exception_ptr failure;
    try {
        BotDraftView answer = co_await client->draft(draftId, cancel);
        fetched = std::move(answer);
    } catch (...) {
        failure = std::current_exception();
    }
    // The null check has to come first, as the epoch is read through reader. An outdated answer
    // leaves both the draft and the error alone.
    if (!reader || reader->m_loadEpoch != loadEpoch || cancel.isCancelled()) {
        co_return;
    }
    if (fetched) {
        reader->m_draft = std::move(fetched);
        reader->setError(std::nullopt);
        co_return;
    }
    if (isCancellation(failure)) {
        co_return;
    }
    // What was shown stays shown.
    reader->setError(botactions::draftErrorText(failure, kReaderGoneText, kReaderOpenFailed));
}

void BotDraftReader::save()
{
    if (!m_draft || m_saving) {
        return;
    }
    // Set before the coroutine starts, because that runs at once up to its first suspension and
    // clears the flag when done; set afterwards, the flag could stay up for good.
    m_saving = true;
    render();
    // Not bound to the sheet: the request finishes even when the sheet closes meanwhile.
    QCoro::Task<void> saving = saveTask(QPointer<BotDraftReader>(this), &m_client, m_draft->id);
}

// Takes no cancel token, unlike loadTask. draftId remembers which draft was sent, as a fetch may
// replace m_draft during the await.
QCoro::Task<void> BotDraftReader::saveTask(QPointer<BotDraftReader> reader, BotClient *client, QString draftId)
{
    std::optional<QString> itemId;
    std::exception_ptr failure;
    try {
        QString answer = co_await client->saveDraft(draftId);
        itemId = std::move(answer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!reader) {
        co_return;
    }
    // Cleared on success and failure alike, or the button would stay at "Saving" and save() would
    // refuse further clicks.
    reader->m_saving = false;
    // If d1 was sent and d2 is shown by now, d2 must not get the item id made from d1; the branch
    // after this one then only redraws to end the saving state.
    if (itemId && reader->m_draft && reader->m_draft->id == draftId) {
        BotDraftView saved = *reader->m_draft;
        saved.savedItemId = *itemId;
        saved.saved = true;
        reader->m_draft = std::move(saved);
        reader->setError(std::nullopt);
        co_return;
    }
    if (itemId) {
        reader->render();
        co_return;
    }
    reader->setError(botactions::draftErrorText(failure, kReaderGoneText, kReaderSaveFailed));
}

void BotDraftReader::download()
{
    if (!m_draft) {
        return;
    }
    // The draft as it was when the button was drawn.
    const BotDraftView shown = *m_draft;
    // The chooser may run an event loop of its own, in which a finished fetch can replace m_draft;
    // the copy above keeps the name and the bytes from the same draft.
    const QString path = m_chooser ? m_chooser(this, botactions::draftFileName(shown.title)) : QString();
    if (path.isEmpty()) {
        return;
    }
    QSaveFile file(path);
    const QByteArray bytes = shown.body.toUtf8();
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed step
    // leaves a file already at that path as it was.
    const bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    if (!written) {
        // The user must not believe the file is there.
        setError(QString::fromLatin1(kFileWriteFailed));
    } else if (m_error == QString::fromLatin1(kFileWriteFailed)) {
        // Clears only what an earlier failed download left; a fetch or save error stays.
        setError(std::nullopt);
    }
}

} // namespace quillary
