#include "app/window/ContentView.h"

#include "pages/DockedSidebarController.h"
#include "pages/ModulePresenters.h"
#include "app/shell/AuxiliaryWindows.h"
#include "app/shell/CommandCenter.h"
#include "app/shell/UpdateCenterStandIn.h"
#include "app/shortcuts/ModuleShortcutBar.h"
#include "app/window/HandOverFile.h"
#include "app/window/ModulePages.h"
#include "app/window/SectionPolling.h"
#include "modules/BarShortcutStore.h"
#include "modules/LeftoversRequestTarget.h"
#include "platform/MainThread.h"
#include "platform/Workspace.h"
#include "system/PollingControl.h"
#include "ui/Accessibility.h"
#include "ui/AfterFirstPaint.h"
#include "ui/GradientDivider.h"
#include "ui/HoverButton.h"
#include "ui/FocusRing.h"
#include "ui/KitTheme.h"
#include "ui/ReadingOrder.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"
#include "ui/WindowSheets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>
#include <functional>

namespace {

QColor labelColor(const ui::KitTheme& t) { return t.dark ? QColor(Qt::white) : QColor(Qt::black); }

// One sidebar entry: the section's symbol and title on a 40-point rounded
// area that is also its hit area; the selected entry is filled with the
// accent, a hovered one outlined.
class SidebarButton final : public QAbstractButton {
public:
    // Up, Down, Home and End: moves the keyboard to another entry.
    std::function<void(SidebarButton*, int key)> onMove;

    SidebarButton(SidebarItem item, QWidget* parent) : QAbstractButton(parent), item_(item) {
        setObjectName(QStringLiteral("sidebar.") + item.rawValue());
        setAccessibleName(item.title());
        setFocusPolicy(Qt::TabFocus);
        setProperty(ui::kOwnActivationKeys, true);
        // A screen reader hears a page tab, the section shown selected:
        // checked is how the entry keeps that; only the section change
        // checks an entry (see nextCheckState).
        setCheckable(true);
        ui::setAccessibleRole(this, QAccessible::PageTab);
        setAttribute(Qt::WA_Hover);
        setFixedHeight(40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setSelected(bool selected) {
        selected_ = selected;
        setChecked(selected);
        updateCursor();
        update();
    }
    bool isSelected() const { return selected_; }

protected:
    // A click or a key asks for the section; it is checked once shown.
    void nextCheckState() override {}

    // The entries are one Tab stop: the arrows move the ring among them
    // without changing the section. Return, Enter and Space act only on the
    // entry the ring is on; where it is not drawn yet, the key shows it
    // first, so a section never changes (and a card with its results never
    // closes) from a key whose target was not in sight.
    void keyPressEvent(QKeyEvent* e) override {
        const int key = e->key();
        const bool plain = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Home || key == Qt::Key_End)) {
            if (onMove)
                onMove(this, key);
            return;
        }
        if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
            if (!ui::showsFocusRing(this)) {
                if (!e->isAutoRepeat())
                    ui::showFocusRing(this);
                return;
            }
            if (key != Qt::Key_Space) {
                if (!e->isAutoRepeat())
                    click();
                return;
            }
        }
        QAbstractButton::keyPressEvent(e);
    }

public:

