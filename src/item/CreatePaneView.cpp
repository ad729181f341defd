/*
 * Builds two stacked pages, one for the prompt and one for the streamed result, and keeps both in
 * step with a CreatePaneModel. Input goes one way: typing reaches setPrompt and the button reaches
 * submit. State comes back by two signals: changed makes refresh choose the page and the labels
 * again, and previewChanged hands new text to showPreview. The generation itself is held by the
 * model, so the view reads the state afresh on each refresh.
 */
#include "CreatePaneView.h"

#include "CreatePane.h"

#include "app/ui/Glyph.h"
#include "app/ui/Theme.h"
#include "editor/DocumentEditor.h"
#include "editor/EditorTextView.h"
#include "item/NetworkNoteImageSource.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillary {

namespace {

// The round blue Create button with the up arrow; faint while the prompt is blank.
class CreatePaneButton : public QToolButton {
public:
    explicit CreatePaneButton(QWidget *parent) : QToolButton(parent)
    {
        setFixedSize(30, 30);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Create"));
    }

protected:
    // Replaces the tool button's own painting, so the style draws no frame or disabled look and
    // the opacity below has to show that state.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Set before anything is drawn, so the disc and the arrow fade together.
        painter.setOpacity(isEnabled() ? 1.0 : 0.4);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accent);
        painter.drawRoundedRect(rect(), 8, 8);
        // A 15-point glyph in a 30-point button leaves (30 - 15) / 2 = 7.5 on each side.
        paintGlyph(painter, Glyph::arrowUp, QRectF(7.5, 7.5, 15, 15), Qt::white);
    }
};

} // namespace

