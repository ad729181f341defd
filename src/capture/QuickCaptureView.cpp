/*
 * Draws the quick-capture card and turns typing, clicks and drops into calls on a
 * QuickCaptureModel. The constructor builds the widgets once; sync() then runs on the model's
 * changed signal, copies its state into them and rebuilds the rows of recents. Input travels the
 * other way: edits go to setText(), buttons to a model, host or callback call, and drops are
 * sorted into files and text for receiveDrop(). While sync() writes the field, m_syncing keeps
 * that text from going back as an edit. Wrapped labels get fixed heights at the end, before the
 * card resizes itself.
 */
#include "QuickCaptureView.h"

#include "CaptureStyle.h"

#include "app/ui/Glyph.h"
#include "app/ui/Theme.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillary {

using CaptureStyle::css;

namespace {

// Starts from the glyph's current palette so that only the WindowText role changes and the other
// roles keep their colours.
void tintGlyph(GlyphView *glyph, const QColor &color)
{
    QPalette palette = glyph->palette();
    palette.setColor(QPalette::WindowText, color);
    glyph->setPalette(palette);
}

// A pill: the primary button's label on its blue rounded rectangle.
QPushButton *pill(const QString &title, qreal size, int padY, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setFont(Theme::displayFont(size, MDFontWeight::medium));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 10px;"
                                         " padding: %2px 12px; } QPushButton:disabled { color: rgba(255, 255, 255, 128); }")
                              .arg(css(Theme::accent))
                              .arg(padY));
    // Room for the padded title; the style sheet's padding is not part of the size hint.
    const int text = std::max(button->fontMetrics().horizontalAdvance(title), button->fontMetrics().horizontalAdvance(QStringLiteral("Saving…")));
    // The 24 is the style sheet's 12 px of padding on both sides. A text 30 px wide gives 58,
    // while one of 10 px gives 38 and is raised to 44.
    button->setMinimumWidth(std::max(44, text + 24 + 4));
    return button;
}

// A compact icon-and-label action of the panel; cream on a filled background under the pointer.
class QuickActionButton : public QPushButton {
public:
    // The button itself has no text or icon of its own: the glyph, label and detail are child
    // widgets in a layout. That is why the accessible name is set by hand here.
    QuickActionButton(Glyph icon, const QString &label, const QString &help, QWidget *parent)
        : QPushButton(parent)
        , m_label(label)
    {
        setToolTip(help);
        setAccessibleDescription(help);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        // Without this attribute the button gets no HoverEnter and HoverLeave events, which
        // event() relies on for its colours.
        setAttribute(Qt::WA_Hover);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(6, 5, 6, 5);
        layout->setSpacing(5);
        m_icon = new GlyphView(icon, 14, this);
        m_title = CaptureStyle::label(label, Theme::displayFont(12, MDFontWeight::medium), Theme::muted, this);
        QFont detailFont = Theme::displayFont(11);
        detailFont.setStyleHint(QFont::Monospace);
        m_detail = CaptureStyle::label(QString(), detailFont, Theme::muted, this);
        for (QWidget *w : {static_cast<QWidget *>(m_icon), static_cast<QWidget *>(m_title), static_cast<QWidget *>(m_detail)}) {
            // The children let the mouse through, so a click on the glyph or the text still lands
            // on the button.
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
            layout->addWidget(w);
        }
        m_detail->hide();
        // Sets the resting colours. It has to come after the three children are created, because
        // it recolours them all.
        setHovering(false);
    }

    // Without a detail the label is hidden and takes no room in the layout. With one, it is also
    // added to the accessible name: "Record" with the detail "12 min" is announced as "Record, 12
    // min".
    void setDetail(const std::optional<QString> &detail)
    {
        m_detail->setVisible(detail.has_value());
        m_detail->setText(detail.value_or(QString()));
        setAccessibleName(detail ? m_label + QStringLiteral(", ") + *detail : m_label);
    }

    // QPushButton would compute its hint from its own text and icon, which are empty here, so the
    // hint comes from the layout of the children. The overflow test in sync() depends on this
    // width.
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    // The event still goes on to QPushButton, which needs it for its own hover and click handling.
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) {
            setHovering(e->type() == QEvent::HoverEnter);
        }
        return QPushButton::event(e);
    }