    QSize sizeHint() const override {
        const QFontMetrics fm(titleFont());
        return QSize(12 + symbolSide() + 8 + fm.horizontalAdvance(item_.title()) + 12, 40);
    }
    QSize minimumSizeHint() const override { return QSize(12 + symbolSide() + 8 + 24 + 12, 40); }

protected:
    void enterEvent(QEnterEvent* e) override {
        QAbstractButton::enterEvent(e);
        hovering_ = true;
        updateCursor();
        update();
    }
    void leaveEvent(QEvent* e) override {
        QAbstractButton::leaveEvent(e);
        hovering_ = false;
        updateCursor();
        update();
    }
    bool hitButton(const QPoint& pos) const override { return ui::roundedRect(QRectF(rect()), 8).contains(pos); }
    void paintEvent(QPaintEvent*) override {
        const ui::KitTheme t = ui::KitTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        const QPainterPath shape = ui::roundedRect(r, 8);
        if (selected_)
            p.fillPath(shape, ui::withOpacity(t.accent, t.dark ? 0.45 : 0.28));
        else if (hovering_)
            p.strokePath(shape, QPen(t.accent, 2));
        if (ui::showsFocusRing(this))
            ui::paintFocusRing(&p, QRectF(rect()), 9, t);
        const QColor fg = labelColor(t);
        const int side = symbolSide();
        ui::Symbols::paint(&p, item_.symbolName(), QRectF(12, (height() - side) / 2.0, side, side), fg);
        const QFont f = titleFont();
        p.setFont(f);
        p.setPen(fg);
        const QRectF textRect(12 + side + 8, 0, width() - (12 + side + 8) - 12, height());
        const QString shown = QFontMetrics(f).elidedText(item_.title(), Qt::ElideRight, qFloor(textRect.width()));
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
        // A cut title can still be read in full.
        const_cast<SidebarButton*>(this)->setToolTip(shown == item_.title() ? QString() : item_.title());
    }

private:
    QFont titleFont() const { return ui::scaledFont(this, 15, QFont::Medium); }
    int symbolSide() const { return QFontMetrics(ui::scaledFont(this, 20)).ascent(); }
    void updateCursor() { setCursor(hovering_ && !selected_ ? Qt::PointingHandCursor : Qt::ArrowCursor); }

    SidebarItem item_;
    bool selected_ = false;
    bool hovering_ = false;
};

// A wordmark drawn as a template image: the application's name in the
// sidebar, the maker's name in the watermark.
class Wordmark final : public QWidget {
public:
    Wordmark(QString text, QSizeF box, QWidget* parent) : QWidget(parent), text_(std::move(text)), box_(box) {
        setFixedSize(box.toSize());
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Its own colours rather than the template tint.
    void setOwnColors(bool own) {
        own_ = own;
        update();
    }
    // The template tint: the primary colour at `opacity` for the
    // application's logo (embossed), the secondary one for the maker's.
    void setTint(bool secondary, qreal opacity, bool embossed) {
        secondary_ = secondary;
        opacity_ = opacity;
        embossed_ = embossed;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(fittedFont());
        const QRectF r(QPointF(0, 0), box_);
        if (embossed_) {
            p.setPen(ui::withOpacity(Qt::white, 0.18));
            p.drawText(r.translated(0, 1), Qt::AlignCenter, text_);
            p.setPen(ui::withOpacity(Qt::black, 0.12));
            p.drawText(r.translated(0, -1), Qt::AlignCenter, text_);
        }
        // The maker's own colour is an orange, kept apart from the accent.
        const ui::KitTheme t = ui::KitTheme::of(this);
        p.setPen(own_ ? QColor(0xe8, 0x66, 0x3d) : ui::withOpacity(secondary_ ? t.secondary : t.primary, opacity_));
        p.drawText(r, Qt::AlignCenter, text_);
    }

private:
    // The name at the largest pixel size, up to the box's height, whose
    // width fits the box. Each size measured loads a font of its own, so
    // the size is first told from the width at the box's height (widths
    // grow nearly in step with the size) and only checked from there.
    QFont fittedFont() const {
        QFont f = ui::systemFont(box_.height(), QFont::DemiBold);
        int px = qRound(box_.height());
        f.setPixelSize(px);
        const qreal full = QFontMetricsF(f).horizontalAdvance(text_);
        if (full > box_.width())
            px = std::min(px - 1, int(px * box_.width() / full));
        for (; px > 6; --px) {
            f.setPixelSize(px);
            if (QFontMetricsF(f).horizontalAdvance(text_) <= box_.width())
                break;
        }
        return f;
    }

    QString text_;
    QSizeF box_;
    bool secondary_ = false;
    qreal opacity_ = 1;
    bool embossed_ = false;
    bool own_ = false;
};

// The plain button of the maker's mark: "by" and the maker's wordmark.
class WatermarkButton final : public QAbstractButton {
public:
    explicit WatermarkButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("watermark"));
        setAccessibleName(QStringLiteral("Quelvo website"));
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(6);
        by_ = new QLabel(QStringLiteral("by"), this);
        by_->setAttribute(Qt::WA_TransparentForMouseEvents);
        by_->setContentsMargins(0, 1, 0, 0);
        logo_ = new Wordmark(QStringLiteral("quelvo"), QSizeF(50, 16), this);
        row->addWidget(by_);
        row->addWidget(logo_);
        restyle();
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void enterEvent(QEnterEvent* e) override {
        QAbstractButton::enterEvent(e);
        logo_->setOwnColors(true);
    }
    void leaveEvent(QEvent* e) override {
        QAbstractButton::leaveEvent(e);
        logo_->setOwnColors(false);
    }
    void changeEvent(QEvent* e) override {
        QAbstractButton::changeEvent(e);
        if (e->type() == QEvent::PaletteChange || e->type() == QEvent::FontChange)
            restyle();
    }
    void paintEvent(QPaintEvent*) override {
        if (!ui::showsFocusRing(this))
            return;
        QPainter p(this);
        ui::paintFocusRing(&p, QRectF(rect()), 9, ui::KitTheme::of(this));
    }

private:
    void restyle() {
        const ui::KitTheme t = ui::KitTheme::of(this);
        by_->setFont(ui::scaledFont(this, 10));
        QPalette pal = by_->palette();
        pal.setColor(QPalette::WindowText, ui::withOpacity(t.secondary, 0.8 * 0.9));
        by_->setPalette(pal);
        logo_->setTint(true, 0.9, false);
    }
    QLabel* by_;
    Wordmark* logo_;
};

