/*
 * Lays out the General settings page as titled rows: two stored switches, the update controls and
 * the state of file access. The switches write straight to the shared defaults, while the update
 * row passes each change to its channel and then redraws from what the channel reports. The access
 * row runs its check on a worker and returns to the GUI thread to show the answer. Both larger
 * rows keep their state in members and have one method that puts it into the widgets, to be called
 * after every change of that state.
 */
#include "features/settings/GeneralPage.h"
#include "ui/Announce.h"

#include "features/settings/SettingsLayoutKit.h"
#include "platform/Defaults.h"
#include "platform/FullDiskAccess.h"
#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "platform/WorkPool.h"
#include "ui/Helpers.h"
#include "ui/KitTheme.h"
#include "ui/SettingsLinks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QThreadPool>
#include <QVBoxLayout>

namespace settings {

namespace {
// One probe shared by all rows, empty unless a test sets it. Being local to the function, it is
// constructed on first use, whatever the order of other static objects.
std::function<bool()>& probeOverride() {
    static std::function<bool()> probe;
    return probe;
}

// The explanations contain bullets and line breaks, which plain text keeps as written. The
// secondary colour goes into the label's own palette, so it does not spread to the parent or to
// other labels.
QLabel* textLabel(const QString& text, QWidget* parent, qreal points, QFont::Weight weight, bool secondary,
                  bool wrap = false) {
    QLabel* l = wrap ? new ui::WrappingLabel(text, parent) : new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(ui::scaledFont(parent, points, weight));
    if (secondary) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, ui::KitTheme::of(parent).secondary);
        l->setPalette(pal);
    }
    return l;
}

// A titled row: the title right-aligned in a 150-point column, the content
// beside it.
QWidget* titledRow(const QString& title, QWidget* content, QWidget* parent) {
    // Adding the content to this layout makes the row its parent, whatever parent it was created
    // with. The fixed title width lines up the contents of all rows at 172 points, 150 for the
    // title plus 22 of spacing.
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(22);
    QLabel* t = textLabel(title, row, 12, QFont::DemiBold, true);
    t->setFixedWidth(150);
    t->setAlignment(Qt::AlignRight | Qt::AlignTop);
    t->setContentsMargins(0, 2, 0, 0);
    h->addWidget(t, 0, Qt::AlignTop);
    h->addWidget(content, 1, Qt::AlignTop);
    return row;
}

// A key that was never stored shows as on, and nothing is written until the person clicks. The
// handler listens to clicked, which setChecked() does not emit, so setting the initial state does
// not store it.
SettingsSwitch* boundSwitch(const QString& title, const QString& key, QWidget* parent) {
    auto* s = new SettingsSwitch(title, parent);
    s->setChecked(platform::Defaults::group().boolValue(key).value_or(true));
    QObject::connect(s, &QAbstractButton::clicked, s, [key](bool on) { platform::Defaults::group().set(key, on); });
    return s;
}

const QString fullDiskAccessExplanation = QStringLiteral(
    "Full Disk Access allows Tarnwick to access certain protected locations required for advanced scanning and "
    "analysis, including:\n• System logs and diagnostic information\n• Application support and related system "
    "data\n• Browser data such as caches and profiles\n• Mail and Messages attachments\n\nAll processing is done "
    "locally on this computer. Tarnwick does not upload your personal files.");

const QString homeAccessExplanation = QStringLiteral(
    "Tarnwick reads what your account can read: this system has no separate grant for it. Folders of your home "
    "that your account cannot read are left out of scans.\n\nAll processing is done locally on this computer. "
    "Tarnwick does not upload your personal files.");

// Known at compile time, this picks between two sets of words: one for a system with a separate
// grant to ask for, one where the account's own rights decide.
constexpr bool hasGrant = platform::FullDiskAccess::systemHasGrant();
}  // namespace

// ---- Full Disk Access

QString FullDiskAccessRow::title() { return hasGrant ? QStringLiteral("Full Disk Access") : QStringLiteral("File Access"); }

