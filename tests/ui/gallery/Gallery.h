#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include "ui/KitTheme.h"

#include <functional>
#include <vector>

// The kit gallery: every widget in each of its states, rendered to PNG files
// in light and dark. Each file registers its pages with TW_GALLERY_PAGE.
namespace gallery {

struct Page {
    QString name;  // file name stem, e.g. "buttons"
    // Builds the page for the given appearance; the gallery grabs and deletes it.
    std::function<QWidget*(bool dark)> build;
};

std::vector<Page>& pages();

struct Registrar {
    Registrar(const QString& name, std::function<QWidget*(bool dark)> build) {
        pages().push_back({name, std::move(build)});
    }
};

// A small secondary label naming the state a gallery row shows.
inline QLabel* caption(const QString& text, QWidget* parent, int pixelSize = 12) {
    auto* l = new QLabel(text, parent);
    l->setFont(ui::systemFont(pixelSize));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, ui::KitTheme::of(parent).secondary);
    l->setPalette(pal);
    return l;
}

}  // namespace gallery

#define TW_GALLERY_CONCAT2(a, b) a##b
#define TW_GALLERY_CONCAT(a, b) TW_GALLERY_CONCAT2(a, b)
#define TW_GALLERY_PAGE(name, fn) \
    static gallery::Registrar TW_GALLERY_CONCAT(twGalleryPage_, __LINE__)(QStringLiteral(name), fn)
