#pragma once

#include "ChatModel.h"
#include "ChatPageLogic.h"

#include "app/ui/Glyph.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace quillary {

class ChatWebSourceCards;
class Dateline;
class DocumentEditor;

// The answer text: the Markdown editor, read-only and in its inline mode, framed to the height
// its text needs (the transcript scrolls, not the editor).
class ChatAnswerEditor : public QWidget {
    Q_OBJECT
public:
    ChatAnswerEditor(const QString &content, QWidget *parent = nullptr);
    ~ChatAnswerEditor() override;
    [[nodiscard]] DocumentEditor *editor() const { return m_editor; }
    // Shows this text instead; the paragraphs it shares from the start with the text shown
    // stay as they are.
    void setText(const QString &content);

private:
    DocumentEditor *m_editor = nullptr;
    int m_revision = 1;
};

// A glyph in a square button, in one colour or another while hovered or lit; the whole square
// takes the click.
class ChatGlyphButton : public QAbstractButton {
    Q_OBJECT
public:
    ChatGlyphButton(Glyph glyph, qreal glyphSize, QSize frame, QWidget *parent = nullptr);
    void setGlyph(Glyph glyph);
    void setColors(QColor normal, QColor hovered);
    // Drawn at half strength (as when disabled) while the button stays enabled, so that a
    // button that had the keyboard keeps it.
    void setDimmed(bool dimmed);
    [[nodiscard]] bool dimmed() const { return m_dimmed; }
    [[nodiscard]] Glyph glyph() const { return m_glyph; }
    [[nodiscard]] QSize sizeHint() const override { return m_frame; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Glyph m_glyph;
    qreal m_glyphSize;
    QSize m_frame;
    QColor m_normal;
    QColor m_hovered;
    bool m_dimmed = false;
};

// One file attached to a question: its kind's glyph, its name, and a save control or where it
// was saved; a remove control only while the question is not sent.
class ChatAttachmentChip : public QWidget {
    Q_OBJECT
public:
    ChatAttachmentChip(const ChatAttachment &attachment, bool removable, QWidget *parent = nullptr);
    [[nodiscard]] const ChatAttachment &attachment() const { return m_attachment; }

Q_SIGNALS:
    void saveRequested();
    void removeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ChatAttachment m_attachment;
};

// The question: its attached files over the bubble.
class ChatUserTurnView : public QWidget {
    Q_OBJECT
public:
    explicit ChatUserTurnView(const ChatModel::Turn &turn, QWidget *parent = nullptr);
    void setTurn(const ChatModel::Turn &turn);

Q_SIGNALS:
    void saveAttachmentRequested(const QString &attachmentId);

private:
    QVBoxLayout *m_column = nullptr;
    QWidget *m_chips = nullptr;
    QLabel *m_bubble = nullptr;
    QList<ChatAttachment> m_shownAttachments;
};

// An answer: the general-knowledge label, the progress row, the research head, the text as
// read-only formatted Markdown with its actions, and the cited library sources. Each part
// shows only in the state that calls for it.
class ChatAnswerTurnView : public QWidget {
    Q_OBJECT
public:
    ChatAnswerTurnView(const ChatModel::Turn &turn, ChatModel *chat, QWidget *parent = nullptr);
    ~ChatAnswerTurnView() override;
    void setTurn(const ChatModel::Turn &turn);

    [[nodiscard]] ChatAnswerEditor *editor() const { return m_editor; }
    [[nodiscard]] int revision() const { return m_revision.revision(); }
    // While a long answer streams, its completed parts, each shown once and never reloaded.
    [[nodiscard]] const QList<ChatAnswerEditor *> &frozenParts() const { return m_frozen; }
    static constexpr qsizetype kStreamChunk = 2048;
    [[nodiscard]] QWidget *actions() const { return m_actions; }
    [[nodiscard]] QWidget *sourcesRow() const { return m_sources; }
    [[nodiscard]] ChatWebSourceCards *webSources() const { return m_web; }
    [[nodiscard]] QLabel *progressLabel() const { return m_progressText; }
    [[nodiscard]] ChatGlyphButton *copyButton() const { return m_copy; }
    [[nodiscard]] ChatGlyphButton *saveButton() const { return m_save; }
    [[nodiscard]] bool saved() const { return m_saved; }

    // The view's part of saving as a note; the model's answer decides the glyph.
    void finishSave(bool saved);

Q_SIGNALS:
    void openSourceRequested(const ChatSource &source);
    void saveReportRequested(const QUuid &turnId);
    void saveWebSourceRequested(const QUuid &turnId, const ChatWebSource &source, bool chooseFolder);
    void saveAllWebSourcesRequested(const QUuid &turnId);

private:
    void rebuildSources(const QList<ChatSource> &sources);
    void updateResearch(const ChatModel::Turn &turn);
    void updateText(const ChatModel::Turn &turn);
    // Back to one editor, the first part's, which is to show the whole text; false when there
    // were no parts.
    bool mergeFrozenParts();
    void copyAnswer();
    void saveAsNote();

    ChatModel::Turn m_turn;
    QPointer<ChatModel> m_chat;
    QVBoxLayout *m_column = nullptr;
    Dateline *m_general = nullptr;
    QWidget *m_progress = nullptr;
    QLabel *m_progressText = nullptr;
    QWidget *m_research = nullptr;
    QVBoxLayout *m_researchSteps = nullptr;
    QLabel *m_researchNote = nullptr;
    QWidget *m_researchSave = nullptr;
    QLabel *m_researchSaved = nullptr;
    ChatAnswerEditor *m_editor = nullptr;
    chatpage::AnswerRevision m_revision;
    QList<ChatAnswerEditor *> m_frozen;
    qsizetype m_frozenEnd = 0;
    QWidget *m_actions = nullptr;
    ChatGlyphButton *m_copy = nullptr;
    ChatGlyphButton *m_save = nullptr;
    QWidget *m_sources = nullptr;
    ChatWebSourceCards *m_web = nullptr;
    QList<ChatSource> m_shownSources;
    bool m_copied = false;
    bool m_saved = false;
    bool m_saving = false;
};

} // namespace quillary
