/*
 * Shows one of three pages (a notice, the viewer or the editor) as SourceTabModel's mode asks.
 * Buttons and typing go to the model; the model's changed signal comes back to render, which sets
 * the widgets from the model and the page state. Beyond the widgets the tab keeps only a record of
 * what the transcript view holds, so that frequent changes do not refill it.
 */
#include "item/SourceTab.h"

#include "app/ui/Theme.h"
#include "item/ItemPageState.h"
#include "item/SourceTabModel.h"
#include "item/TranscriptBlocksView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillary {

namespace {

// The five style values are filled in by one arg call, in the order %1 to %5. Hovering changes
// only the border's colour, so a button made without a border stays without one.
QPushButton *sourceButton(const QString &label, bool bordered, bool emphasized, QWidget *parent)
{
    auto *button = new QPushButton(label, parent);
    button->setFont(Theme::textFont(12));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: %2; border-radius: 4px; padding: 4px 8px; }"
                                         "QPushButton:hover { color: %3; border-color: %4; }"
                                         "QPushButton:disabled { color: %5; }")
                              .arg((emphasized ? Theme::ink : Theme::muted).name(),
                                   bordered ? QStringLiteral("1px solid %1").arg(Theme::line.name()) : QStringLiteral("none"),
                                   Theme::ink.name(), Theme::lineStrong.name(), Theme::faint.name()));
    return button;
}

} // namespace

SourceTab::SourceTab(std::shared_ptr<ItemPageState> page, QWidget *parent)
    : QWidget(parent)
    , m_page(std::move(page))
    , m_model(new SourceTabModel(m_page, this))
{
    // One page at a time; the hidden ones take no room, so the editor's height does not hold
    // the viewer open.
    m_stack = new QVBoxLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    m_empty = new QLabel(QStringLiteral("No source text."), this);
    m_empty->setFont(Theme::displayFont(14));
    m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
    m_empty->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_stack->addWidget(m_empty);

    m_viewer = new QWidget(this);
    auto *viewer = new QVBoxLayout(m_viewer);
    viewer->setContentsMargins(0, 0, 0, 0);
    viewer->setSpacing(16);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_edit = sourceButton(QStringLiteral("Edit"), true, false, m_viewer);
    m_copy = sourceButton(QStringLiteral("Copy"), true, false, m_viewer);
    buttons->addWidget(m_edit);
    buttons->addWidget(m_copy);
    viewer->addLayout(buttons);
    m_transcript = new TranscriptBlocksView(m_viewer);
    viewer->addWidget(m_transcript);
    // Takes the spare height, so a short transcript stays directly below the buttons.
    viewer->addStretch(1);
    m_stack->addWidget(m_viewer);

    m_editor = new QWidget(this);
    auto *editor = new QVBoxLayout(m_editor);
    editor->setContentsMargins(0, 0, 0, 0);
    editor->setSpacing(12);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("Editing source"), m_editor);
    title->setFont(Theme::textFont(12));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
    header->addWidget(title);
    header->addStretch(1);
    m_cancel = sourceButton(QStringLiteral("Cancel"), false, false, m_editor);
    m_save = sourceButton(QStringLiteral("Save"), true, true, m_editor);
    header->addWidget(m_cancel);
    header->addWidget(m_save);
    editor->addLayout(header);
    m_error = new QLabel(m_editor);
    m_error->setFont(Theme::displayFont(12));
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::muted.name()));
    m_error->setWordWrap(true);
    editor->addWidget(m_error);
    m_text = new QPlainTextEdit(m_editor);
    m_text->setAccessibleName(QStringLiteral("Source text"));
    m_text->setFont(Theme::displayFont(14));
    m_text->setMinimumHeight(460);
    m_text->setStyleSheet(QStringLiteral("QPlainTextEdit { color: %1; background: transparent; border: 1px solid %2; border-radius: 6px; padding: 10px; }")
                              .arg(Theme::ink.name(), Theme::line.name()));
    editor->addWidget(m_text, 1);
    m_stack->addWidget(m_editor);

    connect(m_edit, &QPushButton::clicked, m_model, &SourceTabModel::edit);
    connect(m_copy, &QPushButton::clicked, m_model, &SourceTabModel::copy);
    connect(m_cancel, &QPushButton::clicked, m_model, &SourceTabModel::cancel);
    // The returned task is not awaited: the coroutine runs on without it, and its outcome arrives
    // through changed.
    connect(m_save, &QPushButton::clicked, m_model, [this] { QCoro::Task<void> saving = m_model->save(); });
    // Runs for the user's typing only, because render blocks this signal when it fills the field
    // itself. The draft is stored first, so that saveEnabled is asked about the new text.
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] {
        m_model->setDraft(m_text->toPlainText());
        m_save->setEnabled(m_model->saveEnabled());
    });
    connect(m_model, &SourceTabModel::changed, this, &SourceTab::render);
    // No changed signal has come yet, so the first page is chosen here; until then none of the
    // three has been hidden.
    render();
}

