#pragma once

#include "features/settings/IgnoreListEditing.h"

#include <QSet>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace settings {

class DeletableSelectableRow;
class SidebarList;
class TwoPaneLayout;

// One module's ignore list: its entries as stored, each removable. Follows
// every change of the shared settings while shown.
class IgnoreEditor final : public QWidget {
    Q_OBJECT
public:
    IgnoreEditor(const IgnoreModule& module, QWidget* parent = nullptr);
    const QStringList& items() const { return items_; }
    std::optional<QString> selection() const { return selection_; }
    void select(const QString& entry);
    void remove(const QString& entry);
    void reload();
    QList<DeletableSelectableRow*> rows() const { return rows_; }

private:
    void rebuild();
    IgnoreModule module_;
    QStringList items_;
    std::optional<QString> selection_;
    QVBoxLayout* list_;
    QList<DeletableSelectableRow*> rows_;
};

// The eight junk lists together, one section per list that holds entries.
class JunkFilesCombinedIgnoreEditor final : public QWidget {
    Q_OBJECT
public:
    struct RowID {
        QString subID;  // the subcategory title
        QString value;
        friend bool operator==(const RowID&, const RowID&) = default;
    };

    explicit JunkFilesCombinedIgnoreEditor(QWidget* parent = nullptr);
    // Titles of the sections shown, in order.
    QStringList visibleSubcategories() const;
    QStringList entries(const QString& subcategoryTitle) const { return store_.value(subcategoryTitle); }
    const QList<RowID>& selection() const { return selection_; }
    void select(const RowID& row);
    void remove(const RowID& row);
    void reload();
    QList<DeletableSelectableRow*> rows() const { return rows_; }

private:
    void rebuild();
    QHash<QString, QStringList> store_;
    QList<RowID> selection_;
    QVBoxLayout* sections_;
    QList<DeletableSelectableRow*> rows_;
};

// The Ignore List tab: the seven modules beside the editor of the chosen one.
class IgnoreListPage final : public QWidget {
    Q_OBJECT
public:
    explicit IgnoreListPage(QWidget* parent = nullptr);
    void selectModule(const QString& title);
    QWidget* editor() const;
    SidebarList* sidebar() const { return sidebar_; }

private:
    QWidget* editorFor(const IgnoreModule& module);
    SidebarList* sidebar_;
    TwoPaneLayout* panes_;
};

}  // namespace settings
