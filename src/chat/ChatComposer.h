#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quillary {

class ChatGlyphButton;
class ChatModel;
class DictationEngine;

// The library chat's input: the too-long line, the box with the chips (deep research, folder,
// files, upload) over the input bar (attach, draft, web switch, send), and the scope row. It
// keeps only the draft; every action ends in one ChatModel operation or a request to the page.
class ChatComposer : public QWidget {
    Q_OBJECT
public:
    // Dictation uses the given engine, or one the composer makes on the first click of the
    // microphone (PocketSphinx on the default input device).
    explicit ChatComposer(ChatModel *chat, QWidget *parent = nullptr, DictationEngine *dictation = nullptr);

    [[nodiscard]] QPlainTextEdit *draftField() const { return m_draft; }
    [[nodiscard]] QString draft() const;
    void setDraft(const QString &text);
    [[nodiscard]] bool canSend() const;
    [[nodiscard]] QWidget *sendButton() const { return m_send; }
    [[nodiscard]] QPushButton *webSwitch() const { return m_web; }
    [[nodiscard]] QPushButton *scopeButton() const { return m_scope; }
    [[nodiscard]] ChatGlyphButton *attachButton() const { return m_attach; }
    [[nodiscard]] QLabel *tooLongLine() const { return m_tooLong; }
    [[nodiscard]] QLabel *dictationLine() const { return m_dictationLine; }
    [[nodiscard]] QAbstractButton *dictationButton() const { return m_dictate; }
    [[nodiscard]] DictationEngine *dictationEngine() const { return m_dictation; }
    // The microphone button: starts dictating into the draft, or stops.
    void toggleDictation();
    // Sends the draft, or starts a research run in research mode; nothing unless it may be sent.
    void submit();
    // Reads a chosen file and hands it to the model; a file over the attachment limit is
    // refused before it is read.
    void attachFile(const QString &path);

    // Whether the ask-scope panel is open: the attach glyph is lit while it is.
    void setScopePanelOpen(bool open);
    // How much taller than at rest the composer is above its input bar: the draft's lines past
    // the first and the lines shown over the box. A page that keeps this growth above the bar
    // keeps the bar's buttons where the pointer left them.
    [[nodiscard]] int growth() const;

Q_SIGNALS:
    void scopeButtonClicked();
    void attachClicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void rebuildChips();
    void fitDraft();
    DictationEngine *dictation();
    void stopDictation();
    void applyDictationTranscript(const QString &transcript);
    void refreshDictation();

    QPointer<ChatModel> m_chat;
    QLabel *m_tooLong = nullptr;
    QWidget *m_box = nullptr;
    QWidget *m_chips = nullptr;
    QHBoxLayout *m_chipRow = nullptr;
    ChatGlyphButton *m_attach = nullptr;
    QPlainTextEdit *m_draft = nullptr;
    QPushButton *m_web = nullptr;
    QWidget *m_send = nullptr;
    QPushButton *m_scope = nullptr;
    QPushButton *m_research = nullptr;
    QLabel *m_dictationLine = nullptr;
    QAbstractButton *m_dictate = nullptr;
    DictationEngine *m_dictation = nullptr;
    // The draft as it was when dictation started; the dictated text follows it.
    QString m_dictationBase;
    bool m_scopeOpen = false;
    QString m_chipsKey;
};

} // namespace quillary