// The strip under the title bar: dragging it moves the window.
class TopStrip final : public QWidget {
public:
    explicit TopStrip(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("topStrip"));
        setFixedHeight(28);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && window()->windowHandle())
            window()->windowHandle()->startSystemMove();
    }
};

// The snapshot of the page being left, fading out over the new one.
class FadeLayer final : public QWidget {
public:
    FadeLayer(QWidget* parent, QPixmap snapshot) : QWidget(parent), snapshot_(std::move(snapshot)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* a = new QVariantAnimation(this);
        a->setDuration(250);
        a->setStartValue(1.0);
        a->setEndValue(0.0);
        a->setEasingCurve(QEasingCurve::InOutQuad);
        connect(a, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            opacity_ = v.toReal();
            update();
        });
        connect(a, &QVariantAnimation::finished, this, &QObject::deleteLater);
        a->start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(opacity_);
        p.drawPixmap(0, 0, snapshot_);
    }

private:
    QPixmap snapshot_;
    qreal opacity_ = 1;
};

class UpdateDot final : public QWidget {
public:
    explicit UpdateDot(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("updateDot"));
        setFixedSize(5, 5);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setOpacity(qreal o) {
        opacity_ = o;
        update();
    }
    qreal opacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(opacity_);
        p.setPen(Qt::NoPen);
        p.setBrush(ui::KitTheme::of(this).accent);
        p.drawEllipse(QRectF(rect()));
    }

private:
    qreal opacity_ = 0;
};

}  // namespace

ContentView::ContentView(Services services, QWidget* parent) : QWidget(parent), s_(services) {
    // Before the first of the window's controls is made and read.
    ui::installAccessibility();
    setObjectName(QStringLiteral("contentView"));
    if (!s_.commands)
        s_.commands = &CommandCenter::shared();
    if (!s_.shortcuts)
        s_.shortcuts = &BarShortcutStore::shared();
    if (!s_.overlayState)
        s_.overlayState = &DockedSidebarOverlayState::shared();
    if (!s_.polling)
        s_.polling = &PollingControl::shared();
    if (!s_.windows)
        s_.windows = &AuxiliaryWindows::shared();
    if (!s_.updates)
        s_.updates = &UpdateCenterStandIn::shared();
    if (!s_.workspace)
        s_.workspace = &platform::Workspace::shared();
    buildState();
    buildLayout();

    CommandCenter& c = *s_.commands;
    connect(&c, &CommandCenter::pendingOpenModuleChanged, this, [this] {
        if (handlersLive_)
            handlePendingModule(s_.commands->pendingOpenModule());
    });
    connect(&c, &CommandCenter::openSettingsChanged, this, [this] {
        if (handlersLive_)
            handleOpenSettings(s_.commands->openSettings());
    });
    connect(&c, &CommandCenter::openAboutChanged, this, [this] {
        if (handlersLive_)
            handleOpenAbout(s_.commands->openAbout());
    });
    connect(&c, &CommandCenter::requestScanLeftoversChanged, this, [this] {
        if (handlersLive_)
            handleScanLeftoversRequest(s_.commands->requestScanLeftovers());
    });
}