// Both switches name each status and have no default, so a compiler can warn when a new status
// lacks its text. The empty string at the end is only for a value outside the enumeration.
QString FullDiskAccessRow::headline(Status status) {
    if (!hasGrant) {
        switch (status) {
        case Status::checking: return QStringLiteral("Checking access to your home folder…");
        case Status::enabled: return QStringLiteral("Your home folder can be read");
        case Status::disabled: return QStringLiteral("Parts of your home folder cannot be read");
        }
    }
    switch (status) {
    case Status::checking:
        return QStringLiteral("Checking Full Disk Access…");
    case Status::enabled:
        return QStringLiteral("Full Disk Access is enabled");
    case Status::disabled:
        return QStringLiteral("Full Disk Access is not enabled");
    }
    return {};
}

// Gives the general sentence for a status. When single folders are known to be unreadable,
// showStatus() writes their names in its place.
QString FullDiskAccessRow::detail(Status status) {
    if (!hasGrant) {
        switch (status) {
        case Status::checking: return QStringLiteral("Please wait.");
        case Status::enabled:
            return QStringLiteral("The folders near the top of your home can be read. A folder deeper inside that your "
                                  "account cannot read is left out of scans, and Space Analyzer says which.");
        case Status::disabled:
            return QStringLiteral("Some folders of your home cannot be read by your account; scans leave them out.");
        }
    }
    switch (status) {
    case Status::checking:
        return QStringLiteral("Please wait.");
    case Status::enabled:
        return QStringLiteral("You should get the best scanning coverage for protected locations.");
    case Status::disabled:
        return QStringLiteral(
            "Some protected locations may not be scanned. Enable it in System Settings → Privacy & Security → Full "
            "Disk Access.");
    }
    return {};
}

// Must be set before a row is constructed to affect its first check, since the constructor starts
// one. Later refreshes read it again, and an empty function brings back the real check.
void FullDiskAccessRow::setProbeForTesting(std::function<bool()> probe) { probeOverride() = std::move(probe); }

