// Renders the Privacy page to PNG: at rest (light and dark), scaled down in a
// small window, and with the pasteboard card hovered over copied text.
#include "pages/DockedSidebarController.h"
#include "pages/ModuleHost.h"
#include "features/privacy/ClipboardCard.h"
#include "features/privacy/PrivacyView.h"
#include "tests/common/GalleryShots.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>

using tw::gallery::paletteFor;
using tw::gallery::savePage;
using tw::gallery::settle;

namespace {

class Host final : public ModuleHost {
public:
    DockedSidebarController* card(BarModule) const override { return nullptr; }
    DockedSidebarController* extraCard(ExtraCard) const override { return nullptr; }
    QObject* viewModel(BarModule) const override { return nullptr; }
    QWidget* buildModulePage(BarModule m, DockedSidebarController*) const override { return new QLabel(m.title()); }
    void openModule(BarModule) override {}
};

}  // namespace

int main(int argc, char** argv) {
    const tw::gallery::Program program(argc, argv, QStringLiteral("privacy-gallery"));
    const QString& out = program.out;
    Host host;
    QApplication::setPalette(paletteFor(false));
    QGuiApplication::clipboard()->setText(QStringLiteral("IBAN DE44 5001 0517 5407 3249 31 — bitte nicht weitergeben"));
    PrivacyView page(host);
    page.resize(1100, 720);
    page.show();
    settle(&page);
    savePage(&page, out + "/privacy-hub.png");
    page.clipboardCard()->setHovering(true);
    page.bars()->setHovered(true);
    settle(&page, 30);
    savePage(&page, out + "/privacy-hub-clipboard-hover.png");
    page.clipboardCard()->setHovering(false);
    page.bars()->setHovered(false);
    QApplication::setPalette(paletteFor(true));
    settle(&page, 30);
    savePage(&page, out + "/privacy-hub-dark.png");
    QApplication::setPalette(paletteFor(false));
    page.resize(620, 460);
    settle(&page);
    savePage(&page, out + "/privacy-hub-small.png");
    // At 11 points in the page of the smallest main window, the card under
    // the pointer keeps its icon and title.
    QFont eleven = QApplication::font();
    eleven.setPointSizeF(11);
    QApplication::setFont(eleven);
    page.resize(980, 600);
    page.clipboardCard()->setHovering(true);
    settle(&page, 30);
    savePage(&page, out + "/privacy-hub-clipboard-hover-11pt-smallest.png");
    return 0;
}