private:
    // Glyph, label, detail and background change together, so no part is left in the other state's
    // colour.
    void setHovering(bool on)
    {
        const QColor color = on ? Theme::ink : Theme::muted;
        tintGlyph(m_icon, color);
        CaptureStyle::setLabelColor(m_title, color);
        CaptureStyle::setLabelColor(m_detail, color);
        setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 8px; }")
                          .arg(css(on ? Theme::surface : QColor(Qt::transparent))));
    }

    QString m_label;
    GlyphView *m_icon;
    QLabel *m_title;
    QLabel *m_detail;
};

// One recent capture: kind icon, title, status; clickable once the service has the item,
// with a Retry button for a failed link or file.
class QuickCaptureRecentRow : public QWidget {
public:
    // The row is a fixed picture of one status: nothing updates it later, and syncRecents()
    // replaces it with a new row instead. Whether it opens its item is settled here as well.
    QuickCaptureRecentRow(QString title, QuickCaptureRecent::Kind kind, QuickCaptureStatus status, bool canRetry,
                          std::function<void()> open, std::function<void()> retry, QWidget *parent)
        : QWidget(parent)
        , m_opens(status.opensItem())
        , m_open(std::move(open))
    {
        setAttribute(Qt::WA_Hover);
        // A QWidget subclass paints the background from its style sheet only with this attribute
        // set. The object name below lets the rule match this row and not its children.
        setAttribute(Qt::WA_StyledBackground);
        setObjectName(QStringLiteral("quickCaptureRecentRow"));
        auto *outer = new QHBoxLayout(this);
        outer->setContentsMargins(16, 6, 16, 6);
        outer->setSpacing(8);
        const Glyph icon = kind == QuickCaptureRecent::Kind::link ? Glyph::linkChain
                         : kind == QuickCaptureRecent::Kind::note ? Glyph::penSquare
                                                                   : Glyph::fileText;
        auto *glyph = new GlyphView(icon, 13, this);
        tintGlyph(glyph, Theme::muted);
        m_title = CaptureStyle::label(QString(), Theme::displayFont(13), Theme::ink, this);
        // With the Ignored policy a long title does not widen the card. The label takes the width
        // that is left, and resizeEvent() cuts the text to fit it.
        m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_fullTitle = std::move(title);
        // Both kinds of failure are written in the stronger ink colour; the other statuses stay
        // muted.
        const bool cream = status.kind == QuickCaptureStatus::Kind::failed
                        || status.kind == QuickCaptureStatus::Kind::transcriptionFailed;
        auto *statusLabel = CaptureStyle::label(status.text(), Theme::displayFont(12), cream ? Theme::ink : Theme::muted, this);
        outer->addWidget(glyph);
        outer->addWidget(m_title, 1);
        outer->addSpacing(8);
        outer->addWidget(statusLabel);
        // Retry and opening do not meet in one row: the caller allows a retry only for a failed
        // status, and opensItem() is false for that.
        if (canRetry) {
            auto *button = CaptureStyle::flatButton(QStringLiteral("Retry"), Theme::displayFont(12, MDFontWeight::medium),
                                                    Theme::accentBright, this);
            button->setAccessibleName(QStringLiteral("Retry ") + m_fullTitle);
            QObject::connect(button, &QPushButton::clicked, this, std::move(retry));
            outer->addWidget(button);
        }
        // Uses the full title, since the visible one may be shortened.
        setAccessibleName(m_fullTitle + QStringLiteral(", ") + status.text());
        setAccessibleDescription(m_opens ? QStringLiteral("Opens in Quillary") : QString());
        if (m_opens) {
            setCursor(Qt::PointingHandCursor);
        }
        paintHover(false);
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) {
            paintHover(e->type() == QEvent::HoverEnter);
        }
        return QWidget::event(e);
    }
    // Counts as a click only if the pointer is still inside the row on release, so dragging off
    // the row cancels it.
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (m_opens && rect().contains(e->position().toPoint()) && m_open) {
            m_open();
        }
        QWidget::mouseReleaseEvent(e);
    }
    // The title label starts out empty and gets its text here, cut to the current width. Starting
    // from m_fullTitle each time brings the hidden part back when the row grows. At least 40 px
    // are assumed, so a label without a proper width yet still gets some text.
    void resizeEvent(QResizeEvent *e) override
    {
        QWidget::resizeEvent(e);
        m_title->setText(m_title->fontMetrics().elidedText(m_fullTitle, Qt::ElideRight, std::max(40, m_title->width())));
    }

