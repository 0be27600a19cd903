/*
 * Maps identifiers to panel controllers and carries each controller through opening, closing and
 * deletion. A registered controller sits in controllers_; closing moves it to closing_ if its
 * panel still exists, and its tornDown signal then leads to release(), which schedules the
 * deletion. Until that happens open() can move it back into the registry. File dialogs attach to
 * the sheet host of a registered controller and report through a single completion.
 */
#include "app/panels/PanelPresenter.h"

#include "app/panels/PanelWindowSystem.h"

#include <QFileDialog>

#include <algorithm>

namespace panels {

PanelPresenter& PanelPresenter::shared() {
    // Allocated and not deleted, so no destructor runs during static teardown, when the
    // application object may already be gone.
    static PanelPresenter* presenter = new PanelPresenter;
    return *presenter;
}

PanelPresenter::~PanelPresenter() {
    for (auto& [id, c] : controllers_)
        delete c;
    for (GenericPanelController* c : closing_)
        delete c;
}

KeyPanel* PanelPresenter::open(const QString& id, QWidget* parent, const PanelOptions& options,
                               std::optional<Point> openingPoint, const ContentBuilder& builder) {
    // Runs on every open, also when the identifier already has a controller; present() gets null
    // when there is no builder.
    QWidget* content = builder ? builder() : nullptr;
    GenericPanelController* c = controller(id);
    if (!c) {
        auto held = std::find_if(closing_.begin(), closing_.end(),
                                 [&](GenericPanelController* x) { return x->panelId() == id; });
        if (held != closing_.end()) {
            // Still closing: it goes back into the registry and its present
            // calls the close off.
            c = *held;
            closing_.erase(held);
        } else {
            // Corner radius and utility mask are passed to the constructor here; a reused
            // controller sees later options only through present().
            c = new GenericPanelController(id, options.cornerRadius, options.useUtilityMask);
            connect(c, &GenericPanelController::tornDown, this, [this, c] { release(c); });
        }
        controllers_[id] = c;
    }
    PanelWindowSystem& ws = PanelWindowSystem::shared();
    if (!parent)
        parent = ws.keyWindow();
    if (!parent)
        parent = ws.mainWindow();
    return c->present(content, parent, options, openingPoint ? *openingPoint : ws.mouseLocation());
}

void PanelPresenter::close(const QString& id, std::optional<Point> target) {
    auto it = controllers_.find(id);
    if (it == controllers_.end())
        return;
    GenericPanelController* c = it->second;
    // Taken out before close() runs, so code called back from there finds the identifier free. The
    // pointer was copied first because erase invalidates the iterator.
    controllers_.erase(it);
    c->close(target);
    holdUntilTornDown(c);
}

void PanelPresenter::closeAll() {
    // The loop walks a local map, so a callback that opens or closes panels cannot invalidate its
    // iterators.
    std::map<QString, GenericPanelController*> all;
    all.swap(controllers_);
    for (auto& [id, c] : all) {
        // Towards where each panel was opened, else the pointer.
        c->close(std::nullopt);
        holdUntilTornDown(c);
    }
}

void PanelPresenter::holdUntilTornDown(GenericPanelController* c) {
    // Callers run close() first, so this sees whether the panel outlived it.
    if (c->panel()) {
        closing_.push_back(c);
        return;
    }
    // Nothing on screen, so no teardown will come.
    c->deleteLater();
}

void PanelPresenter::release(GenericPanelController* c) {
    auto held = std::find(closing_.begin(), closing_.end(), c);
    if (held == closing_.end())
        return;  // registered again, or not closed through the presenter
    closing_.erase(held);
    // Deferred, because this runs inside the tornDown signal of the very object being deleted.
    c->deleteLater();
}

GenericPanelController* PanelPresenter::controller(const QString& id) const {
    auto it = controllers_.find(id);
    return it == controllers_.end() ? nullptr : it->second;
}

std::vector<QString> PanelPresenter::identifiers() const {
    std::vector<QString> ids;
    for (const auto& [id, c] : controllers_)
        ids.push_back(id);
    return ids;
}

void PanelPresenter::presentOpenPanel(const QString& id, const DialogConfiguration& configure,
                                      DialogCompletion completion) {
    presentDialog(id, false, configure, std::move(completion));
}

void PanelPresenter::presentSavePanel(const QString& id, const DialogConfiguration& configure,
                                      DialogCompletion completion) {
    presentDialog(id, true, configure, std::move(completion));
}

void PanelPresenter::presentDialog(const QString& id, bool save, const DialogConfiguration& configure,
                                   DialogCompletion completion) {
    GenericPanelController* c = controller(id);
    if (!c)
        return;
    QWidget* host = c->sheetHost();
    auto* dialog = new QFileDialog(host);
    dialog->setObjectName(save ? QStringLiteral("panelSaveDialog") : QStringLiteral("panelOpenDialog"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (configure)
        configure(dialog);
    // The dialog is a child of the host, when there is one, and can be destroyed with it; the
    // guard then reads null.
    QPointer<QFileDialog> guard(dialog);
    auto deliver = [guard, completion = std::move(completion)](int result) {
        std::optional<QUrl> url;
        // A rejection, a vanished dialog and an empty selection all leave url empty, and the
        // completion still runs.
        if (guard && result == QDialog::Accepted) {
            const QList<QUrl> urls = guard->selectedUrls();
            if (!urls.isEmpty())
                url = urls.first();
        }
        if (guard)
            guard->deleteLater();
        if (completion)
            completion(url);
    };
    if (host) {
        // A sheet on a floating window would sit below it: the host comes
        // down to the normal level while the sheet begins.
        const WindowLevel level = windowLevel(host);
        if (level != WindowLevel::normal)
            setWindowLevel(host, WindowLevel::normal);
        dialog->setWindowModality(Qt::WindowModal);
        connect(dialog, &QDialog::finished, dialog, deliver);
        // open() returns without waiting for the user, so the level is put back while the sheet is
        // still up.
        dialog->open();
        setWindowLevel(host, level);
        return;
    }
    dialog->setWindowModality(Qt::ApplicationModal);
    // exec() blocks until the dialog ends, so the completion has run by the time this method
    // returns.
    deliver(dialog->exec());
}

}  // namespace panels
