#pragma once

// A folder on the way to what a module listed, swapped for a link to another
// folder after the listing and before the review sheet opens: the sheet is
// opened on the module's own hand-over and must remove nothing where the link
// leads, however alike the names there are.

#include "deletion/DeletionSheetViewModel.h"
#include "tests/common/TestSupport.h"
#include "tests/deletion/TreeSnapshot.h"

#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <set>

namespace tw::test {

// What the sheet says of an item that is not the object the module listed
// (the kind is of what stands there now).
inline bool isNotTheListedItem(const QString& reason) {
    return reason == QStringLiteral("The file changed after it was found and was not removed.") ||
           reason == QStringLiteral("The folder changed after it was found and was not removed.");
}

// Moves `folder` aside (to "<folder>.listed") and puts a link to `outside`
// in its place.
inline void swapForLink(const QString& folder, const QString& outside) {
    const QByteArray at = QFile::encodeName(folder);
    ASSERT_EQ(std::rename(at.constData(), (at + ".listed").constData()), 0) << at.constData();
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), at.constData()), 0) << at.constData();
}

// Lets the sheet's review read end, runs the removal and waits for its end.
inline void removeAll(DeletionSheetViewModel& vm) {
    EXPECT_TRUE(pumpUntil([&] { return vm.isListReady() && vm.isReviewRead() && vm.areSizesKnown(); }));
    vm.startDeletion();
    EXPECT_TRUE(pumpUntil([&] { return vm.phase() == DeletionSheetViewModel::Phase::finished; }));
}

// Opens the review sheet on the items as the module handed them over and
// removes them all.
inline std::shared_ptr<DeletionSheetViewModel> removeThroughSheet(
    BarModule module, const QList<DeletionSheetViewModel::DeletionItemInit>& inits, bool permanently = true) {
    auto vm = DeletionSheetViewModel::create(module, inits, true);
    vm->setPermanentlyDelete(permanently);
    removeAll(*vm);
    return vm;
}

// Every item of the run failed, each because it is not what was listed.
inline void expectEachRefusedAsNotListed(const DeletionSheetViewModel& vm) {
    EXPECT_FALSE(vm.items().isEmpty());
    for (const DeletionSheetViewModel::Item& item : vm.items()) {
        EXPECT_EQ(item.state, DeletionSheetViewModel::ItemState::failed) << item.url.path().constData();
        EXPECT_TRUE(isNotTheListedItem(item.failureReason)) << item.url.path().constData() << ": "
                                                            << item.failureReason.toStdString();
    }
}

// Runs the removal of all the sheet lists, taken (`before`) as the tree under
// `root` stood: each item is refused as not the one listed, and nothing under
// root went.
inline void expectTheSheetRemovesNothing(DeletionSheetViewModel& vm, const QByteArray& root,
                                         const std::set<QByteArray>& before) {
    removeAll(vm);
    expectEachRefusedAsNotListed(vm);
    EXPECT_EQ(removedEntries(before, snapshot(root)), std::set<QByteArray>());
}

}  // namespace tw::test