ContentView::ContentView(QWidget* parent) : ContentView(Services(), parent) {}

ContentView::~ContentView() = default;

void ContentView::buildState() {
    for (BarModule m : BarModule::allCases())
        if (m != BarModule::browser)
            cards_[m.index()] = new DockedSidebarController(this);
    extraCards_[0] = new DockedSidebarController(this);
    extraCards_[1] = new DockedSidebarController(this);
    // Pages and view models the first screen does not use come after its paint.
    ui::afterFirstPaint(this, [this] { buildNextDeferred(); });
}

QObject* ContentView::ensureViewModel(BarModule module) {
    const int i = module.index();
    if (!viewModelMade_[i]) {
        viewModelMade_[i] = true;
        if (const ModulePageRow* row = modulePageRow(module); row && row->makeViewModel)
            viewModels_[i] = row->makeViewModel(this);
    }
    return viewModels_[i];
}

QWidget* ContentView::ensurePage(SidebarItem item) {
    QWidget*& slot = pages_[item.index()];
    if (slot)
        return slot;
    for (const SectionPageRow& row : sectionPageTable()) {
        if (row.section != item)
            continue;
        QWidget* p = row.buildPage(*this);
        if (p->objectName().isEmpty())
            p->setObjectName(QStringLiteral("sectionPage.") + row.section.rawValue());
        slot = p;
        pageStack_->addWidget(p);
        break;
    }
    return slot;
}

void ContentView::buildNextDeferred() {
    const auto next = [this]() -> bool {
        for (const SectionPageRow& row : sectionPageTable())
            if (!pages_[row.section.index()])
                return ensurePage(row.section), true;
        for (const ModulePageRow& row : modulePageTable())
            if (!viewModelMade_[row.module.index()])
                return ensureViewModel(row.module), true;
        return false;
    };
    if (next())
        QTimer::singleShot(0, this, [this] { buildNextDeferred(); });
}

DockedSidebarController* ContentView::card(BarModule module) const { return cards_[module.index()]; }

DockedSidebarController* ContentView::extraCard(ExtraCard which) const {
    return extraCards_[which == ExtraCard::appNetworkMonitor ? 0 : 1];
}

QObject* ContentView::viewModel(BarModule module) const {
    // Made on first use: asking for it is not a change the caller can see.
    return const_cast<ContentView*>(this)->ensureViewModel(module);
}

QWidget* ContentView::buildModulePage(BarModule module, DockedSidebarController* card) const {
    const ModulePageRow* row = modulePageRow(module);
    if (!row || !row->buildPage)
        return nullptr;
    ModulePageContext context;
    context.module = module;
    context.viewModel = viewModel(module);
    QPointer<DockedSidebarController> own(card);
    context.onBack = [own] {
        if (own)
            own->dismiss();
    };
    QWidget* page = row->buildPage(context);
    // Heard by the module's name as the focus enters it, before its Back
    // button: a named group round the page.
    if (page && page->accessibleName().isEmpty()) {
        ui::setAccessibleRole(page, QAccessible::Grouping);
        page->setAccessibleName(module.title());
    }
    return page;
}

QWidget* ContentView::page(SidebarItem item) const { return const_cast<ContentView*>(this)->ensurePage(item); }

