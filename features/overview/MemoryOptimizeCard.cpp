/*
 * Shows memory use as a card with a moving wave, and opens a popover that lists applications with
 * their memory and can ask them to quit. Each snapshot from the polling controller passes through
 * MemoryVM, which clamps it, smooths the pressure and signals the card to rewrite its labels and
 * repaint. WaveShape turns the used share, the pressure and a phase into the filled outline, and a
 * timer on the card advances that phase. A click or an activation key makes a fresh
 * TopAppsPopover, which scans when shown and rebuilds its rows from the result. Its Quit buttons
 * record a notice where one is due and scan again after a second.
 */
#include "features/overview/MemoryOptimizeCard.h"

#include "platform/MainThread.h"
#include "ui/Accessibility.h"
#include "ui/FocusRing.h"
#include "ui/Helpers.h"
#include "ui/KeyCatcher.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PlainText.h"
#include "ui/Popover.h"
#include "ui/Symbols.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

// ---- view model --------------------------------------------------------------

MemoryVM::MemoryVM(SystemPollingController& polling, QObject* parent) : QObject(parent) {
    // With this as the context object the connection ends when the view model is destroyed.
    connect(&polling, &SystemPollingController::memoryChanged, this, [this, &polling] {
        // The controller may hold no snapshot; the last figures then stay and changed() is not
        // sent.
        if (polling.memory())
            apply(*polling.memory());
    });
}

// Every figure is set before changed() goes out, so a listener reads one consistent snapshot.
// Negative counts become 0, and a total below 2 becomes 1 so that it can serve as a divisor.
void MemoryVM::apply(const MemorySnapshot& m) {
    totalBytes = m.totalBytes >= 2 ? m.totalBytes : 1;
    usedBytes = std::max<std::int64_t>(0, m.usedBytes);
    cachedBytes = std::max<std::int64_t>(0, m.cachedBytes);
    swapUsedBytes = std::max<std::int64_t>(0, m.swapUsedBytes);
    appBytes = std::max<std::int64_t>(0, m.appBytes);
    wiredBytes = std::max<std::int64_t>(0, m.wiredBytes);
    compressedBytes = std::max<std::int64_t>(0, m.compressedBytes);
    pressureText = m.pressureText;
    // NaN has to go before the smoothing: clamp would let it through, and once in pressure01 it
    // would spoil each later value as well.
    const double target = std::isnan(m.pressure01) ? 0 : std::clamp(m.pressure01, 0.0, 1.0);
    // Each snapshot closes 22% of the gap to the target, so the pressure glides instead of
    // jumping. From 0 towards 0.5 it reads 0.11, then 0.11 + 0.39 * 0.22 = 0.196, shown as 11% and
    // 20%.
    pressure01 = pressure01 + (target - pressure01) * 0.22;
    pressureValueText = QString::number(static_cast<long long>(std::round(pressure01 * 100))) + QLatin1Char('%');
    emit changed();
}

// The used bytes are held between 0 and the total, so the result stays within 0 to 1: 6 of 8 gives
// 0.75, and 9 of 8 gives 1.
double MemoryVM::usedRatio() const {
    const double t = totalBytes >= 1 ? double(totalBytes) : 1.0;
    return std::clamp(double(usedBytes), 0.0, t) / t;
}

// ---- wave --------------------------------------------------------------------

QPainterPath WaveShape::path(const QRectF& rect) const {
    // The outline runs from the bottom left corner up to the surface, along the sine to the right
    // edge and down again, so filling it colours all that lies below the wave.
    QPainterPath p;
    const double w = rect.width();
    p.moveTo(rect.left(), rect.bottom());
    p.lineTo(rect.left(), rect.top() + level);
    // A wavelength of at least 1 keeps the division in y() from meeting zero.
    const double lambda = std::max(wavelength, 1.0);
    auto y = [&](double x) { return rect.top() + level + amplitude * std::sin(2 * std::numbers::pi * x / lambda + phase); };
    if (w > 0) {
        // A step of at least 4 bounds the number of points and makes sure the loop advances, even
        // if step is 0 or negative.
        const double s = std::max(step, 4.0);
        for (double x = 0; x < w; x += s)
            p.lineTo(rect.left() + x, y(x));
    }
    // The loop stops short of the right edge, so the last point is set exactly on it. At width 100
    // and step 12 the samples end at 96, and this one adds 100.
    p.lineTo(rect.left() + w, y(w));
    p.lineTo(rect.left() + w, rect.bottom());
    p.closeSubpath();
    return p;
}

