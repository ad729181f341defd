#pragma once

#include "guide/ReleaseHighlights.h"
#include "app/ui/SheetLayer.h"

#include <QPointer>

#include <functional>

class QPushButton;

namespace quillary {

class Updater;
class UserDefaults;
class WhatsNewPanel;

// The release notes over the window: a dimmed backdrop with the notes panel of the latest
// release in the middle (nothing when the catalogue is empty). How it was opened decides
// whether the panel looks for an update and what is marked seen when it goes away:
// the rail (shell) looks and marks the latest release, the home page marks the latest release,
// settings marks the release it showed.
class WhatsNewSheet : public SheetLayer {
    Q_OBJECT
public:
    enum class Entry { shell, home, settings };

    // The shell's sheet over the process's catalogue, updater and defaults.
    explicit WhatsNewSheet(std::function<void()> dismiss, QWidget *parent = nullptr);
    WhatsNewSheet(Entry entry, std::function<void()> dismiss, QWidget *parent = nullptr);
    WhatsNewSheet(Entry entry, std::function<void()> dismiss, const QList<ReleaseHighlights> &catalog,
                  Updater &updater, UserDefaults &defaults, QWidget *parent = nullptr);
    ~WhatsNewSheet() override;

    Entry entry() const { return m_entry; }
    WhatsNewPanel *panel() const { return m_panel; }
    // The panel's "Continue", or none with an empty catalogue.
    QPushButton *closeButton() const;
    // Goes away as "Continue" makes it go.
    void dismiss() { dismissOnce(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void escapePressed() override { dismissOnce(); }
    void mousePressEvent(QMouseEvent *event) override;

private:
    // Runs the seen action once, then the host's dismissal.
    void dismissOnce();

    Entry m_entry;
    std::function<void()> m_dismiss;
    const QList<ReleaseHighlights> &m_catalog;
    UserDefaults &m_defaults;
    QString m_shownId;
    WhatsNewPanel *m_panel = nullptr;
    bool m_dismissed = false;
};

} // namespace quillary