void ContentView::buildLayout() {
    setMinimumSize(smallest_);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(new TopStrip(this));

    auto* sectionRow = new QHBoxLayout;
    sectionRow->setSpacing(0);
    root->addLayout(sectionRow, 1);

    // Sidebar column.
    auto* sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("sidebarColumn"));
    sidebar->setFixedWidth(220);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* logoRow = new QWidget(sidebar);
    logoRow->setFixedHeight(128);
    auto* logoLayout = new QHBoxLayout(logoRow);
    logoLayout->setContentsMargins(0, 0, 30, 0);  // the logo sits 15 points left of centre
    auto* logo = new Wordmark(QStringLiteral("Tarnwick"), QSizeF(96, 21), logoRow);
    logo->setObjectName(QStringLiteral("appLogo"));
    logo->setTint(false, 0.36, true);
    logoLayout->addWidget(logo, 0, Qt::AlignCenter);
    column->addWidget(logoRow);
    sidebarEntries_ = new QWidget(sidebar);
    sidebarEntries_->setObjectName(QStringLiteral("sidebarEntries"));
    auto* entries = new QVBoxLayout(sidebarEntries_);
    entries->setContentsMargins(8, 0, 8, 0);
    entries->setSpacing(12);
    for (SidebarItem item : SidebarItem::allCases()) {
        auto* b = new SidebarButton(item, sidebarEntries_);
        b->setSelected(item == selection_);
        connect(b, &QAbstractButton::clicked, this, [this, item] { selectSection(item); });
        b->onMove = [this](SidebarButton* from, int key) { moveInSidebar(from, key); };
        entries->addWidget(b);
        sidebarButtons_[item.index()] = b;
    }
    column->addWidget(sidebarEntries_);
    column->addStretch(1);
    auto* versionRow = new QWidget(sidebar);
    versionRow_ = versionRow;
    auto* versionLayout = new QHBoxLayout(versionRow);
    versionLayout->setContentsMargins(0, 0, 30, 22);
    auto* version = new QPushButton(versionText(), versionRow);
    version->setObjectName(QStringLiteral("versionButton"));
    version->setFlat(true);
    version->setCursor(Qt::PointingHandCursor);
    version->setToolTip(QStringLiteral("Check for Updates…"));
    version->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 4px; }"));
    {
        QPalette pal = version->palette();
        pal.setColor(QPalette::ButtonText, ui::withOpacity(ui::KitTheme::of(this).secondary, 0.8));
        version->setPalette(pal);
    }
    connect(version, &QPushButton::clicked, this, &ContentView::checkForUpdates);
    versionLayout->addWidget(version, 0, Qt::AlignCenter);
    auto* dot = new UpdateDot(version);
    updateDot_ = dot;
    auto placeDot = [version, dot] { dot->move(version->width() - 5 + 6 - 6, 0); };
    connect(s_.updates, &UpdateCenterStandIn::remoteNewerVersionChanged, dot, [updates = s_.updates, dot] {
        dot->setOpacity(updates->remoteNewerVersion() ? 1.0 : 0.0);
    });
    dot->setOpacity(s_.updates->remoteNewerVersion() ? 1.0 : 0.0);
    platform::MainThread::post(dot, placeDot);
    column->addWidget(versionRow);
    sectionRow->addWidget(sidebar);

    // Divider.
    auto* dividerBox = new QVBoxLayout;
    dividerBox->setContentsMargins(0, 40, 0, 40);
    dividerBox->addWidget(new GradientDivider(GradientDivider::Orientation::vertical, 1, std::nullopt, this));
    sectionRow->addLayout(dividerBox);

    // Pages and the bottom bar.
    auto* right = new QVBoxLayout;
    right->setSpacing(0);
    auto* pageHost = new QWidget(this);
    pageHost_ = pageHost;
    pageHost->setObjectName(QStringLiteral("pageStack"));
    pageStack_ = new QStackedLayout(pageHost);
    pageStack_->setCurrentWidget(ensurePage(selection_));
    right->addWidget(pageHost, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(15, 0, 0, 0);
    bottom->setSpacing(6);
    shortcutBar_ = new ModuleShortcutBar(*s_.shortcuts, *s_.overlayState, [this](BarModule m) { openModule(m); }, this);
    auto* barBox = new QVBoxLayout;
    barBox->setContentsMargins(0, 0, 6, 8);
    barBox->addWidget(shortcutBar_);
    bottom->addLayout(barBox, 1);
    auto* watermark = new WatermarkButton(this);
    watermark_ = watermark;
    connect(watermark, &QAbstractButton::clicked, this, &ContentView::openMakerWebsite);
    auto* markBox = new QVBoxLayout;
    markBox->setContentsMargins(0, 0, 18, 8);
    markBox->addWidget(watermark, 0, Qt::AlignBottom);
    bottom->addLayout(markBox);
    right->addLayout(bottom);
    sectionRow->addLayout(right, 1);

    // The Feedback button, over the top right corner.
    feedback_ = new ui::HoverButton(HoverButtonVisualPreset::standard, QString(), this);
    feedback_->setObjectName(QStringLiteral("feedbackButton"));
    feedback_->setFont(ui::scaledFont(feedback_, 13, QFont::DemiBold));
    feedback_->setSymbol(QStringLiteral("bubble.left.and.bubble.right"), ui::HoverButton::SymbolTint::label, 1.0, 0.8);
    feedback_->setToolTip(QStringLiteral("Feedback"));
    feedback_->setAccessibleName(QStringLiteral("Feedback"));
    connect(feedback_, &QAbstractButton::clicked, this, &ContentView::openFeedback);
    feedback_->setEnabled(!s_.overlayState->anyShown());
    // The handler touches only the button: the cards tell the overlay state
    // they are gone while this view is being taken down, after its own part
    // has ended.
    connect(s_.overlayState, &DockedSidebarOverlayState::anyShownChanged, feedback_,
            [button = feedback_](bool shown) { button->setEnabled(!shown); });
    // Once the card is gone and its closing has placed the focus (next turn).
    connect(s_.overlayState, &DockedSidebarOverlayState::anyShownChanged, this, [this](bool shown) {
        if (!shown)
            platform::MainThread::post(this, [this] { keepFocusInSight(); });
    });
    feedback_->raise();
}