private:
    // The hover fill only for rows that open their item; 6 px outside the fill on each side.
    void paintHover(bool hovering)
    {
        setStyleSheet(QStringLiteral("#quickCaptureRecentRow { background: %1; border-radius: 10px; margin: 0px 6px; }")
                          .arg(css(hovering && m_opens ? Theme::surface : QColor(Qt::transparent))));
    }

    bool m_opens;
    std::function<void()> m_open;
    QLabel *m_title;
    QString m_fullTitle;
};

// A wrapped label of a known width, sized for its text up front: the card's height then
// follows from plain size hints.
void fitWrapped(QLabel *label, int width)
{
    QSizePolicy policy = label->sizePolicy();
    policy.setHeightForWidth(false);
    label->setSizePolicy(policy);
    const int margins = label->contentsMargins().left() + label->contentsMargins().right();
    const QRect text = label->fontMetrics().boundingRect(QRect(0, 0, width - margins, 10000), Qt::TextWordWrap, label->text());
    label->setFixedSize(width, text.height() + label->contentsMargins().top() + label->contentsMargins().bottom());
}

} // namespace

// The order matters: build() creates the widgets that the two connected handlers and sync() use.
// The final sync() shows the model's present state without waiting for its first change signal.
QuickCaptureView::QuickCaptureView(QuickCaptureModel *model, std::function<void()> close, std::function<void()> pickFiles,
                                   QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_close(std::move(close))
    , m_pickFiles(std::move(pickFiles))
{
    setObjectName(QStringLiteral("QuickCaptureView"));
    setAccessibleName(QStringLiteral("Save to Quillary"));
    setAcceptDrops(true);
    setFixedWidth(kWidth);
    build();
    connect(model, &QuickCaptureModel::changed, this, &QuickCaptureView::sync);
    connect(model, &QuickCaptureModel::focusRequested, this, [this] { m_field->setFocus(Qt::ActiveWindowFocusReason); });
    sync();
}

// Called once, from the constructor. It creates the signed-in and signed-out parts side by side,
// and sync() decides which of them is visible.
void QuickCaptureView::build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout();
    header->setContentsMargins(16, 14, 16, 10);
    header->setSpacing(8);
    auto *mark = new GlyphView(Glyph::penSquare, 15, this);
    tintGlyph(mark, Theme::ink);
    header->addWidget(mark);
    header->addWidget(CaptureStyle::label(QStringLiteral("Quillary"), Theme::displayFont(14, MDFontWeight::medium), Theme::ink, this));
    header->addStretch(1);
    layout->addLayout(header);

    // Signed in: composer, suggestion, recents.
    m_signedIn = new QWidget(this);
    auto *signedIn = new QVBoxLayout(m_signedIn);
    signedIn->setContentsMargins(0, 0, 0, 0);
    signedIn->setSpacing(0);

    auto *composer = new QVBoxLayout();
    composer->setContentsMargins(16, 0, 16, 14);
    composer->setSpacing(10);
    m_fieldBox = new QWidget(m_signedIn);
    m_fieldBox->setObjectName(QStringLiteral("quickCaptureFieldBox"));
    m_fieldBox->setAttribute(Qt::WA_StyledBackground);
    m_fieldBox->setFixedHeight(76);
    auto *fieldLayout = new QGridLayout(m_fieldBox);
    // The 1 px margin keeps the field inside the border that the box draws around itself.
    fieldLayout->setContentsMargins(1, 1, 1, 1);
    m_field = new QPlainTextEdit(m_fieldBox);
    m_field->setObjectName(QStringLiteral("quickCaptureField"));
    m_field->setFont(Theme::displayFont(14));
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setAccessibleName(QStringLiteral("Link, note or file"));
    m_field->setAccessibleDescription(QStringLiteral("Control Return saves."));
    m_field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; border: none; padding: 4px 3px; }")
                               .arg(css(Theme::ink)));
    // Focus changes of the field reach eventFilter(), which redraws the border of the surrounding
    // box.
    m_field->installEventFilter(this);
    // Drags over the field are left to the view, whose own handlers separate files from text; the
    // editor would insert dropped text at the cursor.
    m_field->setAcceptDrops(false);
    // Only edits by the user are passed on. Text that sync() puts into the field came from the
    // model in the first place.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_syncing && m_model) {
            m_model->setText(m_field->toPlainText());
        }
    });
    m_fieldPlaceholder = CaptureStyle::label(QStringLiteral("Paste a link, drop a file, or write a note"), Theme::displayFont(14),
                                             Theme::muted, m_fieldBox);
    m_fieldPlaceholder->setContentsMargins(11, 7, 11, 0);
    // The placeholder lies over the field in the same grid cell, so clicks have to pass through it
    // to reach the editor.
    m_fieldPlaceholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    fieldLayout->addWidget(m_field, 0, 0);
    fieldLayout->addWidget(m_fieldPlaceholder, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    composer->addWidget(m_fieldBox);

    m_noticeRow = new QWidget(m_signedIn);
    auto *noticeLayout = new QHBoxLayout(m_noticeRow);
    noticeLayout->setContentsMargins(0, 0, 0, 0);
    noticeLayout->setSpacing(6);
    m_noticeCheck = new GlyphView(Glyph::check, 12, m_noticeRow);
    tintGlyph(m_noticeCheck, Theme::muted);
    m_noticeText = CaptureStyle::label(QString(), Theme::displayFont(12), Theme::muted, m_noticeRow);
    m_noticeText->setWordWrap(true);
    noticeLayout->addWidget(m_noticeCheck, 0, Qt::AlignTop);
    noticeLayout->addWidget(m_noticeText, 1);
    composer->addWidget(m_noticeRow);

    auto *actions = new QHBoxLayout();
    actions->setSpacing(6);
    m_save = pill(QStringLiteral("Save"), 13, 6, m_signedIn);
    m_save->setObjectName(QStringLiteral("quickCaptureSave"));
    m_save->setMinimumWidth(44);
    m_save->setAccessibleDescription(QStringLiteral("Control Return"));
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (m_model) {
            m_model->submit();
        }
    });
    actions->addWidget(m_save);
    auto *hint = CaptureStyle::label(QStringLiteral("Ctrl ↩"), Theme::textFont(11), Theme::muted, m_signedIn);
    hint->setContentsMargins(2, 0, 0, 0);
    actions->addWidget(hint);
    actions->addStretch(1);
    auto *note = new QuickActionButton(Glyph::penSquare, QStringLiteral("Note"),
                                       QStringLiteral("Save the text as a note, or start a new note"), m_signedIn);
    connect(note, &QPushButton::clicked, this, [this] {
        if (m_model) {
            m_model->writeNote();
        }
    });
    auto *record = new QuickActionButton(Glyph::mic, QStringLiteral("Record"), QStringLiteral("Open Record in Quillary"), m_signedIn);
    connect(record, &QPushButton::clicked, this, [this] {
        if (m_model) {
            m_model->record();
        }
    });
    m_recordAction = record;
    auto *file = new QuickActionButton(Glyph::fileText, QStringLiteral("File"), QStringLiteral("Choose files to save"), m_signedIn);
    connect(file, &QPushButton::clicked, this, [this] {
        if (m_pickFiles) {
            m_pickFiles();
        }
    });
    // The three actions share one container so that sync() can move them between the two lines as
    // a unit.
    m_quickActions = new QWidget(m_signedIn);
    auto *quick = new QHBoxLayout(m_quickActions);
    quick->setContentsMargins(0, 0, 0, 0);
    quick->setSpacing(6);
    // Adopts the buttons into the container and fixes their size, so a tight row cannot squeeze
    // them.
    for (QWidget *button : {static_cast<QWidget *>(note), static_cast<QWidget *>(record), static_cast<QWidget *>(file)}) {
        button->setParent(m_quickActions);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        quick->addWidget(button);
    }
    actions->addWidget(m_quickActions);
    composer->addLayout(actions);
    // The actions never shrink: when Record's minutes make the row too wide for the card
    // they move to a line of their own, right-aligned.
    m_actionsOverflow = new QHBoxLayout();
    m_actionsOverflow->addStretch(1);
    composer->addLayout(m_actionsOverflow);
    m_actionsRow = actions;
    signedIn->addLayout(composer);

    m_suggestion = new QWidget(m_signedIn);
    auto *suggestionOuter = new QVBoxLayout(m_suggestion);
    suggestionOuter->setContentsMargins(16, 0, 16, 14);
    auto *suggestionBox = new QWidget(m_suggestion);
    suggestionBox->setObjectName(QStringLiteral("loginSuggestion"));
    suggestionBox->setAttribute(Qt::WA_StyledBackground);
    suggestionBox->setStyleSheet(QStringLiteral("#loginSuggestion { background: %1; border: 1px solid %2; border-radius: 10px; }")
                                     .arg(css(Theme::surface), css(Theme::line)));
    auto *suggestion = new QVBoxLayout(suggestionBox);
    suggestion->setContentsMargins(12, 12, 12, 12);
    suggestion->setSpacing(10);
    m_question = CaptureStyle::label(QStringLiteral("Open Quillary at login so quick capture is always in your system tray?"),
                                         Theme::displayFont(13), Theme::ink, suggestionBox);
    m_question->setWordWrap(true);
    suggestion->addWidget(m_question);
    auto *answers = new QHBoxLayout();
    answers->setSpacing(12);
    auto *turnOn = pill(QStringLiteral("Turn on"), 12, 5, suggestionBox);
    connect(turnOn, &QPushButton::clicked, this, [this] {
        if (m_model) {
            m_model->setOpenAtLogin(true);
        }
    });
    auto *notNow = CaptureStyle::flatButton(QStringLiteral("Not now"), Theme::displayFont(12, MDFontWeight::medium), Theme::muted,
                                            suggestionBox);
    // Records the answer first and then has the model read the login state again.
    connect(notNow, &QPushButton::clicked, this, [this] {
        if (m_model) {
            m_model->answerLoginSuggestion();
            m_model->refreshLoginState();
        }
    });
    answers->addWidget(turnOn);
    answers->addWidget(notNow);
    answers->addStretch(1);
    suggestion->addLayout(answers);
    suggestionOuter->addWidget(suggestionBox);
    signedIn->addWidget(m_suggestion);
    m_loginError = CaptureStyle::label(QString(), Theme::displayFont(12), Theme::ink, m_signedIn);
    m_loginError->setWordWrap(true);
    // The label carries its own margins, and fitWrapped() subtracts them; it is therefore given
    // the full card width in sync().
    m_loginError->setContentsMargins(16, 0, 16, 14);
    signedIn->addWidget(m_loginError);

    m_recentsBox = new QWidget(m_signedIn);
    auto *recents = new QVBoxLayout(m_recentsBox);
    recents->setContentsMargins(0, 0, 0, 8);
    recents->setSpacing(2);
    recents->addWidget(CaptureStyle::rule(Theme::line, m_recentsBox));
    recents->addSpacing(10);
    auto *heading = CaptureStyle::label(QStringLiteral("Recent"), Theme::displayFont(13, MDFontWeight::medium), Theme::muted, m_recentsBox);
    heading->setContentsMargins(16, 0, 16, 4);
    recents->addWidget(heading);
    // Stays empty here; syncRecents() fills and clears this inner layout, leaving the rule and the
    // heading above it alone.
    m_recentRows = new QVBoxLayout();
    m_recentRows->setSpacing(2);
    recents->addLayout(m_recentRows);
    signedIn->addWidget(m_recentsBox);
    layout->addWidget(m_signedIn);

    m_signedOut = new QWidget(this);
    auto *signedOut = new QVBoxLayout(m_signedOut);
    signedOut->setContentsMargins(16, 0, 16, 16);
    signedOut->setSpacing(12);
    signedOut->addWidget(CaptureStyle::label(QStringLiteral("Sign in to Quillary to save"), Theme::displayFont(14), Theme::ink, m_signedOut));
    auto *open = pill(QStringLiteral("Open Quillary"), 13, 6, m_signedOut);
    connect(open, &QPushButton::clicked, this, [this] {
        // The host is looked up at the time of the click and may be missing, in which case the
        // button does nothing.
        if (m_model && m_model->host()) {
            m_model->host()->openMainWindow();
        }
    });
    signedOut->addWidget(open, 0, Qt::AlignLeft);
    layout->addWidget(m_signedOut);

    layout->addWidget(CaptureStyle::rule(Theme::line, this));
    auto *footer = new QHBoxLayout();
    footer->setContentsMargins(16, 10, 16, 10);
    auto *openApp = CaptureStyle::flatButton(QStringLiteral("Open Quillary"), Theme::displayFont(12, MDFontWeight::medium), Theme::muted, this);
    connect(openApp, &QPushButton::clicked, this, [this] {
        if (m_model && m_model->host()) {
            m_model->host()->openMainWindow();
        }
    });
    m_settings = CaptureStyle::flatButton(QStringLiteral("Settings"), Theme::displayFont(12, MDFontWeight::medium), Theme::muted, this);
    connect(m_settings, &QPushButton::clicked, this, [this] {
        if (m_model && m_model->host()) {
            m_model->host()->openSettings();
        }
    });
    footer->addWidget(openApp);
    footer->addStretch(1);
    footer->addWidget(m_settings);
    layout->addLayout(footer);
}