WaveShape WaveShape::forCard(QSizeF size, double usedRatio, double pressure01, double phase) {
    const double r = std::clamp(usedRatio, 0.0, 1.0);
    const double p = std::clamp(pressure01, 0.0, 1.0);
    WaveShape s;
    // The level is measured down from the top: three quarters used on a card 100 high puts the
    // surface at 25.
    s.level = (1 - r) * size.height();
    // Pressure makes the waves higher, from 0.6 at rest to 6.2 at full pressure, so the surface is
    // not quite flat even at 0.
    s.amplitude = 5.6 * p + 0.6;
    // Nearly one whole wave spans the card: 190 at width 200. Cards narrower than about 95 keep a
    // wavelength of 90 and show less of it.
    s.wavelength = std::max(size.width() * 0.95, 90.0);
    s.phase = phase;
    s.step = 12;
    return s;
}

// ---- popover -----------------------------------------------------------------

TopAppsPopover::TopAppsPopover(Scan scan, Quit quit, QWidget* parent, Jobs jobs)
    : QWidget(parent),
      scan_(scan ? std::move(scan) : Scan([] { return TopAppsScanner::scan(); })),
      quit_(quit ? std::move(quit) : Quit([](const TopAppRow& row) { return TopAppsScanner::quit(row); })),
      jobs_(jobs ? std::move(jobs) : Jobs([](const TopAppRow& row) { return TopAppsScanner::terminalJobs(row); })) {
    // The width has to be fixed before any wrapped label is built, because rebuild() works out the
    // label heights from width().
    setFixedWidth(360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Top Memory Apps"), this);
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    header->addWidget(title);
    header->addStretch(1);
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), this);
    refresh->setFlat(true);
    connect(refresh, &QPushButton::clicked, this, &TopAppsPopover::reload);
    header->addWidget(refresh);
    column->addLayout(header);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.5);"));
    column->addWidget(divider);
    list_ = new QVBoxLayout;
    list_->setSpacing(8);
    column->addLayout(list_);
    // No scan has run yet, so this shows the "No data." row; the first real list comes with
    // showEvent().
    rebuild();
}

void TopAppsPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Opened anew, the list speaks of no earlier Quit.
    quitNotice_.clear();
    reload();
}

// The scan runs right here and the caller waits for it. quitNotice_ is left alone, so a notice
// from quit() is still shown after the delayed reload or a press of Refresh.
void TopAppsPopover::reload() {
    items_ = scan_();
    rebuild();
}

void TopAppsPopover::quit(const TopAppRow& row) {
    // A Quit that could ask nothing (its windows went or changed hands, or
    // they take no request to close) did nothing: the person is told so
    // with the list read again, not left to guess.
    switch (quit_(row)) {
    case TopAppsScanner::QuitOutcome::refused:
        quitNotice_ = QStringLiteral("Tarnwick could not ask \u201c%1\u201d to quit: its windows are gone, are no "
                                     "longer its own, or take no request to close. Close it from its own window.")
                          .arg(row.name);
        break;
    // The jobs are asked for just in this case, to be named in the notice.
    case TopAppsScanner::QuitOutcome::jobsRunning:
        quitNotice_ = jobsRunningNotice(row.name, jobs_(row));
        break;
    // Nothing went wrong here, so a notice left from an earlier Quit is dropped. As with the other
    // cases, the change is seen at the next rebuild().
    case TopAppsScanner::QuitOutcome::asked:
    case TopAppsScanner::QuitOutcome::ownProcess:
        quitNotice_.clear();
        break;
    }
    // The rescan shows whether the application went away.
    platform::MainThread::after(1.0, this, [this] { reload(); });
}

// Joins the names as a sentence would: one job gives "a is running", three give "a, b and c are
// running". With no names it says "A job is running", as an empty list also takes the singular.
QString TopAppsPopover::jobsRunningNotice(const QString& terminal, const QStringList& jobs) {
    QString named;
    for (qsizetype i = 0; i < jobs.size(); ++i)
        named += (i == 0 ? QString() : i + 1 == jobs.size() ? QStringLiteral(" and ") : QStringLiteral(", ")) + jobs[i];
    if (named.isEmpty())
        named = QStringLiteral("A job");
    // One arg() call with all four texts fills the places in a single pass, so a "%1" inside a
    // job's name is not taken for a place to fill.
    return QStringLiteral("%1 %2 running in %3, so Tarnwick did not quit it: closing the terminal would end %4. "
                          "Quit it when the job is done.")
        .arg(named, jobs.size() > 1 ? QStringLiteral("are") : QStringLiteral("is"), terminal,
             jobs.size() > 1 ? QStringLiteral("them") : QStringLiteral("it"));
}