QSize ContentView::minimumSizeHint() const { return smallest_; }

void ContentView::setSmallestSize(QSize size) {
    smallest_ = size;
    setMinimumSize(size);
}

void ContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSize s = feedback_->sizeHint();
    feedback_->setGeometry(width() - 16 - s.width(), 14 - s.height() / 4, s.width(), s.height());
    feedback_->raise();
}

void ContentView::paintEvent(QPaintEvent*) {
    const ui::KitTheme t = ui::KitTheme::of(this);
    const QColor tint = ui::withOpacity(t.accent, 0.03);
    QPainter p(this);
    if (t.windowBackground.alpha() != 255) {
        p.fillRect(rect(), t.windowBackground);
        p.fillRect(rect(), tint);
        return;
    }
    // The tint laid over the background once, on one pixel, then filled
    // opaque: blending it over the whole window would have Qt split that
    // fill across its thread pool and wait for every thread it wakes.
    static QRgb background = 0, tinted = 0, tintedColor = 0;
    if (t.windowBackground.rgba() != background || tint.rgba() != tinted) {
        QImage one(1, 1, QImage::Format_ARGB32_Premultiplied);
        one.fill(t.windowBackground);
        QPainter blend(&one);
        blend.fillRect(QRect(0, 0, 1, 1), tint);
        blend.end();
        background = t.windowBackground.rgba();
        tinted = tint.rgba();
        tintedColor = one.pixel(0, 0);
    }
    p.fillRect(rect(), QColor::fromRgba(tintedColor));
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    s_.polling->setReadersShown(true);
    if (firstShown_)
        return;
    firstShown_ = true;
    // Requests that came before the window existed are carried out one turn
    // after the first show, in the observers' order, each by its handler.
    platform::MainThread::post(this, [this] {
        handlersLive_ = true;
        QPointer<ContentView> self(this);
        if (s_.commands->pendingOpenModule())
            handlePendingModule(s_.commands->pendingOpenModule());
        if (self && s_.commands->openSettings())
            handleOpenSettings(true);
        if (self && s_.commands->openAbout())
            handleOpenAbout(true);
        if (self && s_.commands->requestScanLeftovers())
            handleScanLeftoversRequest(true);
    });
}

// A closed or minimised window shows no readings: the sampler rests until
// the window is back (minimising hides the content too).
void ContentView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    s_.polling->setReadersShown(false);
}

void ContentView::selectSection(SidebarItem item) {
    DockedSidebarController::hideAll(true);
    QWidget* old = pages_[selection_.index()];
    selection_ = item;
    for (SidebarItem i : SidebarItem::allCases())
        static_cast<SidebarButton*>(sidebarButtons_[i.index()])->setSelected(i == item);
    QWidget* next = ensurePage(item);
    if (old != next)
        fadeFrom(old);
    pageStack_->setCurrentWidget(next);
    applySectionPolling(*s_.polling, item);
    platform::MainThread::post(this, [this] { keepFocusInSight(); });
}