// The border is brighter while the field has focus or a drag is over the card. Each change of
// either condition has to call this, as the style sheet does not follow them by itself.
void QuickCaptureView::setFieldBorder()
{
    const bool active = m_dropTargeted || m_field->hasFocus();
    m_fieldBox->setStyleSheet(QStringLiteral("#quickCaptureFieldBox { background: %1; border: 1px solid %2; border-radius: 10px; }")
                                  .arg(css(Theme::surface), css(active ? Theme::faint : Theme::line)));
}

void QuickCaptureView::sync()
{
    if (!m_model) {
        return;
    }
    const QuickCaptureModel &m = *m_model;
    // Set before the field is touched, because setPlainText() emits textChanged at once.
    m_syncing = true;
    const bool signedIn = m.signedIn();
    m_signedIn->setVisible(signedIn);
    m_signedOut->setVisible(!signedIn);
    m_settings->setVisible(signedIn);
    // Text is replaced only when it differs. While the user types, field and model agree, so the
    // cursor and the undo history are left alone; after a real replacement the cursor goes to the
    // end.
    if (m_field->toPlainText() != m.text()) {
        m_field->setPlainText(m.text());
        m_field->moveCursor(QTextCursor::End);
    }
    m_fieldPlaceholder->setVisible(m.text().isEmpty());
    setFieldBorder();
    const auto &notice = m.notice();
    m_noticeRow->setVisible(notice.has_value());
    if (notice) {
        m_noticeCheck->setVisible(notice->tone == QuickCaptureModel::Notice::Tone::done);
        m_noticeText->setText(notice->text);
        CaptureStyle::setLabelColor(m_noticeText, notice->tone == QuickCaptureModel::Notice::Tone::problem ? Theme::ink : Theme::muted);
    }
    m_save->setText(m.busy() ? QStringLiteral("Saving…") : QStringLiteral("Save"));
    m_save->setEnabled(m.canSubmit());
    // The cast holds because build() stores the Record action, a QuickActionButton, in this
    // member.
    static_cast<QuickActionButton *>(m_recordAction)->setDetail(m.recordDetail(QDateTime::currentDateTimeUtc()));
    // Measured now: a label just shown has not reached the layouts' cached hints yet.
    m_recordAction->layout()->invalidate();
    m_recordAction->updateGeometry();
    m_quickActions->layout()->invalidate();
    // The 32 is the composer's left and right margin of 16 each. With the Save button's minimum of
    // 44 set in build(), the actions may be up to kWidth - 136 wide before they overflow.
    const int room = kWidth - 32 - m_save->minimumWidth() - 60;
    const bool overflow = m_quickActions->sizeHint().width() > room;
    QBoxLayout *target = overflow ? m_actionsOverflow : m_actionsRow;
    // The container moves only when it is not already on the right line. Both lines have a stretch
    // before the end, so adding it last keeps it right-aligned in either.
    if (target->indexOf(m_quickActions) < 0) {
        static_cast<QBoxLayout *>(overflow ? m_actionsRow : m_actionsOverflow)->removeWidget(m_quickActions);
        target->addWidget(m_quickActions);
    }
    m_suggestion->setVisible(m.loginSuggestionVisible());
    m_loginError->setVisible(m.loginError().has_value());
    m_loginError->setText(m.loginError().value_or(QString()));
    m_recentsBox->setVisible(!m.recents().isEmpty());
    syncRecents();
    m_syncing = false;
    // Has to follow the setText() calls above, as the heights are measured from the current text.
    // The notice loses 32 px to the composer's margins and 18 to the 12 px check and 6 px spacing.
    // The question loses the same 32 and another 26, for the box's 12 px margins and 1 px borders.
    fitWrapped(m_noticeText, kWidth - 32 - 18);
    fitWrapped(m_question, kWidth - 32 - 26);
    fitWrapped(m_loginError, kWidth);
    // Drops the cached size hints so that adjustSize() sees the new label heights and rows. The
    // width is fixed, so only the height of the card changes.
    layout()->invalidate();
    adjustSize();
}