FullDiskAccessRow::FullDiskAccessRow(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* why = new QVBoxLayout;
    why->setSpacing(6);
    why->addWidget(textLabel(hasGrant ? QStringLiteral("Why this app may need Full Disk Access")
                                      : QStringLiteral("What this app can read"),
                             this, 13, QFont::DemiBold, false));
    why->addWidget(
        textLabel(hasGrant ? fullDiskAccessExplanation : homeAccessExplanation, this, 12, QFont::Normal, true, true));
    column->addLayout(why);
    column->addWidget(makeDivider(false, 0.6, this));

    auto* state = new QVBoxLayout;
    state->setSpacing(8);
    // Both labels start empty; showStatus() at the end of the constructor fills them, once the
    // buttons it also touches exist.
    headline_ = textLabel(QString(), this, 13, QFont::DemiBold, false);
    headline_->setObjectName(QStringLiteral("fdaHeadline"));
    detail_ = textLabel(QString(), this, 12, QFont::Normal, true, true);
    detail_->setObjectName(QStringLiteral("fdaDetail"));
    state->addWidget(headline_);
    state->addWidget(detail_);
    // What the last check found is a line reached by Tab, heard with the
    // words below it, and said again when a Refresh finds something else.
    ui::makeStatusLine(headline_, detail_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    open_ = new QPushButton(hasGrant ? QStringLiteral("Open Full Disk Access Settings")
                                     : QStringLiteral("Open Privacy Settings"),
                            this);
    open_->setObjectName(QStringLiteral("openAccessSettings"));
    // Offered only where the desktop has the settings to open.
    open_->setVisible(platform::SystemSettings::shared().hasPanel(platform::SettingsPanel::fullDiskAccess));
    connect(open_, &QPushButton::clicked, this,
            [this] { ui::openSettingsPanel(open_, platform::SettingsPanel::fullDiskAccess); });
    refresh_ = new QPushButton(QStringLiteral("Refresh"), this);
    connect(refresh_, &QPushButton::clicked, this, &FullDiskAccessRow::refresh);
    buttons->addWidget(open_);
    buttons->addWidget(refresh_);
    buttons->addStretch(1);
    state->addLayout(buttons);
    column->addLayout(state);
    showStatus();
    // The first check starts with the row itself, so the finding arrives after the constructor has
    // returned.
    refresh();
}

// Runs one check from start to answer: mark the row as checking, probe on a worker, then store the
// result and redraw on the GUI thread. While checking_ is set the button is disabled, so a second
// press cannot start an overlapping check.
void FullDiskAccessRow::refresh() {
    checking_ = true;
    showStatus();
    QPointer<FullDiskAccessRow> self(this);
    // The probe is copied here, before the worker starts, so the worker never reads the shared
    // override while a test may be replacing it.
    std::function<bool()> probe =
        probeOverride() ? probeOverride() : std::function<bool()>(&platform::FullDiskAccess::granted);
    // With a test's probe the home folder is not searched for unreadable folders, so the result
    // depends on that probe alone.
    const bool named = !probeOverride();
    platform::workPool()->start([self, probe, named] {
        // From here to the post the code runs on the worker. It must not touch the row or its
        // widgets; it only passes the pointer on.
        const bool granted = probe();
        // Where the account's rights are all there is, the folders it cannot
        // read are named rather than promised away.
        const QStringList unreadable =
            !hasGrant && granted && named ? platform::FullDiskAccess::unreadableInHome() : QStringList();
        // The row may be gone by now: the post names it and is dropped then.
        platform::MainThread::post(self, [self, granted, unreadable] {
            if (!self)
                return;
            // The status, the folders and the flag are all stored before showStatus() runs,
            // because it chooses its words from the three together.
            self->status_ = granted ? Status::enabled : Status::disabled;
            self->unreadable_ = unreadable;
            self->checking_ = false;
            // Taken before the redraw, to tell a changed headline from an unchanged one. If access
            // was enabled and still is, the texts match and the row announces "Full Disk Access is
            // enabled" followed by the detail. A row that is not visible makes no such
            // announcement.
            const QString before = self->headline_->text();
            self->showStatus();
            // A new finding says itself as the line changes; a Refresh that
            // found the same is said too, so the press is answered.
            if (self->isVisible() && self->headline_->text() == before)
                ui::announce(self, self->headline_->text() + QStringLiteral(". ") + self->detail_->text());
        });
    });
}

// Puts the stored finding into the labels and the button. The detail is written before the
// headline, since the change of the headline is what speaks the finding and the words below it
// should already belong to it.
void FullDiskAccessRow::showStatus() {
    // A granted check can still come with folders that cannot be read. Then status_ stays enabled,
    // but the headline uses the words for disabled and the detail lists the folders. During a new
    // check the old list is not shown.
    if (!hasGrant && status_ == Status::enabled && !checking_ && !unreadable_.isEmpty()) {
        QStringList shown;
        const QString home = platform::Roots::home();
        // Shortens paths inside the home: with the home at /home/me, /home/me/Private becomes
        // ~/Private. The slash in the comparison keeps /home/me2/Private from matching; a path
        // outside the home is shown whole.
        for (const QString& path : std::as_const(unreadable_))
            shown << (path.startsWith(home + QLatin1Char('/')) ? QStringLiteral("~") + path.mid(home.size()) : path);
        detail_->setText(QStringLiteral("Scans leave out these folders, which your account cannot read: %1.")
                             .arg(shown.join(QStringLiteral(", "))));
        ui::setStatusText(headline_, headline(Status::disabled));
    } else {
        detail_->setText(detail(status_));
        ui::setStatusText(headline_, headline(status_));
    }
    refresh_->setText(checking_ ? QStringLiteral("Checking…") : QStringLiteral("Refresh"));
    refresh_->setEnabled(!checking_);
}

// ---- Updates

UpdatesRow::UpdatesRow(UpdateChannel* updates, QWidget* parent) : QWidget(parent), updates_(updates) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    autoCheck_ = new SettingsSwitch(QStringLiteral("Automatically check for updates"), this);
    column->addWidget(autoCheck_);
    // The second switch exists only where the channel can install by itself, so later uses test
    // autoInstall_ first. Without a channel it is left out as well.
    if (updates_ && updates_->autoInstallSupported()) {
        autoInstall_ = new SettingsSwitch(QStringLiteral("Automatically install updates"), this);
        column->addWidget(autoInstall_);
    }
    connect(autoCheck_, &QAbstractButton::clicked, this, [this](bool on) {
        if (updates_)
            updates_->setAutoCheckEnabled(on);
        showState();  // a driver that cannot do it leaves the switch where it was
    });
    if (autoInstall_) {
        connect(autoInstall_, &QAbstractButton::clicked, this, [this](bool on) {
            if (updates_)
                updates_->setAutoInstallEnabled(on);
            showState();
        });
    }

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 4, 0, 0);
    auto* left = new QVBoxLayout;
    left->setSpacing(4);
    left->addWidget(textLabel(QStringLiteral("Last checked"), this, 10, QFont::Normal, true));
    auto* when = new QHBoxLayout;
    when->setSpacing(6);
    lastChecked_ = textLabel(QString(), this, 12, QFont::Normal, false);
    newer_ = textLabel(QStringLiteral("New version available"), this, 12, QFont::Normal, false);
    // The accent goes into this label's palette only. Whether the label is seen is decided by
    // showState().
    QPalette accent = newer_->palette();
    accent.setColor(QPalette::WindowText, ui::KitTheme::of(this).accent);
    newer_->setPalette(accent);
    when->addWidget(lastChecked_);
    when->addWidget(newer_);
    when->addStretch(1);
    left->addLayout(when);
    row->addLayout(left, 1);
    check_ = new QPushButton(this);
    connect(check_, &QPushButton::clicked, this, &UpdatesRow::checkForUpdates);
    row->addWidget(check_, 0, Qt::AlignBottom);
    column->addLayout(row);

    // Connected before the two calls, so a change they signal already reaches the row. The
    // showState() after them fills the widgets even when nothing is signalled or there is no
    // channel.
    if (updates_) {
        connect(updates_, &UpdateChannel::changed, this, &UpdatesRow::showState);
        updates_->refreshRemoteHint();
        updates_->backgroundCheckIfEnabled();
    }
    showState();
}