namespace {
// Whether the keyboard is at a control a person can see: shown, with a size,
// enabled, a Tab stop; inside a page drawn at a scale, the scene's focused
// widget is that control.
bool controlInSight(const QWidget* w) {
    if (!w || !w->isVisible() || w->rect().isEmpty() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
        return false;
    if (auto* view = qobject_cast<const QGraphicsView*>(w); view && view->scene()) {
        // A view whose scene holds no focused control passes Tab round
        // nothing a person sees.
        auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(view->scene()->focusItem());
        if (!proxy || !proxy->isVisible() || !proxy->widget())
            return false;
        const QWidget* inner = proxy->widget()->focusWidget();
        return inner && inner->hasFocus() && controlInSight(inner);
    }
    return true;
}

// The real window a widget shows in, through the scenes of scaled pages.
const QWidget* hostWindow(const QWidget* w) {
    for (int depth = 0; w && depth < 4; ++depth) {
        QGraphicsProxyWidget* proxy = w->window()->graphicsProxyWidget();
        if (!proxy || !proxy->scene() || proxy->scene()->views().isEmpty())
            return w->window();
        w = proxy->scene()->views().first();
    }
    return w ? w->window() : nullptr;
}
}  // namespace

void ContentView::keepFocusInSight() {
    QWidget* top = window();
    // A card or a sheet that is shown holds the focus itself.
    if (!isVisible() || DockedSidebarController::anyShown() || ui::hasOpenSheet(top))
        return;
    QWidget* focus = QApplication::focusWidget();
    if (focus && hostWindow(focus) != top)
        return;  // another window has the keyboard
    if (controlInSight(focus))
        return;
    if (QWidget* entry = sidebarButtons_[selection_.index()])
        entry->setFocus(Qt::OtherFocusReason);
}

QWidget* ContentView::sidebarStop() const {
    // The entry the keyboard is at while it is in the sidebar, else the
    // selected section's.
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->parentWidget() == sidebarEntries_)
        return focus;
    return sidebarButtons_[selection_.index()];
}

void ContentView::moveInSidebar(QWidget* from, int key) {
    const auto at = std::find(sidebarButtons_.begin(), sidebarButtons_.end(), from);
    if (at == sidebarButtons_.end())
        return;
    const int last = SidebarItem::caseCount - 1;
    int to = int(at - sidebarButtons_.begin());
    switch (key) {
    case Qt::Key_Up: to = std::max(0, to - 1); break;
    case Qt::Key_Down: to = std::min(last, to + 1); break;
    case Qt::Key_Home: to = 0; break;
    case Qt::Key_End: to = last; break;
    default: return;
    }
    sidebarButtons_[to]->setFocus(Qt::ShortcutFocusReason);
}

