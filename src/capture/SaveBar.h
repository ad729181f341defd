#pragma once

#include "SaveBarModel.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quillary {

class Clock;
class GlyphView;
class QuillarySwitch;
class TypingPlaceholder;

// The home page's save bar: the link field or the file row, the list of links and files with
// its count and summary, the mode tabs, the folder popover, Adapt and Save. A view over
// SaveBarModel; it starts from the model's initial state each time the page makes it.
class SaveBar : public QWidget {
    Q_OBJECT
public:
    // sender: the service calls (tests and benchmarks); the model's API client when null.
    SaveBar(AppModel *model, Clock &clock, std::shared_ptr<SaveBarSender> sender = {}, QWidget *parent = nullptr);
    ~SaveBar() override;

    SaveBarModel &state() { return *m_state; }
    QLineEdit *linkField() const { return m_urlField; }
    QPushButton *saveButton() const { return m_saveButton; }
    // The rows of the list, drawn as one widget.
    QWidget *rowsView() const { return m_rowsView; }
    // The folder popover, made when first opened.
    QWidget *folderPopover() const { return m_popover; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool event(QEvent *event) override;

private:
    void build();
    void sync();
    void showHint();
    void followWatching();
    void syncRows();
    void syncPopover();
    void chooseFiles();
    void onCommand(const QString &name, const QVariantMap &userInfo);
    void setBoxFocused(bool focused);

    SaveBarModel *m_state;
    TypingPlaceholder *m_placeholder;
    bool m_syncing = false;

    QFrame *m_box = nullptr;
    QLineEdit *m_urlField = nullptr;
    QWidget *m_fileRow = nullptr;
    QPushButton *m_chooseButton = nullptr;
    QLabel *m_fileName = nullptr;
    QPushButton *m_clearFile = nullptr;
    QLabel *m_fileHint = nullptr;
    QWidget *m_bulkList = nullptr;
    QLabel *m_countLabel = nullptr;
    QPushButton *m_clearButton = nullptr;
    QScrollArea *m_rowsScroll = nullptr;
    QWidget *m_rowsView = nullptr;
    QLabel *m_summary = nullptr;
    QList<QPushButton *> m_tabs;
    QPushButton *m_folderButton = nullptr;
    QuillarySwitch *m_adapt = nullptr;
    QPushButton *m_saveButton = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_refusal = nullptr;
    QPointer<QWidget> m_popover;
    QVBoxLayout *m_popoverList = nullptr;
    QStringList m_popoverSignature;
};

} // namespace quillary
