#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace quillary {

// A panel over the window whose own content comes with a later part of the application: a
// dimmed backdrop with a card that names the panel and offers its way to close: its Close
// button or Escape.
class PanelPlaceholder : public QWidget {
    Q_OBJECT
public:
    PanelPlaceholder(const QString &title, std::function<void()> close, QWidget *parent = nullptr);

    QString title() const;
    void setTitle(const QString &title);
    QPushButton *closeButton() const { return m_closeButton; }
    QWidget *card() const { return m_card; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Runs the close action the panel was given.
    void runClose();

    QWidget *m_card = nullptr;
    QLabel *m_title = nullptr;
    QPushButton *m_closeButton = nullptr;
    std::function<void()> m_close;
};

// A page of the window whose own content comes later: its name centred on the canvas.
class PagePlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit PagePlaceholder(const QString &title, QWidget *parent = nullptr);

    QString title() const { return m_title; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
};

} // namespace quillary