// Tab reads the window as a person does: the sidebar (one stop), the page
// or the card laid over it, the version line, the shortcut bar and the
// maker's mark, then Feedback. Stops under a shown card are passed over.
bool ContentView::focusNextPrevChild(bool next) {
    QWidget* from = QApplication::focusWidget();
    if (!from || !isAncestorOf(from) || ui::hasOpenSheet(window()))
        return QWidget::focusNextPrevChild(next);
    QWidgetList page{pageHost_};
    for (DockedSidebarController* c : DockedSidebarController::registry())
        if (c->container() && c->parentWindow() == window())
            page << c->container();
    ui::setReadingParts(this, QList<QWidgetList>{{sidebarEntries_}, page, {versionRow_}, {shortcutBar_},
                                                {watermark_}, {feedback_}});
    const QWidget* stop = sidebarStop();
    QWidget* to = ui::nextInReadingOrder(this, from, next, [&](const QWidget* w) {
        if (!ui::isTabStop(w) || (w->parentWidget() == sidebarEntries_ && w != stop))
            return false;
        for (DockedSidebarController* c : DockedSidebarController::registry())
            if (c->hidesFromKeyboard(w))
                return false;
        return true;
    });
    if (!to)
        return QWidget::focusNextPrevChild(next);
    to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void ContentView::fadeFrom(QWidget* oldPage) {
    if (!ui::animationsEnabled() || !isVisible() || !oldPage || !oldPage->isVisible())
        return;
    auto* layer = new FadeLayer(oldPage->parentWidget(), oldPage->grab());
    layer->setGeometry(oldPage->geometry());
    layer->show();
    layer->raise();
}

void ContentView::keyPressEvent(QKeyEvent* event) {
    // Escape and Alt+Left leave the open module as its Back button does; keys
    // a control of the page used for itself never get here.
    const bool escape = event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier;
    const bool altLeft = event->key() == Qt::Key_Left && (event->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier;
    if ((escape || altLeft) && !ui::hasOpenSheet(window())) {
        for (DockedSidebarController* c : DockedSidebarController::registry()) {
            if (c->isShown() && c->parentWindow() == window()) {
                c->dismiss();
                event->accept();
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

void ContentView::openModule(BarModule module) {
    DockedSidebarController::hideAll(true);
    if (module == BarModule::browser)
        return;
    DockedSidebarController* c = card(module);
    presentInMainWindow(c, [this, module, c] { return buildModulePage(module, c); });
}

QString ContentView::versionText(const QString& shortVersion) {
    return QStringLiteral("Version: ") + (shortVersion.isEmpty() ? QStringLiteral("1.0") : shortVersion);
}

QString ContentView::versionText() const { return versionText(QCoreApplication::applicationVersion()); }

void ContentView::checkForUpdates() { s_.updates->checkForUpdates(); }

void ContentView::openFeedback() { s_.workspace->openURL(makerURL(QStringLiteral("/contact-us/"))); }

void ContentView::openMakerWebsite() {
    const QUrl url = makerURL(QStringLiteral("/"));
    if (url.isValid())
        s_.workspace->openURL(url);
}

void ContentView::handlePendingModule(std::optional<BarModule> module) {
    if (!module)
        return;
    openModule(*module);
    s_.commands->setPendingOpenModule(std::nullopt);
}

void ContentView::handleOpenSettings(bool value) {
    if (!value)
        return;
    QPointer<ContentView> self(this);
    s_.windows->showSettings();  // returns when the window closes
    if (self)
        s_.commands->setOpenSettings(false);
}

void ContentView::handleOpenAbout(bool value) {
    if (!value)
        return;
    QPointer<ContentView> self(this);
    s_.windows->showAbout();
    if (self)
        s_.commands->setOpenAbout(false);
}

LeftoversRequestTarget* ContentView::leftoversTarget() const {
    if (s_.leftovers)
        return s_.leftovers;
    return dynamic_cast<LeftoversRequestTarget*>(viewModel(BarModule::leftovers));
}

void ContentView::handleScanLeftoversRequest(bool value) {
    if (!value)
        return;
    s_.commands->setRequestScanLeftovers(false);
    const auto payload = handover::read();
    if (!payload || payload->items.isEmpty())
        return;
    LeftoversRequestTarget* target = leftoversTarget();
    if (!target)
        return;
    if (target->isScanning()) {
        // The running scan goes on; these applications wait for it, and a
        // later request replaces them. The card opens now.
        const bool alreadyWaiting = waitingLeftovers_.has_value();
        waitingLeftovers_ = *payload;
        if (!alreadyWaiting)
            target->whenScanEnds(this, [this] { startWaitingLeftovers(); });
        s_.commands->setPendingOpenModule(BarModule::leftovers);
        return;
    }
    target->setUninstallTargets(payload->items);
    s_.commands->setPendingOpenModule(BarModule::leftovers);
    platform::MainThread::post(this, [this, p = *payload] { startLeftoversScan(p); });
}

void ContentView::startLeftoversScan(const PendingUninstallPayload& payload) {
    LeftoversRequestTarget* target = leftoversTarget();
    if (!target)
        return;
    if (target->isScanning()) {
        // Another scan began in between: wait for it like any other.
        const bool alreadyWaiting = waitingLeftovers_.has_value();
        waitingLeftovers_ = payload;
        if (!alreadyWaiting)
            target->whenScanEnds(this, [this] { startWaitingLeftovers(); });
        return;
    }
    target->startTargetedScan(payload.items);
    handover::deleteIfUnchanged(payload);
}

void ContentView::startWaitingLeftovers() {
    LeftoversRequestTarget* target = leftoversTarget();
    if (!target || !waitingLeftovers_)
        return;
    if (target->isScanning()) {
        target->whenScanEnds(this, [this] { startWaitingLeftovers(); });
        return;
    }
    const PendingUninstallPayload payload = *waitingLeftovers_;
    waitingLeftovers_.reset();
    target->setUninstallTargets(payload.items);
    target->startTargetedScan(payload.items);
    handover::deleteIfUnchanged(payload);
}
