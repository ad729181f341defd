#pragma once

#include "app/model/AppModel.h"
#include "app/model/SpotlightGuideController.h"
#include "app/ui/Glyph.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace quillary {

class AvatarDisc;

// One square button of the rail: an icon view centred on a 42 x 42 tile inside a 64 x 50
// cell that takes the whole click. The glyph is ink while active or hovered, muted otherwise;
// the hover tile fades in and out over 0.12 s.
class RailButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kCellWidth = 64;
    static constexpr int kCellHeight = 50;
    static constexpr int kTile = 42;

    // The button takes ownership of iconView (a GlyphView or a AvatarDisc).
    RailButton(const QString &help, QWidget *iconView, std::function<void()> action, QWidget *parent = nullptr);

    const QString &help() const { return m_help; }
    QWidget *iconView() const { return m_iconView; }
    bool isActive() const { return m_active; }
    void setActive(bool active);
    bool isHovering() const { return m_hovering; }
    // 0 without the hover tile, 1 with it fully shown; between while it fades.
    qreal hoverProgress() const { return m_hoverProgress; }
    // The colour the icon is drawn in now.
    QColor glyphColor() const;
    QRect tileRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setHovering(bool hovering);
    void applyGlyphColor();

    QString m_help;
    QWidget *m_iconView;
    std::function<void()> m_action;
    bool m_active = false;
    bool m_hovering = false;
    qreal m_hoverProgress = 0;
    QVariantAnimation *m_hoverAnimation = nullptr;
};

// The narrow dark column at the leading edge of the signed-in window: the logo leading home,
// the four destinations, and what's new, feedback and settings at its foot.
class Rail : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 64;
    static constexpr int kLogoTop = 44;
    static constexpr int kLogoBox = 36;
    static constexpr int kBottomInset = 24;
    static constexpr int kGroupSpacing = 4;

    struct Entry {
        Glyph icon;
        QString label;
        AppModel::Destination destination;
        std::optional<SpotlightTarget> guideTarget;
    };
    // The fixed destinations of the rail, in order.
    static const QList<Entry> &nav();

    // The account's initial: the trimmed name's first character, else the e-mail's first
    // character untrimmed, else a middle dot; upper-cased as a string.
    static QString avatarInitial(const std::optional<QString> &accountName, const std::optional<QString> &accountEmail);

    explicit Rail(AppModel *model, QWidget *parent = nullptr);

    QAbstractButton *logoButton() const { return m_logo; }
    // The destination buttons in the order of nav().
    const QList<RailButton *> &entryButtons() const { return m_entries; }
    RailButton *whatsNewButton() const { return m_whatsNew; }
    RailButton *feedbackButton() const { return m_feedback; }
    RailButton *settingsButton() const { return m_settings; }
    AvatarDisc *avatar() const { return m_avatar; }

private:
    void refresh();
    void post(const char *command);

    QPointer<AppModel> m_model;
    QAbstractButton *m_logo = nullptr;
    QList<RailButton *> m_entries;
    RailButton *m_whatsNew = nullptr;
    RailButton *m_feedback = nullptr;
    RailButton *m_settings = nullptr;
    AvatarDisc *m_avatar = nullptr;
};

} // namespace quillary