// Rebuilds all rows instead of matching old ones to new, which also brings order, titles and
// statuses up to date in one go.
void QuickCaptureView::syncRecents()
{
    QLayoutItem *item;
    while ((item = m_recentRows->takeAt(0)) != nullptr) {
        if (QWidget *w = item->widget()) {
            w->hide();
            // The row is hidden now but deleted later: a click on its Retry button may be what led
            // to this sync, and its handler would still be running. The layout item has no such
            // tie and is deleted directly.
            w->deleteLater();
        }
        delete item;
    }
    // One time for all rows, so their statuses are judged at the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QuickCaptureRecent &recent : m_model->recents()) {
        const QuickCaptureStatus status = m_model->status(recent, now);
        // Matches the conditions in the model's retry(), so the button is not offered where the
        // call would return without doing anything.
        const bool canRetry = recent.kind != QuickCaptureRecent::Kind::note && status.kind == QuickCaptureStatus::Kind::failed;
        // The callbacks hold a guarded pointer and their own copy of the recent. They stay valid
        // if the model is destroyed or its list changes while the row exists.
        QPointer<QuickCaptureModel> model = m_model;
        auto *row = new QuickCaptureRecentRow(
            m_model->displayTitle(recent), recent.kind, status, canRetry,
            [model, recent] {
                if (model) {
                    model->openRecent(recent);
                }
            },
            [model, recent] {
                if (model) {
                    model->retry(recent);
                }
            },
            m_recentsBox);
        m_recentRows->addWidget(row);
    }
}

