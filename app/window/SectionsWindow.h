#pragma once

#include "modules/BarModule.h"

#include <QList>
#include <QString>
#include <QWidget>

class CommandCenter;
class QLabel;
class QListWidget;
class QStackedWidget;

// The main window until the real section pages arrive: the six sections in a
// sidebar, each page listing its modules, and a status line that shows the
// requests the menu-bar application sends. Each request is shown once and
// then reset in CommandCenter, as the real window will do.
class SectionsWindow final : public QWidget {
    Q_OBJECT
public:
    struct Section {
        QString title;
        QString symbol;
        QString summary;
        QList<BarModule> modules;
    };
    static const QList<Section>& sections();
    // The section whose page holds the module.
    static int sectionOf(BarModule module);

    explicit SectionsWindow(CommandCenter& commands, QWidget* parent = nullptr);

    int currentSection() const;
    void selectSection(int index);
    QString statusText() const;

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildPage(const Section& section);
    void handleRequests();
    void showRequest(const QString& what);

    CommandCenter& commands_;
    QListWidget* sidebar_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLabel* status_ = nullptr;
};
