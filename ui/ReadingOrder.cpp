#include "ui/ReadingOrder.h"

#include <QHash>
#include <QPointer>
#include <QVariant>
#include <QVarLengthArray>

#include <algorithm>
#include <utility>

namespace ui {
namespace {

// The parts a container declared, kept as a child object so they go with it.
class ReadingParts final : public QObject {
public:
    using QObject::QObject;
    QList<QList<QPointer<QWidget>>> parts;

    // The part holding w, parts.size() for none.
    int partOf(const QWidget* w) const {
        for (int i = 0; i < parts.size(); ++i)
            for (const QPointer<QWidget>& p : parts.at(i))
                if (p && (p == w || p->isAncestorOf(w)))
                    return i;
        return int(parts.size());
    }
};

constexpr const char* kPartsProperty = "twReadingParts";

const ReadingParts* partsOf(const QWidget* container) {
    const QVariant v = container->property(kPartsProperty);
    return v.isValid() ? static_cast<const ReadingParts*>(v.value<QObject*>()) : nullptr;
}

// A widget's place: for each container with parts on the way down from the
// root, the part it lies in and where the next such container (or the
// widget itself, at the last one) stands in the focus chain. Compared as
// tuples, this reads part by part and keeps the chain's order inside a part,
// a nested container's stops together at its own place.
using Key = QVarLengthArray<std::pair<int, int>, 6>;

}  // namespace

void setReadingParts(QWidget* container, const QList<QWidgetList>& parts) {
    auto* holder = const_cast<ReadingParts*>(partsOf(container));
    if (!holder) {
        holder = new ReadingParts(container);
        container->setProperty(kPartsProperty, QVariant::fromValue<QObject*>(holder));
    }
    holder->parts.clear();
    for (const QWidgetList& part : parts) {
        QList<QPointer<QWidget>> kept;
        for (QWidget* w : part)
            if (w)
                kept << w;
        holder->parts << kept;
    }
}

void setReadingParts(QWidget* container, const QWidgetList& parts) {
    QList<QWidgetList> groups;
    for (QWidget* w : parts)
        groups << QWidgetList{w};
    setReadingParts(container, groups);
}

bool isTabStop(const QWidget* w) {
    return w && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() && !w->focusProxy();
}

QWidgetList readingOrder(const QWidget* root, const StopFilter& keep) {
    QWidgetList chain;
    QHash<const QWidget*, int> position;
    const QWidget* window = root->window();
    int index = 0;
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        position.insert(w, index++);
        if (root->isAncestorOf(w) && keep(w))
            chain << w;
    }
    QList<std::pair<Key, QWidget*>> keyed;
    keyed.reserve(chain.size());
    for (QWidget* w : std::as_const(chain)) {
        // The containers with parts between root (included) and w, outermost first.
        QVarLengthArray<std::pair<const QWidget*, const ReadingParts*>, 6> containers;
        for (const QWidget* at = w->parentWidget(); at; at = at->parentWidget()) {
            if (const ReadingParts* parts = partsOf(at))
                containers.append({at, parts});
            if (at == root)
                break;
        }
        std::reverse(containers.begin(), containers.end());
        Key key;
        for (qsizetype i = 0; i < containers.size(); ++i) {
            const QWidget* next = i + 1 < containers.size() ? containers.at(i + 1).first : w;
            key.append({containers.at(i).second->partOf(w), position.value(next, -1)});
        }
        if (key.isEmpty())
            key.append({0, position.value(w, -1)});
        keyed.append({key, w});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end());
    });
    QWidgetList ordered;
    ordered.reserve(keyed.size());
    for (const auto& [key, w] : std::as_const(keyed))
        ordered << w;
    return ordered;
}

QWidget* nextInReadingOrder(const QWidget* root, const QWidget* from, bool forward, const StopFilter& keep) {
    const QWidgetList order = readingOrder(root, [&](const QWidget* w) { return w == from || keep(w); });
    const qsizetype n = order.size();
    const qsizetype at = order.indexOf(const_cast<QWidget*>(from));
    for (qsizetype step = 1; step <= n; ++step) {
        qsizetype i = 0;
        if (at < 0)
            i = forward ? step - 1 : n - step;
        else
            i = ((forward ? at + step : at - step) % n + n) % n;
        QWidget* w = order.at(i);
        if (w != from && keep(w))
            return w;
    }
    return nullptr;
}

}  // namespace ui
