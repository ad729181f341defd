#pragma once

#include "QuickCaptureModel.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace quillary {

class GlyphView;

// The content of the tray's floating panel: the composer with its notice and quick actions,
// the open-at-login suggestion, the last captures with their live status, and the footer.
// It holds no capture logic: it shows QuickCaptureModel and calls its operations.
class QuickCaptureView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;

    QuickCaptureView(QuickCaptureModel *model, std::function<void()> close, std::function<void()> pickFiles,
                     QWidget *parent = nullptr);

    QPlainTextEdit *field() const { return m_field; }
    QPushButton *saveButton() const { return m_save; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void build();
    void sync();
    void syncRecents();
    void setFieldBorder();

    QPointer<QuickCaptureModel> m_model;
    std::function<void()> m_close;
    std::function<void()> m_pickFiles;
    bool m_dropTargeted = false;
    bool m_syncing = false;

    QWidget *m_signedIn = nullptr;
    QWidget *m_signedOut = nullptr;
    QWidget *m_fieldBox = nullptr;
    QPlainTextEdit *m_field = nullptr;
    QLabel *m_fieldPlaceholder = nullptr;
    QWidget *m_noticeRow = nullptr;
    GlyphView *m_noticeCheck = nullptr;
    QLabel *m_noticeText = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_recordAction = nullptr;
    QWidget *m_quickActions = nullptr;
    QBoxLayout *m_actionsRow = nullptr;
    QBoxLayout *m_actionsOverflow = nullptr;
    QWidget *m_suggestion = nullptr;
    QLabel *m_question = nullptr;
    QLabel *m_loginError = nullptr;
    QWidget *m_recentsBox = nullptr;
    QVBoxLayout *m_recentRows = nullptr;
    QPushButton *m_settings = nullptr;
};

} // namespace quillary