void TopAppsPopover::rebuild() {
    // The rows are replaced as a whole under one content widget. deleteLater() keeps the old one
    // alive until the event loop runs again, so a handler of one of its buttons could still
    // finish.
    if (content_) {
        list_->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    auto* rows = new QVBoxLayout(content_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    if (items_.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("No data."), content_);
        none->setForegroundRole(QPalette::PlaceholderText);
        rows->addWidget(none);
    }
    bool anyWindowsUnknown = false;
    QStringList blocked;  // why Quit is off for a row, one sentence each
    for (const TopAppRow& item : items_) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* name = new QLabel(item.name, content_);
        // The name comes from the scan: as plain text, any markup in it is shown as written
        // instead of being rendered.
        name->setTextFormat(Qt::PlainText);
        QFont medium = font();
        medium.setPixelSize(12);
        medium.setWeight(QFont::Medium);
        name->setFont(medium);
        line->addWidget(name);
        line->addStretch(1);
        auto* bytes = new QLabel(formatByteCount(item.bytes), content_);
        bytes->setForegroundRole(QPalette::PlaceholderText);
        line->addWidget(bytes);
        auto* quit = new ui::HoverButton(HoverButtonVisualPreset::filledGray, QStringLiteral("  Quit  "), content_);
        // The row is captured by copy because reload() replaces items_. The this-> is needed since
        // the local button quit hides the method of that name.
        connect(quit, &QAbstractButton::clicked, this, [this, item] { this->quit(item); });
        // Ten buttons all read "Quit" to a screen reader: each names its row.
        quit->setAccessibleName(QStringLiteral("Quit %1").arg(item.name));
        QString why;
        // Each reason goes to its own row's button through why, and to the label below the list
        // through blocked. Unknown windows set a flag instead, so three such rows add one shared
        // sentence at the top, not three.
        switch (TopAppsScanner::quitBlock(item)) {
        case TopAppsScanner::QuitBlock::none: break;
        case TopAppsScanner::QuitBlock::windowsUnknown:
            why = QStringLiteral("Tarnwick cannot tell which windows on this desktop are this application's, so Quit "
                                 "cannot ask them to close; ending it without asking could lose unsaved work.");
            anyWindowsUnknown = true;
            break;
        case TopAppsScanner::QuitBlock::runsInTerminal:
            why = QStringLiteral("\u201c%1\u201d runs in a terminal: quit it there.").arg(item.name);
            blocked.append(why);
            break;
        case TopAppsScanner::QuitBlock::noWindow:
            why = QStringLiteral("\u201c%1\u201d shows no window that could be asked to close, and ending it without "
                                 "asking could lose unsaved work: quit it from the program itself.")
                      .arg(item.name);
            blocked.append(why);
            break;
        case TopAppsScanner::QuitBlock::cannotBeAsked:
            why = QStringLiteral("\u201c%1\u201d cannot be asked to quit: its windows take no request to close, "
                                 "and closing them from outside would end it. Close it from its own window.")
                      .arg(item.name);
            blocked.append(why);
            break;
        }
        // An empty reason means that nothing blocks Quit, and the button stays enabled.
        if (!why.isEmpty()) {
            quit->setEnabled(false);
            quit->setToolTip(ui::plainToolTip(why));
            quit->setAccessibleDescription(why);
        }
        line->addWidget(quit);
        rows->addLayout(line);
    }
    // A disabled button takes no focus and its tooltip needs a pointer: the
    // reason is said where the keyboard's user reads it too.
    if (anyWindowsUnknown)
        blocked.prepend(QStringLiteral("Quit is off where Tarnwick cannot tell which windows are an application's: it "
                                       "could only end the application without asking, which can lose unsaved work."));
    if (!blocked.isEmpty()) {
        auto* reason = new QLabel(blocked.join(QLatin1Char('\n')), content_);
        reason->setTextFormat(Qt::PlainText);
        reason->setWordWrap(true);
        reason->setForegroundRole(QPalette::PlaceholderText);
        // The bubble sizes itself by size hints, which know nothing of
        // wrapping: the label asks for the height of its lines at the
        // popover's width.
        const QMargins margins = layout()->contentsMargins();
        // With margins of 12 on both sides the lines wrap at 360 - 24 = 336 pixels.
        reason->setFixedHeight(reason->heightForWidth(width() - margins.left() - margins.right()));
        rows->addWidget(reason);
    }
    if (!quitNotice_.isEmpty()) {
        auto* notice = new QLabel(quitNotice_, content_);
        notice->setTextFormat(Qt::PlainText);
        notice->setWordWrap(true);
        const QMargins margins = layout()->contentsMargins();
        notice->setFixedHeight(notice->heightForWidth(width() - margins.left() - margins.right()));
        rows->addWidget(notice);
    }
    list_->addWidget(content_);
    adjustSize();
}

