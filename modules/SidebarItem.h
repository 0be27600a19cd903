#pragma once

#include <QList>
#include <QString>

#include <optional>

// The six sections of the main window's sidebar, in sidebar order.
class SidebarItem final {
public:
    enum Case : int { overview, cleanup, optimize, privacy, applications, files };
    static constexpr int caseCount = 6;

    constexpr SidebarItem(Case c = overview) : case_(c) {}
    // Exactly the six raw values, case-sensitive.
    static std::optional<SidebarItem> initRawValue(const QString& rawValue);
    static const QList<SidebarItem>& allCases();

    Case value() const { return case_; }
    int index() const { return static_cast<int>(case_); }
    QString rawValue() const;
    QString id() const { return rawValue(); }
    // Shown verbatim.
    QString title() const;
    QString symbolName() const;

    friend bool operator==(SidebarItem a, SidebarItem b) { return a.case_ == b.case_; }

private:
    Case case_;
};
