#pragma once

// What a list page asks of the window, recorded for its tests: presses of
// Back, refresh sounds, and the deletion sheets it presents, with the
// callbacks that finish or close the last one.

#include <QByteArray>
#include <QList>

#include <functional>

namespace tw::test {

template <class View, class Target>
struct RecordedPageOptions {
    int backs = 0;
    int sounds = 0;
    QList<QList<Target>> sheets;
    std::function<void(const QList<QByteArray>&)> finalize;
    std::function<void()> close;

    typename View::Options options() {
        typename View::Options o;
        o.onBack = [this] { ++backs; };
        o.playRefreshSound = [this] { ++sounds; };
        o.presentDeletion = [this](View*, const QList<Target>& items,
                                   std::function<void(const QList<QByteArray>&)> onFinalized,
                                   std::function<void()> onClose) {
            sheets << items;
            finalize = std::move(onFinalized);
            close = std::move(onClose);
        };
        return o;
    }
};

}  // namespace tw::test