// ---- card --------------------------------------------------------------------

MemoryOptimizeCard::MemoryOptimizeCard(qreal height, SystemPollingController* polling, QWidget* parent)
    : QWidget(parent),
      vm_(new MemoryVM(polling ? *polling : SystemPollingController::shared(), this)),
      timer_(new QTimer(this)) {
    setFixedHeight(int(height));
    setCursor(Qt::PointingHandCursor);
    // A stop of the hub as the other cards are: a button by its title, what
    // it shows as its value; Return or Space opens the top applications.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Memory"));
    ui::setAccessibleRole(this, QAccessible::Button);
    // The function reads pressure_ and figures_, which are made further down, so it must not run
    // before the constructor has got that far.
    ui::setAccessibleValueText(this, [this] {
        return pressure_->text() + QStringLiteral(", Memory Used ") + figures_[0]->text();
    });
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &MemoryOptimizeCard::advancePhase);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 10);
    column->setSpacing(6);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Memory"), this);
    QFont tf = font();
    tf.setPixelSize(14);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    header->addWidget(title);
    header->addStretch(1);
    pressure_ = new QLabel(this);
    pressure_->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(pressure_);
    column->addLayout(header, 1);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    // Linux keeps no figure of wired memory: the right column has no row for it.
    const char* titles[kFigures] = {"Memory Used", "Cached Files", "Swap Used", "App Memory", "Compressed"};
    QFont semibold = font();
    semibold.setPixelSize(12);
    semibold.setWeight(QFont::DemiBold);
    for (int i = 0; i < kFigures; ++i) {
        auto* name = new QLabel(QString::fromLatin1(titles[i]), this);
        name->setFont(semibold);
        figures_[i] = new QLabel(this);
        figures_[i]->setForegroundRole(QPalette::PlaceholderText);
        figures_[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The first three figures fill columns 0 and 1, the others columns 3 and 4, with column 2
        // left to the chevron. Index 4 lands in row 1, its title in column 3 and its value in
        // column 4.
        const int col = i < 3 ? 0 : 3;
        grid->addWidget(name, i % 3, col);
        grid->addWidget(figures_[i], i % 3, col + 1);
    }
    auto* chevron = new QLabel(this);
    chevron->setPixmap(ui::Symbols::icon(QStringLiteral("chevron.right"), palette().color(QPalette::PlaceholderText), 11)
                           .pixmap(11, 11));
    chevron->setFixedWidth(12);
    grid->addWidget(chevron, 0, 2, Qt::AlignVCenter);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(4, 1);
    // The card's height is fixed and its content shorter: the header and the
    // three figure rows share what is left alike, rather than leaving one
    // empty band under the header.
    for (int row = 0; row < 3; ++row)
        grid->setRowStretch(row, 1);
    column->addLayout(grid, 3);
    column->addSpacing(10);
    // This must follow the last label made, as it reaches just those that exist by now. The
    // pointer then meets the card itself, not a label on it.
    for (QLabel* l : findChildren<QLabel*>())
        l->setAttribute(Qt::WA_TransparentForMouseEvents);

    connect(vm_, &MemoryVM::changed, this, &MemoryOptimizeCard::refresh);
    // Fills the labels from the view model's starting values, so they are not blank until the
    // first snapshot.
    refresh();
}

