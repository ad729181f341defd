#pragma once

#include "app/ui/FinishingPage.h"

#include <QWidget>

class QBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpacerItem;

namespace quillary {

class AppModel;
class RecordingStudioView;
class SaveBar;

// The home page: the greeting, the save bar and the two entries below it (Record with the
// minutes hint, Create a new note). Record replaces the page with the recording studio until
// the user leaves it or saves a recording.
class HomeView : public QWidget, public FinishingPage {
    Q_OBJECT
public:
    HomeView(AppModel *model, bool recordingOpen, QWidget *parent = nullptr);

    bool recordingOpen() const { return m_recordingOpen; }
    SaveBar *saveBar() const { return m_saveBar; }
    QLabel *greeting() const { return m_greeting; }
    QPushButton *recordEntry() const { return m_record; }
    QPushButton *newNoteEntry() const { return m_newNote; }
    RecordingStudioView *studio() const { return m_studio; }

    // A recording under way stops and is handed over to be saved; the page stops listening.
    void finish() override;

    // The actions of the page's buttons and of the studio.
    void startRecording();
    void closeStudio();
    void recordingSaved(const QString &itemId);
    void newNote();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showContent();
    void showStudio();
    void clearPage();
    void honorRecordRequest();
    void syncEntries();
    void fitTopSpace();

    AppModel *m_model;
    bool m_recordingOpen = false;
    bool m_finished = false;
    QWidget *m_page = nullptr;
    RecordingStudioView *m_studio = nullptr;
    SaveBar *m_saveBar = nullptr;
    QSpacerItem *m_topSpace = nullptr;
    QLabel *m_greeting = nullptr;
    QPushButton *m_record = nullptr;
    QLabel *m_minutes = nullptr;
    QPushButton *m_newNote = nullptr;
    QBoxLayout *m_entries = nullptr;
};

} // namespace quillary