// Having no channel and having a channel that never checked read the same: "Never".
QString UpdatesRow::lastCheckedText() const {
    const std::optional<QDateTime> at = updates_ ? updates_->lastCheckedAt() : std::nullopt;
    if (!at)
        return QStringLiteral("Never");
    return formatDateTime(at);
}

// The busy state is timed: it lasts checkingSeconds from the press and does not wait for the
// channel to finish. Presses during that time are ignored.
void UpdatesRow::checkForUpdates() {
    if (isChecking_)
        return;
    isChecking_ = true;
    if (updates_) {
        // Stored before the check begins, so the time shown is when it was started, whatever it
        // finds. The showState() below then already displays it.
        updates_->setLastCheckedAt(platform::Clock::current().wallNow());
        updates_->check(true);
    }
    showState();
    platform::MainThread::after(checkingSeconds, this, [this] {
        isChecking_ = false;
        showState();
    });
}

// Reads everything afresh from the channel and keeps no copy, so it can be called at any moment
// once the widgets exist. Without a channel both settings read as off and the notice of a newer
// version is hidden.
void UpdatesRow::showState() {
    // Blocks the signals of both switches while their state is set from the channel, so that only
    // the person's own changes are reported. QSignalBlocker accepts null, which matters when there
    // is no install switch.
    const QSignalBlocker b1(autoCheck_), b2(autoInstall_);
    autoCheck_->setChecked(updates_ && updates_->autoCheckEnabled());
    if (autoInstall_)
        autoInstall_->setChecked(updates_ && updates_->autoInstallEnabled());
    lastChecked_->setText(lastCheckedText());
    newer_->setVisible(updates_ && updates_->remoteNewerVersion().has_value());
    check_->setText(isChecking_ ? QStringLiteral("Checking…") : QStringLiteral("Check for Updates"));
    check_->setEnabled(!isChecking_);
}

// ---- the page

GeneralPage::GeneralPage(const SettingsServices& services, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 0);
    column->setSpacing(14);

    auto* general = new QWidget(this);
    auto* g = new QVBoxLayout(general);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(10);
    g->addWidget(boundSwitch(QStringLiteral("Play sound for important actions and reminders"), playSoundsKey, general));
    g->addWidget(boundSwitch(QStringLiteral("Show leftover files after uninstalling apps"), showLeftoversKey, general));
    column->addWidget(titledRow(QStringLiteral("General"), general, this));
    // Building this row may already start work: its constructor asks the channel for the remote
    // hint and for a background check if that is enabled. A null channel is allowed.
    column->addWidget(titledRow(QStringLiteral("Updates"), new UpdatesRow(services.updates, this), this));
    column->addWidget(titledRow(FullDiskAccessRow::title(), new FullDiskAccessRow(this), this));
    // The stretch takes the spare height, so the rows stay together at the top of a tall window.
    column->addStretch(1);
}

}  // namespace settings
