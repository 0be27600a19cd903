#pragma once

#include <QSet>

#include <utility>

// The published writes of a view model: a new value is stored and announced
// only when it differs from the one held, so a page that writes back what it
// was told sets off no second round of updates.
template <class T, class U, class Owner, class Signal>
bool setAndNotify(T& field, U&& value, Owner* owner, Signal signal) {
    if (field == value)
        return false;
    field = std::forward<U>(value);
    emit (owner->*signal)();
    return true;
}

// Marks or unmarks one member of a set; false when it already was so.
template <class T>
bool setMember(QSet<T>& set, const T& member, bool on) {
    if (on == set.contains(member))
        return false;
    if (on)
        set.insert(member);
    else
        set.remove(member);
    return true;
}