void SourceTab::showPage(QWidget *page)
{
    for (QWidget *each : std::initializer_list<QWidget *>{m_empty, m_viewer, m_editor})
        each->setVisible(each == page);
}

// Safe to repeat, as it runs on every changed signal: each branch sets what its page needs and
// ends with showPage. The part after the two early branches serves both editing and saving.
void SourceTab::render()
{
    using Mode = SourceTabModel::Mode;
    const Mode mode = m_model->mode();
    if (mode == Mode::empty) {
        const std::optional<QString> &start = m_page->sourceHead;
        if (start && !start->isEmpty()) {
            // Only the start of the text is in: it can be read, not yet edited or copied.
            if (!m_showingStart) {
                m_showingStart = true;
                // Forgets the full text shown before. The count -2 matches no real state (-1 means
                // no block list, 0 or more is a list's size), so the first render with the whole
                // text always fills the view.
                m_shownSource.clear();
                m_shownBlockCount = -2;
                m_transcript->setPlainTextStart(*start);
            }
            m_edit->setEnabled(false);
            m_copy->setEnabled(false);
            showPage(m_viewer);
            return;
        }
        if (m_showingStart) {
            // The text never came whole: its start goes with it.
            m_showingStart = false;
            // m_shownBlockCount is still -2 here, so a text that arrives later is filled in as
            // new.
            m_transcript->setPlainText(QString());
        }
        showPage(m_empty);
        return;
    }
    if (mode == Mode::viewing) {
        m_showingStart = false;
        // Undoes the disabling done while only the start was in.
        m_edit->setEnabled(true);
        m_copy->setEnabled(true);
        m_copy->setText(m_model->copied() ? QStringLiteral("Copied") : QStringLiteral("Copy"));
        // Viewing mode means that sourceText has a value, which in turn needs m_page->source, so
        // both may be dereferenced here.
        const QString text = *m_model->sourceText();
        const auto &blocks = m_page->source->transcriptBlocks;
        const qsizetype blockCount = blocks ? blocks->size() : -1;
        // The page changes often while it loads; a transcript of megabytes is compared only
        // when it is not the very text shown.
        if (blockCount != m_shownBlockCount || (!text.isSharedWith(m_shownSource) && text != m_shownSource)) {
            m_shownSource = text;
            m_shownBlockCount = blockCount;
            // An empty block list is shown as plain text, like a missing one.
            if (blocks && !blocks->isEmpty())
                m_transcript->setBlocks(*blocks);
            else
                m_transcript->setPlainText(text);
        }
        showPage(m_viewer);
        return;
    }
    // setPlainText drops the cursor position and the undo history, so it runs only when the field
    // and the draft differ, as after Edit. The blocker keeps the fill from coming back as typing
    // through textChanged.
    if (m_text->toPlainText() != m_model->draft()) {
        const QSignalBlocker block(m_text);
        m_text->setPlainText(m_model->draft());
    }
    const bool saving = mode == Mode::saving;
    // While a save runs neither the text nor Cancel responds, so the field keeps the text that was
    // sent. If the save fails, the mode returns to editing and both work again.
    m_text->setEnabled(!saving);
    m_cancel->setEnabled(!saving);
    m_save->setText(saving ? QStringLiteral("Saving\u2026") : QStringLiteral("Save"));
    m_save->setEnabled(m_model->saveEnabled());
    // Without an error the label is hidden and takes no room above the text.
    m_error->setVisible(m_model->editError().has_value());
    m_error->setText(m_model->editError().value_or(QString()));
    showPage(m_editor);
}

} // namespace quillary