// Paints the rounded card itself, in place of a style sheet background. Corners outside the path
// are not painted here.
void QuickCaptureView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // Half a pixel of inset puts the centre of the 1 px outline on pixel centres, so the line
    // stays sharp and is not clipped at the widget's edge.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    painter.fillPath(card, Theme::canvas);
    painter.setPen(QPen(Theme::lineStrong, 1));
    painter.drawPath(card);
}

// Only watches: the event is passed on in each case, so the field still handles its own focus.
bool QuickCaptureView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        setFieldBorder();
    }
    return QWidget::eventFilter(watched, event);
}

// A drag with neither URLs nor text is not accepted and leaves the border as it was.
void QuickCaptureView::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) {
        m_dropTargeted = true;
        setFieldBorder();
        event->acceptProposedAction();
    }
}

void QuickCaptureView::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_dropTargeted = false;
    setFieldBorder();
    QWidget::dragLeaveEvent(event);
}

void QuickCaptureView::dropEvent(QDropEvent *event)
{
    // A drop is not followed by a leave event, so the highlight has to be cleared here too.
    m_dropTargeted = false;
    setFieldBorder();
    event->acceptProposedAction();
    // File URLs first; web links and plain text become lines of one text.
    QList<QUrl> files;
    QStringList texts;
    for (const QUrl &url : event->mimeData()->urls()) {
        // Local files are kept as URLs, and other valid URLs become text in encoded form, where a
        // space stays "%20". One file and two web links give one file and a text of two lines.
        if (url.isLocalFile()) {
            files.append(url);
        } else if (url.isValid()) {
            texts.append(url.toString(QUrl::FullyEncoded));
        }
    }
    // Plain text is used only when the drag has no URLs at all. Drags with URLs often carry the
    // same content as text, and file paths would otherwise be taken for a note.
    if (texts.isEmpty() && event->mimeData()->hasText() && !event->mimeData()->hasUrls()) {
        texts.append(event->mimeData()->text());
    }
    if (m_model) {
        // No text is passed as an empty optional rather than an empty string, so the model can
        // tell a drop of files alone from one with text.
        m_model->receiveDrop(files, texts.isEmpty() ? std::nullopt : std::optional<QString>(texts.join(u'\n')));
    }
}

} // namespace quillary