CreatePaneView::CreatePaneView(CreatePaneModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    // The pane sits on the page's dark canvas wherever it is shown.
    QPalette page = palette();
    page.setColor(QPalette::Window, Theme::canvas);
    setPalette(page);
    // A plain child widget does not paint its Window colour unless it is told to fill itself.
    setAutoFillBackground(true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);

    auto *idle = new QWidget(m_pages);
    auto *idleColumn = new QVBoxLayout(idle);
    idleColumn->setContentsMargins(0, 0, 0, 0);
    idleColumn->setSpacing(0);
    auto *box = new QFrame(idle);
    box->setObjectName(QStringLiteral("createPromptBox"));
    // The rule names the box by its object name, so the border is not inherited by frames inside
    // it, such as the prompt field.
    box->setStyleSheet(QStringLiteral("#createPromptBox{border:1px solid #232017;border-radius:12px;}"));
    auto *boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(16, 16, 16, 16);
    boxColumn->setSpacing(12);
    m_prompt = new QPlainTextEdit(box);
    m_prompt->setFrameShape(QFrame::NoFrame);
    m_prompt->setFont(Theme::displayFont(16));
    m_prompt->setPlaceholderText(QStringLiteral("What would you like to Create?"));
    m_prompt->setStyleSheet(QStringLiteral("QPlainTextEdit{background:transparent;color:#FFF8E3;}"));
    QPalette field = m_prompt->palette();
    field.setColor(QPalette::PlaceholderText, Theme::muted);
    m_prompt->setPalette(field);
    // Measured after the font is set, so the limits follow the display font: with a line spacing
    // of 20 the field may be 68 to 208 high.
    const int line = QFontMetrics(m_prompt->font()).lineSpacing();
    m_prompt->setMinimumHeight(line * 3 + 8);
    m_prompt->setMaximumHeight(line * 10 + 8);
    boxColumn->addWidget(m_prompt);
    auto *buttonRow = new QHBoxLayout();
    buttonRow->addStretch(1);
    m_create = new CreatePaneButton(box);
    buttonRow->addWidget(m_create);
    boxColumn->addLayout(buttonRow);
    idleColumn->addWidget(box);
    m_notice = new QLabel(idle);
    m_notice->setWordWrap(true);
    m_notice->setFont(Theme::displayFont(13));
    m_notice->setStyleSheet(QStringLiteral("color:#9A9485;padding-top:14px;"));
    idleColumn->addWidget(m_notice);
    idleColumn->addStretch(1);
    // The order of the addWidget calls matters: this page gets index 0 and the stream page index
    // 1, the numbers refresh uses.
    m_pages->addWidget(idle);

    m_streamPage = new QWidget(m_pages);
    auto *streamColumn = new QVBoxLayout(m_streamPage);
    streamColumn->setContentsMargins(0, 8, 0, 0);
    streamColumn->setSpacing(0);
    m_dateline = new QLabel(m_streamPage);
    m_dateline->setFont(Theme::textFont(11));
    m_dateline->setStyleSheet(QStringLiteral("color:#9A9485;"));
    streamColumn->addWidget(m_dateline);
    streamColumn->addSpacing(12);
    auto *rule = new QFrame(m_streamPage);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background:#232017;"));
    streamColumn->addWidget(rule);
    streamColumn->addSpacing(24);
    m_reading = new QLabel(QStringLiteral("Reading your material\u2026"), m_streamPage);
    m_reading->setFont(Theme::displayFont(14));
    m_reading->setStyleSheet(QStringLiteral("color:#9A9485;"));
    streamColumn->addWidget(m_reading);
    DocumentEditor::Inputs inputs;
    inputs.editable = false;
    inputs.maxContentWidth = 832;
    // The preview is read-only and gets no store, so saving and flushing do nothing.
    inputs.onSave = [](const QString &) {};
    inputs.onFlush = [](const QString &, bool) {};
    // Starts from what the model already holds, so a view made halfway through a generation has
    // the earlier text without waiting for the next previewChanged.
    inputs.revision = m_model->state().previewRevision;
    inputs.initial = m_model->state().preview;
    DocumentEditor::Services services;
    services.store = std::shared_ptr<EditorDocumentStore>();
    services.images = processNoteImageSource();
    m_preview = new DocumentEditor(std::move(inputs), m_streamPage, services);
    streamColumn->addWidget(m_preview, 1);
    m_pages->addWidget(m_streamPage);

    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this]() { m_model->setPrompt(m_prompt->toPlainText()); });
    connect(m_create, &QToolButton::clicked, m_model, &CreatePaneModel::submit);
    connect(m_model, &CreatePaneModel::changed, this, &CreatePaneView::refresh);
    connect(m_model, &CreatePaneModel::previewChanged, this, &CreatePaneView::showPreview);
    // The prompt is copied into the field here and not in refresh, because setPlainText resets the
    // caret and the undo history. The textChanged connection already exists, so the text also
    // passes back through setPrompt.
    m_prompt->setPlainText(m_model->state().prompt);
    // The signals tell only of later changes, so the present state is applied by hand once.
    refresh();
    m_prompt->setFocus();
}

CreatePaneView::~CreatePaneView()
{
    // Runs while the preview still exists: child widgets are deleted by the QWidget destructor,
    // after this body.
    m_preview->dismantle();
}

void CreatePaneView::refresh()
{
    const CreatePaneState &state = m_model->state();
    const bool idle = state.phase == CreatePaneState::Phase::idle;
    // Each phase other than idle shows the stream page, so a finished document stays on the page
    // it streamed into.
    m_pages->setCurrentIndex(idle ? 0 : 1);
    m_create->setEnabled(m_model->canSubmit());
    m_notice->setVisible(idle && state.notice.has_value());
    m_notice->setText(state.notice.value_or(QString()));
    m_dateline->setText(state.phase == CreatePaneState::Phase::done ? QStringLiteral("Created") : QStringLiteral("Creating\u2026"));
    m_reading->setVisible(state.preview.isEmpty());
    m_preview->setVisible(!state.preview.isEmpty());
}

// Takes the text from the signal and swaps the "Reading your material…" line for the editor as
// soon as the text is not empty, without waiting for refresh.
void CreatePaneView::showPreview(const QString &preview, int revision)
{
    m_preview->update(preview, revision, 0);
    m_reading->setVisible(preview.isEmpty());
    m_preview->setVisible(!preview.isEmpty());
}

} // namespace quillary