void MemoryOptimizeCard::refresh() {
    pressure_->setText(QStringLiteral("Pressure ") + vm_->pressureValueText);
    // The order must match the titles in the constructor, since the two lists are paired by index
    // alone.
    const std::int64_t values[kFigures] = {vm_->usedBytes, vm_->cachedBytes, vm_->swapUsedBytes, vm_->appBytes,
                                           vm_->compressedBytes};
    for (int i = 0; i < kFigures; ++i)
        figures_[i]->setText(formatByteCount(values[i]));
    update();
}

void MemoryOptimizeCard::advancePhase() {
    phase_ += 0.22;
    // The sine repeats after a full turn, so taking one off leaves no visible jump while the phase
    // stays small. The 29th step from 0 reaches 6.38 and goes on from about 0.10.
    if (phase_ > 2 * std::numbers::pi)
        phase_ -= 2 * std::numbers::pi;
    update();
}

void MemoryOptimizeCard::startPhaseTimer(int rate) {
    // The rate is in ticks a second, and at least 1 because it divides: 3 gives 333 ms, 8 gives
    // 125 ms. Starting a running timer again just gives it the new interval, so callers need not
    // stop it first.
    rate_ = std::max(rate, 1);
    // Without animations the surface holds still at its phase.
    if (ui::animationsEnabled())
        timer_->start(1000 / rate_);
    else
        timer_->stop();
}

void MemoryOptimizeCard::stopPhaseTimer() {
    timer_->stop();
    rate_ = 0;
}

void MemoryOptimizeCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // At 3 ticks a second a wave takes about 9.5 seconds to pass; under the pointer, at 8, about
    // 3.6.
    startPhaseTimer(3);
}

void MemoryOptimizeCard::hideEvent(QHideEvent* event) {
    stopPhaseTimer();
    QWidget::hideEvent(event);
}

void MemoryOptimizeCard::enterEvent(QEnterEvent* event) {
    startPhaseTimer(8);
    QWidget::enterEvent(event);
}

void MemoryOptimizeCard::leaveEvent(QEvent* event) {
    startPhaseTimer(3);
    QWidget::leaveEvent(event);
}

void MemoryOptimizeCard::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged off the card and released outside opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        togglePopover();
}

void MemoryOptimizeCard::keyPressEvent(QKeyEvent* event) {
    if (ui::activateOnKey(event, [this] { togglePopover(); }, ui::ActivationKeys::returnEnterOrSpace))
        return;
    // Keys that do not activate the card go to the base class, so that a parent widget can still
    // handle them.
    QWidget::keyPressEvent(event);
}

void MemoryOptimizeCard::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The focus ring is drawn in paintEvent(), so gaining or losing the focus needs a repaint.
    update();
}

void MemoryOptimizeCard::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void MemoryOptimizeCard::togglePopover() {
    // Closing leaves popover_ in place; the next opening disposes of it and makes a new one.
    if (popover_ && popover_->isVisible()) {
        popover_->close();
        return;
    }
    // Each opening lists afresh.
    if (popover_)
        popover_->deleteLater();
    // Made without arguments, it uses the scan, quit and job functions of TopAppsScanner.
    auto* apps = new TopAppsPopover;
    // Heard by its title as it opens (the popover takes the name).
    apps->setAccessibleName(QStringLiteral("Top Memory Apps"));
    popover_ = new ui::Popover(apps, ui::Popover::ArrowEdge::Bottom, this);
    popover_->showFor(this);
}

void MemoryOptimizeCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The clip gives both the base and the wave the card's rounded corners, so it has to be set
    // before either is filled.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 12, 12);
    p.setClipPath(clip);
    QColor base = palette().color(QPalette::PlaceholderText);
    base.setAlphaF(0.12f);
    p.fillRect(rect(), base);
    const double pressure = std::clamp(vm_->pressure01, 0.0, 1.0);
    QColor fill = palette().color(QPalette::Highlight);
    // The wave grows denser with pressure: an opacity of 0.10 at none, 0.17 at half and 0.24 at
    // full.
    fill.setAlphaF(float(0.10 + 0.14 * pressure));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(WaveShape::forCard(size(), vm_->usedRatio(), pressure, phase_).path(QRectF(rect())));
    if (ui::showsFocusRing(this)) {
        // The ring comes last, over the wave, and with clipping off so that the rounded clip cuts
        // none of it away.
        p.setClipping(false);
        ui::paintFocusRing(&p, QRectF(rect()), 12, ui::KitTheme::of(this));
    }
}
